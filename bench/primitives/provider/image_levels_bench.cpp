// The image functions' families at every level the machine runs beside level 0 (Versus: both
// medians and level / level 0; below 1 is faster): constant arithmetic, type conversions, the one-
// and multi-channel mirrors, the diagonal mirror and the transposes, warm at 640x480 and cold at
// 1920x1080 (the transposes also warm at 2048x1024, whose 1- and 2-byte images meet the
// large-image path's shape); and the conversion set's kernels at their levels beside a plain
// loop. Each line also checks that the level wrote level 0's bytes. A level the machine cannot
// run is skipped. The peers of these functions (libyuv, memcpy, memset) are in
// image_peers_bench.cpp and image_bench.cpp.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "bench/primitives/versus.h"
#include "primitives/provider/image/image.h"
#include "primitives/provider/image_kernels/conversion_set.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

// Arguments: cold (0 warm), width, height, level.
void EachLevel(benchmark::internal::Benchmark* b) {
  // Level 0 is left out because it is the side each level is measured against. The level later
  // indexes kernel tables of eight entries in ConversionBeside, so vexaLevelCount must not go
  // above 8.
  for (int64_t level = 1; level < vexaLevelCount; ++level) {
    // The order of the four arguments matters: LevelBeside and ConversionBeside read the level
    // back as state.range(3), and the three before it describe the frame.
    b->Args({0, 640, 480, level});
    b->Args({1, 1920, 1080, level});
  }
  // With manual time, Google Benchmark reports the time the body hands it, not its own clock
  // around the loop, so filling frames and comparing bytes stay out of the result.
  b->UseManualTime();
}
void EachLevelTranspose(benchmark::internal::Benchmark* b) {
  // This call also switches on manual time, so only the extra size is added here. At 2048x1024 a
  // one-byte plane has rows of 2048 bytes going in and 1024 coming out.
  EachLevel(b);
  for (int64_t level = 1; level < vexaLevelCount; ++level) b->Args({0, 2048, 1024, level});
}

// A call on a packed source plane of srcPx bytes a pixel into a packed destination of dstPx (the
// transposes' destination has the transposed shape, the same bytes); in place calls work on the
// destination and ignore the source.
using Call = std::function<void(const uint8_t* src, uint8_t* dst, int w, int h)>;

// kBytes leaves the source as Frames made it. kFloats overwrites it, since arbitrary bytes read as
// floats can be NaN or subnormal.
enum class Source { kBytes, kFloats };

// Runs the same call on two separate sets of frames, one side with the dispatch index at the
// wanted level and the other at 0, then compares the first destination of each side. The call must
// go through the library's dispatch, or both sides would run the same code.
void LevelBeside(benchmark::State& state, int srcPx, int dstPx, const Call& call,
                 bool inPlace = false, Source kind = Source::kBytes) {
  const int32_t level = static_cast<int32_t>(state.range(3));
  // ForceLevel doubles as the test of whether the machine can run the level. It comes before the
  // frames are made, so a skipped line costs nothing, and the return is needed because
  // SkipWithError does not leave the function.
  if (!testing::ForceLevel(level)) {
    state.SkipWithError("level above this machine");
    return;
  }
  state.SetLabel("level " + std::to_string(level) + " / level 0");
  const Frame f(state);
  const size_t sBytes = f.pixels() * srcPx, dBytes = f.pixels() * dstPx;
  // The size passed is that of a source and a destination together, because one call touches both.
  // A 16u to 32f conversion at 1920x1080 counts 4147200 + 8294400 bytes.
  const int sets = FrameSets(f.cold, sBytes + dBytes);
  Frames s(sBytes, 1, sets), d(dBytes, 2, sets);
  // Both sides need identical input for the byte comparison to mean anything, so the values depend
  // on k alone and are written to ours and peer alike.
  if (kind == Source::kFloats)  // finite floats of either sign, no NaN and no subnormal
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < sets; ++i) {
        float* p = reinterpret_cast<float*>(side == 0 ? s.ours(i) : s.peer(i));
        // The remainder runs from 0 to 20000, so the values lie between about -1428.6 and 1428.6.
        // For k = 1 the remainder is 3046, which gives -6954 / 7, about -993.4. The smallest
        // nonzero size is 1/7, far from subnormal.
        for (size_t k = 0; k < sBytes / 4; ++k)
          p[k] = static_cast<float>(static_cast<int>((k * 2654435761u) % 20001) - 10000) / 7.0f;
      }
  Versus(
      state, sets,
      [&](int i) {
        // Each side stores its own level right before its call, so the result does not depend on
        // the order in which Versus runs the two. The check at the top has already established
        // that the machine has this level.
        vexa_own_cpuIndex.store(level);
        call(s.ours(i), d.ours(i), f.w, f.h);
      },
      [&](int i) {
        vexa_own_cpuIndex.store(0);
        call(s.peer(i), d.peer(i), f.w, f.h);
      });
  // The index is shared by the whole process, so it is put back to 0 and the next benchmark does
  // not inherit this level.
  vexa_own_cpuIndex.store(0);
  // In place, both sides have run their own frames the same number of times only when the
  // iterations are even; the out-of-place results must be equal.
  if (!inPlace && std::memcmp(d.ours(0), d.peer(0), dBytes) != 0)
    state.SkipWithError("bytes differ from level 0");
}

// --- Constant arithmetic. ---

void BM_Levels_AddC_16u_C1RSfs(benchmark::State& state) {  // a right shift by 2, to nearest
  LevelBeside(state, 2, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // Steps are in bytes, hence 2 * w for 16-bit pixels. With a constant of 0 only the scaling
    // changes the value: 7 becomes 7 / 4 = 1.75, rounded to 2.
    vexaiAddC_16u_C1RSfs(reinterpret_cast<const uint16_t*>(s), 2 * w, 0,
                         reinterpret_cast<uint16_t*>(d), 2 * w, {w, h}, 2);
  });
}
BENCHMARK(BM_Levels_AddC_16u_C1RSfs)->Apply(EachLevel);

void BM_Levels_AddCFill_16u_C1RSfs(benchmark::State& state) {  // scale 18: the 16-bit zero fill
  LevelBeside(state, 2, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // The largest sum is 65535 + 1 = 65536, and 65536 / 2^18 is 0.25, which rounds to 0, so the
    // output is zero whatever the source holds. A scale of 16 would not do: the same sum would
    // give 1.
    vexaiAddC_16u_C1RSfs(reinterpret_cast<const uint16_t*>(s), 2 * w, 1,
                         reinterpret_cast<uint16_t*>(d), 2 * w, {w, h}, 18);
  });
}
BENCHMARK(BM_Levels_AddCFill_16u_C1RSfs)->Apply(EachLevel);

void BM_Levels_LShiftC_16u_C1R(benchmark::State& state) {
  LevelBeside(state, 2, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // The shift count is 2, so a pixel of 5 becomes 20.
    vexaiLShiftC_16u_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w, 2,
                         reinterpret_cast<uint16_t*>(d), 2 * w, {w, h});
  });
}
BENCHMARK(BM_Levels_LShiftC_16u_C1R)->Apply(EachLevel);

void BM_Levels_MulC_32f_C1R(benchmark::State& state) {
  // Multiplying by 0.001 is inexact, and the check compares bytes, so a level passes only if it
  // rounds each product exactly as level 0 does.
  LevelBeside(
      state, 4, 4,
      [](const uint8_t* s, uint8_t* d, int w, int h) {
        vexaiMulC_32f_C1R(reinterpret_cast<const float*>(s), 4 * w, 0.001f,
                          reinterpret_cast<float*>(d), 4 * w, {w, h});
      },
      false, Source::kFloats);
}
BENCHMARK(BM_Levels_MulC_32f_C1R)->Apply(EachLevel);

// --- Type conversions. ---

void BM_Levels_Convert_8u16u_C1R(benchmark::State& state) {
  // Source and destination pixels differ in size, so the two planes are sized apart: 1 and 2 bytes
  // a pixel, with steps of w and 2 * w.
  LevelBeside(state, 1, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiConvert_8u16u_C1R(s, w, reinterpret_cast<uint16_t*>(d), 2 * w, {w, h});
  });
}
BENCHMARK(BM_Levels_Convert_8u16u_C1R)->Apply(EachLevel);

void BM_Levels_Convert_16u8u_C1R(benchmark::State& state) {
  LevelBeside(state, 2, 1, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiConvert_16u8u_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w, d, w, {w, h});
  });
}
BENCHMARK(BM_Levels_Convert_16u8u_C1R)->Apply(EachLevel);

void BM_Levels_Convert_16u32f_C1R(benchmark::State& state) {
  // A float holds any 16-bit integer exactly, so there is one right result for each pixel and no
  // rounding for the levels to differ on.
  LevelBeside(state, 2, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiConvert_16u32f_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w,
                            reinterpret_cast<float*>(d), 4 * w, {w, h});
  });
}
BENCHMARK(BM_Levels_Convert_16u32f_C1R)->Apply(EachLevel);

// --- One-channel mirrors, the diagonal mirror. ---

template <int Axis>
void BM_Levels_Mirror_8u_C1R(benchmark::State& state) {
  // The source is w * h bytes in either shape, so one buffer serves both branches. At 640x480 the
  // diagonal case reads it as 640 rows of 480 bytes.
  LevelBeside(state, 1, 1, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // Axes 3 and 4: the destination is h rows of w pixels, from a source of w rows of h pixels.
    if (Axis >= 3)
      vexaiMirror_8u_C1R(s, h, d, w, {w, h}, VexaiAxis(Axis));
    else
      vexaiMirror_8u_C1R(s, w, d, w, {w, h}, VexaiAxis(Axis));
  });
}
// Axis 0 reverses the order of the rows, axis 1 reverses the pixels within each row, and axis 3
// swaps rows and columns.
BENCHMARK(BM_Levels_Mirror_8u_C1R<0>)->Apply(EachLevel);
BENCHMARK(BM_Levels_Mirror_8u_C1R<1>)->Apply(EachLevel);
BENCHMARK(BM_Levels_Mirror_8u_C1R<3>)->Apply(EachLevel);

void BM_Levels_Mirror_8u_C1IR(benchmark::State& state) {
  // The source plane is still made and counted when the number of sets is chosen, though the call
  // leaves it alone. The final true turns off the byte comparison, because each run mirrors the
  // result of the one before.
  LevelBeside(
      state, 1, 1,
      [](const uint8_t*, uint8_t* d, int w, int h) {
        vexaiMirror_8u_C1IR(d, w, {w, h}, vexaAxisVertical);
      },
      true);
}
BENCHMARK(BM_Levels_Mirror_8u_C1IR)->Apply(EachLevel);

void BM_Levels_Mirror_16u_C1R(benchmark::State& state) {
  LevelBeside(state, 2, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiMirror_16u_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w, reinterpret_cast<uint16_t*>(d),
                        2 * w, {w, h}, vexaAxisVertical);
  });
}
BENCHMARK(BM_Levels_Mirror_16u_C1R)->Apply(EachLevel);

void BM_Levels_Mirror32sAxis4_32s_C1R(benchmark::State& state) {
  LevelBeside(state, 4, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // As with the 8u diagonal case, the source has w rows of h pixels, so its step is 4 * h: 1920
    // bytes at 640x480, against 2560 for the destination.
    vexaiMirror_32s_C1R(reinterpret_cast<const int32_t*>(s), 4 * h, reinterpret_cast<int32_t*>(d),
                        4 * w, {w, h}, vexaAxisAntiDiagonal);
  });
}
BENCHMARK(BM_Levels_Mirror32sAxis4_32s_C1R)->Apply(EachLevel);

// --- Multi-channel mirrors. ---

template <int Axis>
void BM_Levels_Mirror_8u_C3R(benchmark::State& state) {
  LevelBeside(state, 3, 3, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiMirror_8u_C3R(s, 3 * w, d, 3 * w, {w, h}, VexaiAxis(Axis));
  });
}
BENCHMARK(BM_Levels_Mirror_8u_C3R<0>)->Apply(EachLevel);
BENCHMARK(BM_Levels_Mirror_8u_C3R<1>)->Apply(EachLevel);

void BM_Levels_Mirror_8u_C3IR(benchmark::State& state) {
  LevelBeside(
      state, 3, 3,
      [](const uint8_t*, uint8_t* d, int w, int h) {
        // Axis both reverses rows and columns together, a half turn of the image. A second run
        // undoes the first, so the frame's content depends on how many runs it has had.
        vexaiMirror_8u_C3IR(d, 3 * w, {w, h}, vexaAxisBoth);
      },
      true);
}
BENCHMARK(BM_Levels_Mirror_8u_C3IR)->Apply(EachLevel);

template <int Axis>
void BM_Levels_Mirror_8u_C4R(benchmark::State& state) {
  LevelBeside(state, 4, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiMirror_8u_C4R(s, 4 * w, d, 4 * w, {w, h}, VexaiAxis(Axis));
  });
}
// Axis 1 reverses within rows only; axis 2 also reverses the order of the rows.
BENCHMARK(BM_Levels_Mirror_8u_C4R<1>)->Apply(EachLevel);
BENCHMARK(BM_Levels_Mirror_8u_C4R<2>)->Apply(EachLevel);

void BM_Levels_Mirror_16u_C4R(benchmark::State& state) {
  LevelBeside(state, 8, 8, [](const uint8_t* s, uint8_t* d, int w, int h) {
    vexaiMirror_16u_C4R(reinterpret_cast<const uint16_t*>(s), 8 * w, reinterpret_cast<uint16_t*>(d),
                        8 * w, {w, h}, vexaAxisVertical);
  });
}
BENCHMARK(BM_Levels_Mirror_16u_C4R)->Apply(EachLevel);

// --- Transposes (out of place into the transposed shape; in place on the w x w square). ---

template <int Px>
void BM_Levels_Transpose(benchmark::State& state) {
  // The destination has w rows of h pixels, so its step is built from h. For 3-byte pixels at
  // 1920x1080 the steps are 5760 and 3240 bytes. A Px without a branch here would compile to an
  // empty call and time nothing, so a new size needs its own line.
  LevelBeside(state, Px, Px, [](const uint8_t* s, uint8_t* d, int w, int h) {
    if constexpr (Px == 1) vexaiTranspose_8u_C1R(s, w, d, h, {w, h});
    if constexpr (Px == 2)
      vexaiTranspose_16u_C1R(reinterpret_cast<const uint16_t*>(s), 2 * w,
                             reinterpret_cast<uint16_t*>(d), 2 * h, {w, h});
    if constexpr (Px == 3) vexaiTranspose_8u_C3R(s, 3 * w, d, 3 * h, {w, h});
    if constexpr (Px == 4) vexaiTranspose_8u_C4R(s, 4 * w, d, 4 * h, {w, h});
    if constexpr (Px == 8)
      vexaiTranspose_16u_C4R(reinterpret_cast<const uint16_t*>(s), 8 * w,
                             reinterpret_cast<uint16_t*>(d), 8 * h, {w, h});
  });
}
BENCHMARK(BM_Levels_Transpose<1>)->Apply(EachLevelTranspose);
BENCHMARK(BM_Levels_Transpose<2>)->Apply(EachLevelTranspose);
BENCHMARK(BM_Levels_Transpose<3>)->Apply(EachLevel);
BENCHMARK(BM_Levels_Transpose<4>)->Apply(EachLevelTranspose);
BENCHMARK(BM_Levels_Transpose<8>)->Apply(EachLevel);

// In place: the h x h square at the start of the plane.
template <int Px>
void BM_Levels_TransposeInPlace(benchmark::State& state) {
  LevelBeside(
      state, Px, Px,
      [](const uint8_t*, uint8_t* d, int, int h) {
        // Source and destination are the same pointer with the same step, which only a square
        // allows. The square takes h * h pixels of a w * h plane, so h must not exceed w: 480 *
        // 480 = 230400 of 307200 pixels.
        if constexpr (Px == 1) vexaiTranspose_8u_C1R(d, h, d, h, {h, h});
        if constexpr (Px == 4) vexaiTranspose_8u_C4R(d, 4 * h, d, 4 * h, {h, h});
      },
      true);
}
BENCHMARK(BM_Levels_TransposeInPlace<1>)->Apply(EachLevel);
BENCHMARK(BM_Levels_TransposeInPlace<4>)->Apply(EachLevel);

// --- The conversion set's kernels (levels 1, 2, 4 and 5) beside a plain loop. ---

// Runs of `n` elements: the level's kernel beside the plain loop `plain` of the same rule.
template <typename S, typename D>
void ConversionBeside(benchmark::State& state, void (*const (&kernels)[8])(const S*, D*, uint32_t),
                      void (*plain)(const S*, D*, uint32_t)) {
  // The tables are taken by reference to an array of exactly eight, so one of another length does
  // not compile, and the level can index it directly.
  const int32_t level = static_cast<int32_t>(state.range(3));
  // The null test comes first, so a level without a kernel is skipped before the forced level is
  // touched. There is no fall back to a lower kernel, which would be timed under the wrong label.
  if (kernels[level] == nullptr || !testing::ForceLevel(level)) {
    state.SkipWithError("no member at this level, or the level is above this machine");
    return;
  }
  // ForceLevel was needed only to ask about the machine. The kernels below are called through
  // their pointers, without dispatch, so the index goes straight back to 0.
  testing::ForceLevel(0);
  state.SetLabel("level " + std::to_string(level) + " / plain loop");
  const Frame f(state);
  // The count is in elements and is a multiple of 4, which the AC4 loops rely on, as they step by
  // whole pixels. At 1920x1080 it is 8294400, well within 32 bits.
  const uint32_t n = static_cast<uint32_t>(4 * f.pixels());  // four elements a pixel
  const size_t sBytes = n * sizeof(S), dBytes = n * sizeof(D);
  const int sets = FrameSets(f.cold, sBytes + dBytes);
  Frames s(sBytes, 1, sets), d(dBytes, 2, sets);
  if constexpr (std::is_same_v<S, float>)  // floats of 0 to 300, no NaN
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < sets; ++i) {
        float* p = reinterpret_cast<float*>(side == 0 ? s.ours(i) : s.peer(i));
        // The values step by tenths from 0 to 300, so some pass 255 and test the upper clamp, and
        // some fall on a half. For k = 5, 185 / 10 is 18.5, which must round to the even 18; k =
        // 70 gives 259, clamped to 255 for 8-bit output.
        for (uint32_t k = 0; k < n; ++k) p[k] = static_cast<float>((k * 37) % 3001) / 10.0f;
      }
  Versus(
      state, sets,
      [&](int i) {
        kernels[level](reinterpret_cast<const S*>(s.ours(i)), reinterpret_cast<D*>(d.ours(i)), n);
      },
      [&](int i) {
        plain(reinterpret_cast<const S*>(s.peer(i)), reinterpret_cast<D*>(d.peer(i)), n);
      });
  // The whole plane is compared, including the fourth elements that the AC4 loops leave alone, so
  // a kernel that writes them can be caught too. Comparing bytes also avoids trouble with leftover
  // bits that read as NaN.
  if (std::memcmp(d.ours(0), d.peer(0), dBytes) != 0)
    state.SkipWithError("bytes differ from the plain loop");
}

// The plain loops: elements 0 to 2 of each pixel for AC4 (element 3 left), all for C1.
template <typename D>
D Limit(double v, double lo, double hi) {
  // NaN needs its own case because fmax drops it and returns lo, where the rule wants hi. Clamping
  // comes before the cast, since converting an out-of-range double to an integer is undefined. In
  // the default rounding mode 254.5 gives 254, -3 gives 0 and NaN gives 255.
  return static_cast<D>(std::nearbyint(std::isnan(v) ? hi : std::fmin(std::fmax(v, lo), hi)));
}
void Plain32f8uAC4(const float* s, uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; i += 4)
    for (uint32_t c = 0; c < 3; ++c) d[i + c] = Limit<uint8_t>(s[i + c], 0, 255);
}
void Plain8u32fAC4(const uint8_t* s, float* d, uint32_t n) {
  // No limit or rounding is needed, as a float holds every 8-bit value exactly.
  for (uint32_t i = 0; i < n; i += 4)
    for (uint32_t c = 0; c < 3; ++c) d[i + c] = s[i + c];
}
void Plain32f16uC1(const float* s, uint16_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) d[i] = Limit<uint16_t>(s[i], 0, 65535);
}
void Plain32s8uC1(const int32_t* s, uint8_t* d, uint32_t n) {
  // The clamp is done on the full integer before narrowing. A bare cast would keep only the low 8
  // bits, turning 300 into 44 instead of 255.
  for (uint32_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(s[i] < 0 ? 0 : s[i] > 255 ? 255 : s[i]);
}
void Plain16s8uC1(const int16_t* s, uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(s[i] < 0 ? 0 : s[i] > 255 ? 255 : s[i]);
}

// The position in the table is the level, so the empty entries must stay in place. Entries 3, 6
// and 7 are null and make ConversionBeside skip those levels.
void (*const k32f8uAC4[8])(const float*, uint8_t*, uint32_t) = {nullptr,
                                                                vexa_own_Convert32f8uAC4_sse3,
                                                                vexa_own_Convert32f8uAC4_ssse3,
                                                                nullptr,
                                                                vexa_own_Convert32f8uAC4_sse41,
                                                                vexa_own_Convert32f8uAC4_avx,
                                                                nullptr,
                                                                nullptr};
void (*const k8u32fAC4[8])(const uint8_t*, float*, uint32_t) = {nullptr,
                                                                vexa_own_Convert8u32fAC4_sse3,
                                                                vexa_own_Convert8u32fAC4_ssse3,
                                                                nullptr,
                                                                vexa_own_Convert8u32fAC4_sse41,
                                                                vexa_own_Convert8u32fAC4_avx,
                                                                nullptr,
                                                                nullptr};
// This table has no avx entry, so level 5 is skipped here as well.
void (*const k32f16uC1[8])(const float*, uint16_t*, uint32_t) = {nullptr,
                                                                 vexa_own_Convert32f16uC1_sse3,
                                                                 vexa_own_Convert32f16uC1_ssse3,
                                                                 nullptr,
                                                                 vexa_own_Convert32f16uC1_sse41,
                                                                 nullptr,
                                                                 nullptr,
                                                                 nullptr};
void (*const k32s8uC1[8])(const int32_t*, uint8_t*, uint32_t) = {nullptr,
                                                                 vexa_own_Convert32s8uC1_sse3,
                                                                 vexa_own_Convert32s8uC1_ssse3,
                                                                 nullptr,
                                                                 vexa_own_Convert32s8uC1_sse41,
                                                                 vexa_own_Convert32s8uC1_avx,
                                                                 nullptr,
                                                                 nullptr};
void (*const k16s8uC1[8])(const int16_t*, uint8_t*, uint32_t) = {nullptr,
                                                                 vexa_own_Convert16s8uC1_sse3,
                                                                 vexa_own_Convert16s8uC1_ssse3,
                                                                 nullptr,
                                                                 vexa_own_Convert16s8uC1_sse41,
                                                                 vexa_own_Convert16s8uC1_avx,
                                                                 nullptr,
                                                                 nullptr};

void BM_Levels_ConversionSet_32f8uAC4(benchmark::State& state) {
  // The element types are deduced from both the table and the plain loop, so the two must have the
  // same signature.
  ConversionBeside(state, k32f8uAC4, Plain32f8uAC4);
}
BENCHMARK(BM_Levels_ConversionSet_32f8uAC4)->Apply(EachLevel);
void BM_Levels_ConversionSet_8u32fAC4(benchmark::State& state) {
  ConversionBeside(state, k8u32fAC4, Plain8u32fAC4);
}
BENCHMARK(BM_Levels_ConversionSet_8u32fAC4)->Apply(EachLevel);
void BM_Levels_ConversionSet_32f16uC1(benchmark::State& state) {
  // Input of 0 to 300 stays inside 0 to 65535, so this line compares rounding rather than
  // clamping.
  ConversionBeside(state, k32f16uC1, Plain32f16uC1);
}
BENCHMARK(BM_Levels_ConversionSet_32f16uC1)->Apply(EachLevel);
void BM_Levels_ConversionSet_32s8uC1(benchmark::State& state) {
  // Integer sources are not refilled; they use the bytes Frames put there, four to an element
  // here.
  ConversionBeside(state, k32s8uC1, Plain32s8uC1);
}
BENCHMARK(BM_Levels_ConversionSet_32s8uC1)->Apply(EachLevel);
void BM_Levels_ConversionSet_16s8uC1(benchmark::State& state) {
  ConversionBeside(state, k16s8uC1, Plain16s8uC1);
}
BENCHMARK(BM_Levels_ConversionSet_16s8uC1)->Apply(EachLevel);

}  // namespace
