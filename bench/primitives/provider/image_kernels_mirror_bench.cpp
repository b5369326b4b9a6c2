// The 4-byte row reversal of the machine's level, once per row of a frame, beside libyuv's
// ARGBMirror (ours / peer in the ratio counter). The kernels are 128-bit code at every level by
// their rule; the Lifted line runs a 256-bit reversal written here only to show what that rule
// costs. Without libyuv the binary runs nothing.
#include <immintrin.h>

#include "bench/primitives/provider/image_kernels_support.h"
#include "primitives/provider/image_kernels/mirror.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>

namespace {

using namespace ik_bench;
using ReverseFn = void (*)(const void*, void*, uint32_t, uint32_t);

ReverseFn Native(int32_t level) {
  const ReverseFn fns[] = {nullptr,
                           vp::vexa_own_ReverseRow32_sse3,
                           vp::vexa_own_ReverseRow32_ssse3,
                           vp::vexa_own_ReverseRow32_movbe,
                           vp::vexa_own_ReverseRow32_sse41,
                           vp::vexa_own_ReverseRow32_avx,
                           vp::vexa_own_ReverseRow32_avx2,
                           vp::vexa_own_ReverseRow32_avx512};
  return fns[level < 1 ? 1 : level];
}

// The same reversal with the 128-bit rule lifted: eight pixels per 32-byte vector.
__attribute__((target("avx2"))) void ReverseRow32Wide(const uint8_t* s, uint8_t* end, uint32_t n) {
  const __m256i rev = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
  for (; n >= 8; n -= 8, s += 32, end -= 32)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(end - 32),
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), rev));
  for (; n > 0; --n, s += 4, end -= 4) __builtin_memcpy(end - 4, s, 4);
  _mm256_zeroupper();
}

void Peer(const uint8_t* s, uint8_t* d, int w, int h) {
  libyuv::ARGBMirror(s, 4 * w, d, 4 * w, w, h);
}

void BM_Versus_ReverseRow32_ARGBMirror(benchmark::State& state) {
  const ReverseFn fn = Native(EnterNative(state));
  Run(
      state, 4, 4,
      [fn](const uint8_t* s, uint8_t* d, int w, int h) {
        for (int y = 0; y < h; ++y)
          fn(s + size_t(y) * 4 * w, d + size_t(y) * 4 * w + 4 * size_t(w), uint32_t(w), 0);
      },
      Peer);
}
BENCHMARK(BM_Versus_ReverseRow32_ARGBMirror)->Apply(primitives_bench::WarmAndColdFrames);

void BM_Versus_ReverseRow32Lifted_ARGBMirror(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  EnterNative(state, ", 256-bit");
  Run(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        for (int y = 0; y < h; ++y)
          ReverseRow32Wide(s + size_t(y) * 4 * w, d + size_t(y) * 4 * w + 4 * size_t(w),
                           uint32_t(w));
      },
      Peer);
}
BENCHMARK(BM_Versus_ReverseRow32Lifted_ARGBMirror)->Apply(primitives_bench::WarmAndColdFrames);

}  // namespace

#endif  // HAVE_LIBYUV
