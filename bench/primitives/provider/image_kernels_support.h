// What the image kernel benchmarks share: the machine's level forced for the label, the frame
// sizes, and a Versus run of a frame conversion of `inBytes` into `outBytes` per pixel.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/testing.h"

namespace ik_bench {

namespace vp = vexa::provider;
using primitives_bench::Frame;
using primitives_bench::Frames;
using primitives_bench::FrameSets;
using primitives_bench::Versus;

inline int32_t EnterNative(benchmark::State& state, const char* what = "") {
  const int32_t level = vp::testing::NativeLevel();
  vp::testing::ForceLevel(level);
  state.SetLabel("level " + std::to_string(level) + what);
  return level;
}

template <typename Ours, typename Peer>
void Run(benchmark::State& state, double inBytes, double outBytes, Ours ours, Peer peer) {
  const Frame f(state);
  const size_t in = static_cast<size_t>(inBytes * f.pixels()) + 64;
  const size_t out = static_cast<size_t>(outBytes * f.pixels()) + 64;
  const int sets = FrameSets(f.cold, in + out);
  Frames s(in, 3, sets), d(out, 4, sets);
  Versus(
      state, sets, [&](int i) { ours(s.ours(i), d.ours(i), f.w, f.h); },
      [&](int i) { peer(s.peer(i), d.peer(i), f.w, f.h); });
}

}  // namespace ik_bench
