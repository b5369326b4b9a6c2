// Running a provider-copy benchmark at each level the machine has, side by side in one run with
// level 0 and the peer: argument 3 (after cold, width, height) is the level; a level above the
// machine's is skipped with that said.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace provider_bench {

// Every level 0 to 7 at 640x480, warm and cold.
inline void EachLevel(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < vexa::provider::vexaLevelCount; ++level)
    for (int cold : {0, 1}) b->Args({cold, 640, 480, level});
  b->UseManualTime();
}

// Forces the level of argument 3 (of the machine with `level` < 0); false when this machine
// cannot run it, the benchmark then skipped.
inline bool EnterLevel(benchmark::State& state, int level) {
  const int32_t want = level < 0 ? vexa::provider::testing::NativeLevel() : level;
  if (!vexa::provider::testing::ForceLevel(want)) {
    state.SkipWithError(("level " + std::to_string(want) + " is above this machine").c_str());
    return false;
  }
  state.SetLabel("level " + std::to_string(want));
  return true;
}

}  // namespace provider_bench
