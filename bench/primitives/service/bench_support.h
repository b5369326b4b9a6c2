// What the service copy's benchmarks share: the level a benchmark runs (argument 3: 0 the generic
// level, 1 the machine's own) and the frame sizes of the copy and fill comparisons.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace service_bench {

// Forces the level the benchmark's argument 3 names and labels the result with it.
inline void EnterLevel(benchmark::State& state) {
  const int32_t level = state.range(3) == 0 ? 0 : vexa::service::testing::NativeLevel();
  vexa::service::testing::ForceLevel(level);
  state.SetLabel("level " + std::to_string(level));
}

// Arguments: cold (1) or warm, width, height (in the kernel's elements), level (0 generic, 1 the
// machine's). From a few kilobytes to frames past the size where the C library's copy streams.
inline void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int level : {1, 0})
    for (int cold : {0, 1})
      for (auto [w, h] : {std::pair{64, 16}, std::pair{256, 64}, std::pair{640, 480},
                          std::pair{1280, 480}, std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        if (cold == 1 && w * h < 640 * 480) continue;  // small frames stay cached anyway
        b->Args({cold, w, h, level});
      }
  b->UseManualTime();
}

}  // namespace service_bench
