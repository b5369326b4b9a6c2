// Grey to 4-byte pixels of the machine's level beside libyuv's J400ToARGB, which writes alpha 255
// where ours repeats the grey value (a speed peer, ours / peer in the ratio counter). The Lifted
// line runs a 256-bit duplication written here only to show what the 128-bit rule costs. Without
// libyuv the binary runs nothing.
#include <immintrin.h>

#include "bench/primitives/provider/image_kernels_support.h"
#include "primitives/provider/image_kernels/grey.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>

namespace {

using namespace ik_bench;
using DupFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);

DupFn Native(int32_t level) {
  const DupFn fns[] = {nullptr,
                       nullptr,
                       vp::vexa_own_Dup8uC1C4_ssse3,
                       vp::vexa_own_Dup8uC1C4_ssse3,
                       vp::vexa_own_Dup8uC1C4_sse41,
                       vp::vexa_own_Dup8uC1C4_avx,
                       vp::vexa_own_Dup8uC1C4_avx2,
                       vp::vexa_own_Dup8uC1C4_avx512};
  return fns[level];
}

// Eight grey bytes into 32 destination bytes per step.
__attribute__((target("avx2"))) void DupWide(const uint8_t* s, uint8_t* d, int w, int h) {
  const __m256i m = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5,
                                     5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = s + size_t(y) * w;
    uint8_t* o = d + size_t(y) * 4 * w;
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m256i g =
          _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 4 * x), _mm256_shuffle_epi8(g, m));
    }
    for (; x < w; ++x) __builtin_memset(o + 4 * x, r[x], 4);
  }
  _mm256_zeroupper();
}

void Peer(const uint8_t* s, uint8_t* d, int w, int h) { libyuv::J400ToARGB(s, w, d, 4 * w, w, h); }

void BM_Versus_Dup8uC1C4_J400ToARGB(benchmark::State& state) {
  const int32_t level = EnterNative(state);
  const DupFn fn = Native(level);
  if (fn == nullptr) {
    state.SkipWithError("no member below level 2");
    return;
  }
  Run(
      state, 1, 4, [fn](const uint8_t* s, uint8_t* d, int w, int h) { fn(s, w, d, 4 * w, w, h); },
      Peer);
}
BENCHMARK(BM_Versus_Dup8uC1C4_J400ToARGB)->Apply(primitives_bench::WarmAndColdFrames);

void BM_Versus_Dup8uC1C4Lifted_J400ToARGB(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  EnterNative(state, ", 256-bit");
  Run(state, 1, 4, DupWide, Peer);
}
BENCHMARK(BM_Versus_Dup8uC1C4Lifted_J400ToARGB)->Apply(primitives_bench::WarmAndColdFrames);

}  // namespace

#endif  // HAVE_LIBYUV
