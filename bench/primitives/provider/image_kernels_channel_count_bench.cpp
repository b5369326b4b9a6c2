// 3- to 4-byte pixels of the machine's level (order 0, 1, 2 and the fill value 255) beside
// libyuv's RGB24ToARGB, ours / peer in the ratio counter. The Lifted line runs a 256-bit
// conversion written here only to show what the 128-bit rule costs. Without libyuv the binary
// runs nothing.
#include <immintrin.h>

#include "bench/primitives/provider/image_kernels_support.h"
#include "primitives/provider/image_kernels/channel_count.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>

namespace {

using namespace ik_bench;
using C3C4Fn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                        const int32_t*);

C3C4Fn Native(int32_t level) {
  const C3C4Fn fns[] = {nullptr,
                        nullptr,
                        vp::vexa_own_SwapChannels8uC3C4_ssse3,
                        vp::vexa_own_SwapChannels8uC3C4_movbe,
                        vp::vexa_own_SwapChannels8uC3C4_sse41,
                        vp::vexa_own_SwapChannels8uC3C4_avx,
                        vp::vexa_own_SwapChannels8uC3C4_avx2,
                        vp::vexa_own_SwapChannels8uC3C4_avx512};
  return fns[level];
}

const int32_t kOrder[4] = {0, 1, 2, 3};

// Two 12-byte groups in the two lanes, from two 16-byte loads.
__attribute__((target("avx2"))) inline __m256i Load2(const uint8_t* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
}

// Sixteen pixels per step: each 32-byte vector takes two 12-byte groups as two 16-byte loads (the
// loop condition keeps the last one inside the run), each lane shuffled into four pixels, the fill
// byte ORed in.
__attribute__((target("avx2"))) void C3C4Wide(const uint8_t* s, uint8_t* d, int w, int h) {
  const __m256i m = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2,
                                     -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  const size_t pixels = size_t(w) * h;  // packed: one run
  size_t x = 0;
  for (; x + 18 <= pixels; x += 16) {
    const uint8_t* p = s + 3 * x;
    __m256i* o = reinterpret_cast<__m256i*>(d + 4 * x);
    _mm256_storeu_si256(o, _mm256_or_si256(_mm256_shuffle_epi8(Load2(p), m), alpha));
    _mm256_storeu_si256(o + 1, _mm256_or_si256(_mm256_shuffle_epi8(Load2(p + 24), m), alpha));
  }
  for (; x < pixels; ++x) {
    d[4 * x] = s[3 * x];
    d[4 * x + 1] = s[3 * x + 1];
    d[4 * x + 2] = s[3 * x + 2];
    d[4 * x + 3] = 255;
  }
  _mm256_zeroupper();
}

void Peer(const uint8_t* s, uint8_t* d, int w, int h) {
  libyuv::RGB24ToARGB(s, 3 * w, d, 4 * w, w, h);
}

void BM_Versus_SwapChannels8uC3C4_RGB24ToARGB(benchmark::State& state) {
  const C3C4Fn fn = Native(EnterNative(state));
  if (fn == nullptr) {
    state.SkipWithError("no member below level 2");
    return;
  }
  Run(
      state, 3, 4,
      [fn](const uint8_t* s, uint8_t* d, int w, int h) {
        fn(s, 3 * w, d, 4 * w, w, h, 3, 255, kOrder);
      },
      Peer);
}
BENCHMARK(BM_Versus_SwapChannels8uC3C4_RGB24ToARGB)->Apply(primitives_bench::WarmAndColdFrames);

void BM_Versus_SwapChannels8uC3C4Lifted_RGB24ToARGB(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  EnterNative(state, ", 256-bit");
  Run(state, 3, 4, C3C4Wide, Peer);
}
BENCHMARK(BM_Versus_SwapChannels8uC3C4Lifted_RGB24ToARGB)
    ->Apply(primitives_bench::WarmAndColdFrames);

}  // namespace

#endif  // HAVE_LIBYUV
