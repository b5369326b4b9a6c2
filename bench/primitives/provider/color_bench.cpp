// The colour conversions at the machine's level beside libyuv's nearest operations, alternately in
// each iteration (Versus): YUY2 to BGRA and BGR beside YUY2ToARGB, BGR(A) to YUY2 beside
// ARGBToYUY2, NV12 beside YUY2ToNV12, grey beside YUY2ToY, RGB24ToJ400 and ARGBToJ400. The ratio
// counter is ours / peer. The AC4ToGrayLifted line runs a grey form written here, whose bytes
// differ, only to show what the three separately truncated products cost. Without libyuv the
// binary has nothing to compare and runs nothing.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <string>

#include "bench/primitives/provider/levels_bench.h"
#include "bench/primitives/versus.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>

namespace {

namespace vp = vexa::provider;
using primitives_bench::Frame;
using primitives_bench::Frames;
using primitives_bench::FrameSets;
using primitives_bench::Versus;
using primitives_bench::WarmAndColdFrames;

const float kSdkWeights[3] = {0.114f, 0.587f, 0.299f};

// A conversion of `inBytes` into `outBytes` (and the peer's `peerOutBytes`) per pixel, at the
// machine's level or (`level` 0 or more) at that one.
template <typename Ours, typename Peer>
void Run(benchmark::State& state, double inBytes, double outBytes, double peerOutBytes, Ours ours,
         Peer peer, int level = -1) {
  if (!provider_bench::EnterLevel(state, level)) return;
  const Frame f(state);
  const size_t in = static_cast<size_t>(inBytes * f.pixels());
  const size_t out = static_cast<size_t>(std::max(outBytes, peerOutBytes) * f.pixels()) + 64;
  const int sets = FrameSets(f.cold, in + out);
  Frames s(in, 3, sets), d(out, 4, sets);
  Versus(
      state, sets, [&](int i) { ours(s.ours(i), d.ours(i), f.w, f.h); },
      [&](int i) { peer(s.peer(i), d.peer(i), f.w, f.h); });
}

void BM_Versus_YUY2ToBGRA_YUY2ToARGB(benchmark::State& state) {
  Run(
      state, 2, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToBGRA_8u_C2C4R(s, 2 * w, d, 4 * w, {w, h}, 255);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h);
      });
}
BENCHMARK(BM_Versus_YUY2ToBGRA_YUY2ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_YUY2ToBGR_YUY2ToARGB(benchmark::State& state) {
  Run(
      state, 2, 3, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToBGR_8u_C2C3R(s, 2 * w, d, 3 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h);
      });
}
BENCHMARK(BM_Versus_YUY2ToBGR_YUY2ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_BGRToYUY2_ARGBToYUY2(benchmark::State& state) {
  Run(
      state, 4, 2, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiBGRToYUY2_8u_C3C2R(s, 3 * w, d, 2 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
      });
}
BENCHMARK(BM_Versus_BGRToYUY2_ARGBToYUY2)->Apply(WarmAndColdFrames);

void BM_Versus_BGRAToYUY2_ARGBToYUY2(benchmark::State& state) {
  Run(
      state, 4, 2, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiBGRAToYUY2_8u_C4C2R(s, 4 * w, d, 2 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
      });
}
BENCHMARK(BM_Versus_BGRAToYUY2_ARGBToYUY2)->Apply(WarmAndColdFrames);

void BM_Versus_YUY2ToNV12_YUY2ToNV12(benchmark::State& state) {
  Run(
      state, 2, 1.5, 1.5,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToNV12_8u_C2P2R(s, 2 * w, d, w, d + static_cast<size_t>(w) * h, w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::YUY2ToNV12(s, 2 * w, d, w, d + static_cast<size_t>(w) * h, w, w, h);
      });
}
BENCHMARK(BM_Versus_YUY2ToNV12_YUY2ToNV12)->Apply(WarmAndColdFrames);

void BM_Versus_YUY2ToGray_YUY2ToY(benchmark::State& state) {
  Run(
      state, 2, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToGray_8u_C2C1R(s, 2 * w, d, w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::YUY2ToY(s, 2 * w, d, w, w, h); });
}
BENCHMARK(BM_Versus_YUY2ToGray_YUY2ToY)->Apply(WarmAndColdFrames);

void BM_Versus_C3ToGray_RGB24ToJ400(benchmark::State& state) {
  Run(
      state, 3, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiColorToGray_8u_C3C1R(s, 3 * w, d, w, {w, h}, kSdkWeights);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::RGB24ToJ400(s, 3 * w, d, w, w, h);
      });
}
BENCHMARK(BM_Versus_C3ToGray_RGB24ToJ400)->Apply(WarmAndColdFrames);

void BM_Versus_AC4ToGray_ARGBToJ400(benchmark::State& state) {
  Run(
      state, 4, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiColorToGray_8u_AC4C1R(s, 4 * w, d, w, {w, h}, kSdkWeights);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::ARGBToJ400(s, 4 * w, d, w, w, h); });
}
BENCHMARK(BM_Versus_AC4ToGray_ARGBToJ400)->Apply(WarmAndColdFrames);

// The conversions the issue of levels measures at every level of this machine beside level 0 and
// libyuv, in one run: B,G,R(A) to YUY2, NV12, YUY2 to grey and colour to grey.
void BM_Levels_BGRToYUY2_ARGBToYUY2(benchmark::State& state) {
  Run(
      state, 4, 2, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiBGRToYUY2_8u_C3C2R(s, 3 * w, d, 2 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
      },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_BGRToYUY2_ARGBToYUY2)->Apply(provider_bench::EachLevel);

void BM_Levels_BGRAToYUY2_ARGBToYUY2(benchmark::State& state) {
  Run(
      state, 4, 2, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiBGRAToYUY2_8u_C4C2R(s, 4 * w, d, 2 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
      },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_BGRAToYUY2_ARGBToYUY2)->Apply(provider_bench::EachLevel);

void BM_Levels_YUY2ToNV12_YUY2ToNV12(benchmark::State& state) {
  Run(
      state, 2, 1.5, 1.5,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToNV12_8u_C2P2R(s, 2 * w, d, w, d + static_cast<size_t>(w) * h, w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::YUY2ToNV12(s, 2 * w, d, w, d + static_cast<size_t>(w) * h, w, w, h);
      },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_YUY2ToNV12_YUY2ToNV12)->Apply(provider_bench::EachLevel);

void BM_Levels_YUY2ToGray_YUY2ToY(benchmark::State& state) {
  Run(
      state, 2, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiYUY2ToGray_8u_C2C1R(s, 2 * w, d, w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::YUY2ToY(s, 2 * w, d, w, w, h); },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_YUY2ToGray_YUY2ToY)->Apply(provider_bench::EachLevel);

void BM_Levels_C3ToGray_RGB24ToJ400(benchmark::State& state) {
  Run(
      state, 3, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiColorToGray_8u_C3C1R(s, 3 * w, d, w, {w, h}, kSdkWeights);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::RGB24ToJ400(s, 3 * w, d, w, w, h); },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_C3ToGray_RGB24ToJ400)->Apply(provider_bench::EachLevel);

void BM_Levels_AC4ToGray_ARGBToJ400(benchmark::State& state) {
  Run(
      state, 4, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vp::vexaiColorToGray_8u_AC4C1R(s, 4 * w, d, w, {w, h}, kSdkWeights);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::ARGBToJ400(s, 4 * w, d, w, w, h); },
      static_cast<int>(state.range(3)));
}
BENCHMARK(BM_Levels_AC4ToGray_ARGBToJ400)->Apply(provider_bench::EachLevel);

// The four-byte grey with the rule lifted: one rounding of a 7-bit weighted sum (two multiply-add
// instructions per 8 pixels) in place of three separately truncated 16-bit products and three
// saturating additions. Its bytes differ from ours; it is written here only to show what the
// rule costs on this machine. Widths are multiples of 32.
// Sixteen grey values in 16-bit lanes (pixels 0-3, 8-11 | 4-7, 12-15): per pixel the pairwise
// products of the bytes with 0.114, 0.587, 0.299 and 0 in 1/128 units (sum 128), the pairs added,
// and (sum + 64) >> 7 as one rounding multiply.
__attribute__((target("avx2"))) inline __m256i Ac4GreyLiftedSixteen(const uint8_t* p) {
  const __m256i weights = _mm256_set1_epi32(0x00264B0F);
  const __m256i a =
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), weights);
  const __m256i b =
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), weights);
  return _mm256_mulhrs_epi16(_mm256_hadd_epi16(a, b), _mm256_set1_epi16(256));
}
__attribute__((target("avx2"))) void Ac4GreyLifted(const uint8_t* src, int srcStep, uint8_t* dst,
                                                   int dstStep, int w, int h) {
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < w; x += 32) {
      const uint8_t* p = s + 4 * x;
      const __m256i bytes =
          _mm256_packus_epi16(Ac4GreyLiftedSixteen(p), Ac4GreyLiftedSixteen(p + 64));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                          _mm256_permutevar8x32_epi32(bytes, order));
    }
  }
}

void BM_Versus_AC4ToGrayLifted_ARGBToJ400(benchmark::State& state) {
  Run(
      state, 4, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) { Ac4GreyLifted(s, 4 * w, d, w, w, h); },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::ARGBToJ400(s, 4 * w, d, w, w, h); });
}
BENCHMARK(BM_Versus_AC4ToGrayLifted_ARGBToJ400)->Apply(WarmAndColdFrames);

// The floor of YUY2 to BGRA: the same bytes read and written (2 in, 4 out per pixel, rows in
// order, 32-byte loads and stores) with no arithmetic but widening each byte. Its bytes mean
// nothing; it shows how near the memory's bound the conversions are. Widths are multiples of 16.
__attribute__((noinline, target("avx2"))) void Yuy2ToBgraFloor(const uint8_t* src, uint8_t* dst,
                                                               int w, int h) {
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * 2 * w;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * 4 * w;
    for (int x = 0; x < w; x += 16) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x),
                          _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32),
                          _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    }
  }
}

void BM_Versus_YUY2ToBGRAFloor_YUY2ToARGB(benchmark::State& state) {
  Run(state, 2, 4, 4, Yuy2ToBgraFloor, [](const uint8_t* s, uint8_t* d, int w, int h) {
    libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h);
  });
}
BENCHMARK(BM_Versus_YUY2ToBGRAFloor_YUY2ToARGB)->Apply(WarmAndColdFrames);

}  // namespace
#endif  // HAVE_LIBYUV
