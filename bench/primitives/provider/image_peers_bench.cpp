// The image functions' mirrors, channel reorders, grey to BGRA and transpose at the machine's
// level beside libyuv (Versus: both medians and ours / peer), warm and cold, at 640x480 and
// 1920x1080, packed planes: the 8u mirror and the 8u C4 mirror about axis 1 (MirrorPlane,
// ARGBMirror), the red-blue swaps of 3- and 4-byte pixels (RAWToRGB24; ARGBShuffle, which writes
// the fourth byte where ours keeps it), 3 to 4 channels and back (RGB24ToARGB, ARGBToRGB24), grey
// to four channels (J400ToARGB) and the 8u transpose (TransposePlane); the 8u flip about axis 0
// (CopyPlane of a negative height), the 4-byte mirror about axis 2 (ARGBMirror of a negative
// height) and of one-channel 32-bit pixels (ARGBMirror), the 3-byte mirror (RGB24Mirror), the
// diagonal mirror about axis 3 (TransposePlane), the widening (Convert8To16Plane at scale 256,
// the identity), the narrowing (Convert16To8Plane at scale 16384, a speed peer only: it has no
// identity scale) and the 16-bit zero fill behind the add-constant (memset). Each checks its bytes
// against the peer's where both write the same. The Lifted line runs a 256-bit red-blue swap
// written here that writes the fourth byte too, only to show what keeping it costs, and the
// grey one a 256-bit duplication, to show what the 128-bit rule costs. Without libyuv the binary
// runs nothing.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <functional>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/image/image.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

using Call = std::function<void(const uint8_t*, uint8_t*, int w, int h)>;

// Ours and the peer on packed planes of srcPx and dstPx bytes a pixel (the transpose's
// destination has the transposed shape, the same bytes). With `compare`, both outputs must match.
void Beside(benchmark::State& state, int srcPx, int dstPx, const Call& ours, const Call& peer,
            bool compare = true) {
  testing::ForceLevel(testing::NativeLevel());
  state.SetLabel("level " + std::to_string(vexa_own_cpuIndex.load()));
  const Frame f(state);
  const size_t sBytes = f.pixels() * srcPx, dBytes = f.pixels() * dstPx;
  const int sets = FrameSets(f.cold, sBytes + dBytes);
  Frames s(sBytes, 1, sets), d(dBytes, 2, sets);
  Versus(
      state, sets, [&](int i) { ours(s.ours(i), d.ours(i), f.w, f.h); },
      [&](int i) { peer(s.peer(i), d.peer(i), f.w, f.h); });
  if (compare && std::memcmp(d.ours(0), d.peer(0), dBytes) != 0)
    state.SkipWithError("bytes differ from the peer's");
}

void BM_Versus_Mirror_8u_C1R_MirrorPlane(benchmark::State& state) {
  Beside(
      state, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C1R(s, w, d, w, {w, h}, vexaAxisVertical);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::MirrorPlane(s, w, d, w, w, h); });
}
BENCHMARK(BM_Versus_Mirror_8u_C1R_MirrorPlane)->Apply(WarmAndColdFrames);

void BM_Versus_Mirror_8u_C4R_ARGBMirror(benchmark::State& state) {
  Beside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C4R(s, 4 * w, d, 4 * w, {w, h}, vexaAxisVertical);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBMirror(s, 4 * w, d, 4 * w, w, h);
      });
}
BENCHMARK(BM_Versus_Mirror_8u_C4R_ARGBMirror)->Apply(WarmAndColdFrames);

const int32_t kRedBlue[3] = {2, 1, 0};

void BM_Versus_SwapChannels_8u_C3R_RAWToRGB24(benchmark::State& state) {
  Beside(
      state, 3, 3,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiSwapChannels_8u_C3R(s, 3 * w, d, 3 * w, {w, h}, kRedBlue);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::RAWToRGB24(s, 3 * w, d, 3 * w, w, h);
      });
}
BENCHMARK(BM_Versus_SwapChannels_8u_C3R_RAWToRGB24)->Apply(WarmAndColdFrames);

// The peer writes the fourth byte (a copy of the source's); ours keeps the destination's, so the
// bytes are not compared.
void BM_Versus_SwapChannels_8u_AC4R_ARGBShuffle(benchmark::State& state) {
  static const uint8_t kShuffle[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
  Beside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiSwapChannels_8u_AC4R(s, 4 * w, d, 4 * w, {w, h}, kRedBlue);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBShuffle(s, 4 * w, d, 4 * w, kShuffle, w, h);
      },
      false);
}
BENCHMARK(BM_Versus_SwapChannels_8u_AC4R_ARGBShuffle)->Apply(WarmAndColdFrames);

// The swap with the keep-the-fourth-byte rule lifted: no destination read, 32 bytes a step.
__attribute__((target("avx2"))) void SwapRedBlueWide(const uint8_t* s, uint8_t* d, size_t n) {
  const __m256i m = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0,
                                     3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(d + 4 * i),
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), m));
  for (; i < n; ++i) {
    const uint8_t* p = s + 4 * i;
    const uint8_t px[4] = {p[2], p[1], p[0], p[3]};
    std::memcpy(d + 4 * i, px, 4);
  }
  _mm256_zeroupper();
}

void BM_Versus_SwapChannelsLifted_8u_AC4R_ARGBShuffle(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  static const uint8_t kShuffle[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
  Beside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) { SwapRedBlueWide(s, d, size_t(w) * h); },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBShuffle(s, 4 * w, d, 4 * w, kShuffle, w, h);
      });
}
BENCHMARK(BM_Versus_SwapChannelsLifted_8u_AC4R_ARGBShuffle)->Apply(WarmAndColdFrames);

void BM_Versus_SwapChannels_8u_C3C4R_RGB24ToARGB(benchmark::State& state) {
  static const int32_t kOrder[4] = {0, 1, 2, 3};
  Beside(
      state, 3, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiSwapChannels_8u_C3C4R(s, 3 * w, d, 4 * w, {w, h}, kOrder, 255);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::RGB24ToARGB(s, 3 * w, d, 4 * w, w, h);
      });
}
BENCHMARK(BM_Versus_SwapChannels_8u_C3C4R_RGB24ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_SwapChannels_8u_C4C3R_ARGBToRGB24(benchmark::State& state) {
  static const int32_t kOrder[3] = {0, 1, 2};
  Beside(
      state, 4, 3,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiSwapChannels_8u_C4C3R(s, 4 * w, d, 3 * w, {w, h}, kOrder);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBToRGB24(s, 4 * w, d, 3 * w, w, h);
      });
}
BENCHMARK(BM_Versus_SwapChannels_8u_C4C3R_ARGBToRGB24)->Apply(WarmAndColdFrames);

// The peer writes alpha 255, ours the grey byte: a speed peer only.
void BM_Versus_Dup_8u_C1C4R_J400ToARGB(benchmark::State& state) {
  Beside(
      state, 1, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiDup_8u_C1C4R(s, w, d, 4 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::J400ToARGB(s, w, d, 4 * w, w, h); },
      false);
}
BENCHMARK(BM_Versus_Dup_8u_C1C4R_J400ToARGB)->Apply(WarmAndColdFrames);

// Grey to four channels with the 128-bit rule of the duplication kernels lifted: 32-byte stores,
// 16 grey bytes broadcast into both halves and spread by two shuffles. Only to show what the rule
// costs; it writes the grey byte into the fourth channel as ours does.
__attribute__((target("avx2"))) void DupGreyWide(const uint8_t* s, uint8_t* d, size_t n) {
  const __m256i lo = _mm256_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5,
                                      5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m256i hi = _mm256_add_epi8(lo, _mm256_set1_epi8(8));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i g =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_shuffle_epi8(g, lo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i + 32), _mm256_shuffle_epi8(g, hi));
  }
  for (; i < n; ++i) std::memset(d + 4 * i, s[i], 4);
  _mm256_zeroupper();
}

void BM_Versus_DupLifted_8u_C1C4R_J400ToARGB(benchmark::State& state) {
  if (!__builtin_cpu_supports("avx2")) {
    state.SkipWithError("no AVX2");
    return;
  }
  Beside(
      state, 1, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) { DupGreyWide(s, d, size_t(w) * h); },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::J400ToARGB(s, w, d, 4 * w, w, h); },
      false);
}
BENCHMARK(BM_Versus_DupLifted_8u_C1C4R_J400ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_Transpose_8u_C1R_TransposePlane(benchmark::State& state) {
  Beside(
      state, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiTranspose_8u_C1R(s, w, d, h, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::TransposePlane(s, w, d, h, w, h); });
}
BENCHMARK(BM_Versus_Transpose_8u_C1R_TransposePlane)->Apply(WarmAndColdFrames);

void BM_Versus_MirrorAxis0_8u_C1R_CopyPlaneFlipped(benchmark::State& state) {
  Beside(
      state, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C1R(s, w, d, w, {w, h}, vexaAxisHorizontal);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::CopyPlane(s, w, d, w, w, -h); });
}
BENCHMARK(BM_Versus_MirrorAxis0_8u_C1R_CopyPlaneFlipped)->Apply(WarmAndColdFrames);

void BM_Versus_Mirror_32s_C1R_ARGBMirror(benchmark::State& state) {
  Beside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_32s_C1R(reinterpret_cast<const int32_t*>(s), 4 * w,
                            reinterpret_cast<int32_t*>(d), 4 * w, {w, h}, vexaAxisVertical);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBMirror(s, 4 * w, d, 4 * w, w, h);
      });
}
BENCHMARK(BM_Versus_Mirror_32s_C1R_ARGBMirror)->Apply(WarmAndColdFrames);

void BM_Versus_MirrorAxis2_8u_C4R_ARGBMirrorFlipped(benchmark::State& state) {
  Beside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C4R(s, 4 * w, d, 4 * w, {w, h}, vexaAxisBoth);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::ARGBMirror(s, 4 * w, d, 4 * w, w, -h);
      });
}
BENCHMARK(BM_Versus_MirrorAxis2_8u_C4R_ARGBMirrorFlipped)->Apply(WarmAndColdFrames);

void BM_Versus_Mirror_8u_C3R_RGB24Mirror(benchmark::State& state) {
  Beside(
      state, 3, 3,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C3R(s, 3 * w, d, 3 * w, {w, h}, vexaAxisVertical);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::RGB24Mirror(s, 3 * w, d, 3 * w, w, h);
      });
}
BENCHMARK(BM_Versus_Mirror_8u_C3R_RGB24Mirror)->Apply(WarmAndColdFrames);

// Axis 3: the w x h destination from a source of w rows of h pixels, which is TransposePlane's
// transpose of that source.
void BM_Versus_MirrorAxis3_8u_C1R_TransposePlane(benchmark::State& state) {
  Beside(
      state, 1, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C1R(s, h, d, w, {w, h}, vexaAxisMainDiagonal);
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) { libyuv::TransposePlane(s, h, d, w, h, w); });
}
BENCHMARK(BM_Versus_MirrorAxis3_8u_C1R_TransposePlane)->Apply(WarmAndColdFrames);

void BM_Versus_Convert_8u16u_C1R_Convert8To16Plane(benchmark::State& state) {
  Beside(
      state, 1, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiConvert_8u16u_C1R(s, w, reinterpret_cast<uint16_t*>(d), 2 * w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::Convert8To16Plane(s, w, reinterpret_cast<uint16_t*>(d), w, 256, w, h);
      });
}
BENCHMARK(BM_Versus_Convert_8u16u_C1R_Convert8To16Plane)->Apply(WarmAndColdFrames);

void BM_Versus_Convert_16u8u_C1R_Convert16To8Plane(benchmark::State& state) {
  Beside(
      state, 2, 1,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiConvert_16u8u_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w, d, w, {w, h});
      },
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(s), w, d, w, 16384, w, h);
      },
      false);
}
BENCHMARK(BM_Versus_Convert_16u8u_C1R_Convert16To8Plane)->Apply(WarmAndColdFrames);

// Scale factor 18 makes the add-constant a 16-bit fill of zeros.
void BM_Versus_AddCZeroFill_16u_C1RSfs_memset(benchmark::State& state) {
  Beside(
      state, 2, 2,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiAddC_16u_C1RSfs(reinterpret_cast<const uint16_t*>(s), 2 * w, 1,
                             reinterpret_cast<uint16_t*>(d), 2 * w, {w, h}, 18);
      },
      [](const uint8_t*, uint8_t* d, int w, int h) { std::memset(d, 0, size_t(2) * w * h); });
}
BENCHMARK(BM_Versus_AddCZeroFill_16u_C1RSfs_memset)->Apply(WarmAndColdFrames);

}  // namespace
#endif
