// The image functions' copies and fill at the machine's level beside the C library (Versus: both
// medians and ours / peer), warm and cold, at 640x480 and 1920x1080: the 8-bit copy, the hinted
// copy (no hint and streaming loads) and the 16-bit copy (the add-constant's copy shortcut) beside
// memcpy, the fill beside memset; packed planes (one run) and rows 64 bytes apart beyond their
// width (one peer call per row).
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

// Arguments: cold (0 warm), width, height, gap between rows.
void Frames640And1080(benchmark::internal::Benchmark* b) {
  for (int64_t cold : {0, 1})
    for (auto wh : {std::pair<int64_t, int64_t>{640, 480}, {1920, 1080}})
      for (int64_t gap : {0, 64}) b->Args({cold, wh.first, wh.second, gap});
  b->UseManualTime();
}

void AtMachineLevel(benchmark::State& state) {
  testing::ForceLevel(testing::NativeLevel());
  state.SetLabel("level " + std::to_string(vexa_own_cpuIndex.load()));
}

// `ours(src, step, dst, step)` on rows of `rowBytes` (width x bytes a pixel) beside memcpy.
void CopyBeside(
    benchmark::State& state, int pixelBytes,
    const std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize)>& ours) {
  AtMachineLevel(state);
  const Frame f(state);
  const int32_t rowBytes = f.w * pixelBytes;
  const int32_t step = rowBytes + static_cast<int32_t>(state.range(3));
  const size_t bytes = size_t(step) * f.h;
  const int sets = FrameSets(f.cold, 2 * bytes);
  Frames s(bytes, 1, sets), d(bytes, 2, sets);
  Versus(
      state, sets,
      [&](int i) {
        ours(s.ours(i), step, d.ours(i), step, {f.w, f.h});
      },
      [&](int i) {
        if (step == rowBytes) {
          std::memcpy(d.peer(i), s.peer(i), bytes);
          return;
        }
        for (int y = 0; y < f.h; ++y)
          std::memcpy(d.peer(i) + size_t(y) * step, s.peer(i) + size_t(y) * step, rowBytes);
      });
  for (int y = 0; y < f.h; ++y)
    if (std::memcmp(d.ours(0) + size_t(y) * step, s.ours(0) + size_t(y) * step, rowBytes) != 0) {
      state.SkipWithError("bytes differ from the source");
      break;
    }
}

void BM_Versus_Copy_8u_C1R_memcpy(benchmark::State& state) {
  CopyBeside(state, 1, [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
    vexaiCopy_8u_C1R(s, ss, d, ds, z);
  });
}
BENCHMARK(BM_Versus_Copy_8u_C1R_memcpy)->Apply(Frames640And1080);

void BM_Versus_CopyCacheHint_8u_C1R_memcpy(benchmark::State& state) {
  CopyBeside(state, 1, [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
    vexaiCopyCacheHint_8u_C1R(s, ss, d, ds, z, 0);
  });
}
BENCHMARK(BM_Versus_CopyCacheHint_8u_C1R_memcpy)->Apply(Frames640And1080);

void BM_Versus_CopyCacheHintStreamingLoad_8u_C1R_memcpy(benchmark::State& state) {
  CopyBeside(state, 1, [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
    vexaiCopyCacheHint_8u_C1R(s, ss, d, ds, z, vexaHintStreamingLoad);
  });
}
BENCHMARK(BM_Versus_CopyCacheHintStreamingLoad_8u_C1R_memcpy)->Apply(Frames640And1080);

void BM_Versus_Copy16u_memcpy(benchmark::State& state) {
  CopyBeside(state, 2, [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
    vexaiAddC_16u_C1RSfs(reinterpret_cast<const uint16_t*>(s), ss, 0,
                         reinterpret_cast<uint16_t*>(d), ds, z, 0);
  });
}
BENCHMARK(BM_Versus_Copy16u_memcpy)->Apply(Frames640And1080);

void BM_Versus_Set_8u_C1R_memset(benchmark::State& state) {
  AtMachineLevel(state);
  const Frame f(state);
  const int32_t step = f.w + static_cast<int32_t>(state.range(3));
  const size_t bytes = size_t(step) * f.h;
  const int sets = FrameSets(f.cold, bytes);
  Frames d(bytes, 2, sets);
  Versus(
      state, sets,
      [&](int i) {
        vexaiSet_8u_C1R(0x5A, d.ours(i), step, {f.w, f.h});
      },
      [&](int i) {
        if (step == f.w) {
          std::memset(d.peer(i), 0x5A, bytes);
          return;
        }
        for (int y = 0; y < f.h; ++y) std::memset(d.peer(i) + size_t(y) * step, 0x5A, f.w);
      });
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x)
      if (d.ours(0)[size_t(y) * step + x] != 0x5A) {
        state.SkipWithError("fill missed a byte");
        return;
      }
}
BENCHMARK(BM_Versus_Set_8u_C1R_memset)->Apply(Frames640And1080);

}  // namespace
