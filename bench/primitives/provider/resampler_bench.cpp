// The resampler as the audio converter runs it (44.1 to 48 kHz, 64 taps, float bank, blocks of
// 4032 input samples) at the machine's level and at each level it has, beside a scalar run of the
// reference form (the generic variant: one product rounded to single and one double sum per tap).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/primitives/versus.h"
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/signal/resampler_levels.h"
#include "primitives/provider/testing.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

// Arguments: the bank's hint and the block length in input samples; at the machine's level or
// (`level` 0 or more) at that one, whose bank it also designs.
void Resample(benchmark::State& state, int level) {
  const int32_t at = level < 0 ? testing::NativeLevel() : level;
  if (!testing::ForceLevel(at)) {
    state.SkipWithError(("level " + std::to_string(at) + " is above this machine").c_str());
    return;
  }
  state.SetLabel("level " + std::to_string(at));
  const int32_t hint = static_cast<int32_t>(state.range(0));
  const int32_t len = static_cast<int32_t>(state.range(1));
  int32_t size = 0, e = 0, num = 0;
  if (vexasResamplePolyphaseFixedGetSize_16s(44100, 48000, 64, &size, &e, &num, hint) != 0) {
    state.SkipWithError("GetSize failed");
    return;
  }
  auto* mem =
      static_cast<uint8_t*>(std::aligned_alloc(64, (static_cast<size_t>(size) + 63) / 64 * 64));
  auto* st = reinterpret_cast<vexasResamplerState_16s*>(mem);
  if (vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, st, hint) != 0) {
    state.SkipWithError("Init failed");
    std::free(mem);
    return;
  }
  std::vector<int16_t> src(static_cast<size_t>(len) + 64);
  std::mt19937 rng(1);
  for (auto& s : src) s = static_cast<int16_t>(rng());
  std::vector<int16_t> ours(static_cast<size_t>(len) * 2), peer(ours.size());
  Versus(
      state, 1,
      [&](int) {
        double t = 32.0;
        int32_t n = 0;
        vexasResamplePolyphaseFixed_16s(src.data(), len, ours.data(), 0.98f, &t, &n, st);
        benchmark::DoNotOptimize(n);
      },
      [&](int) {
        double t = 32.0;
        int32_t n = 0;
        vexasResamplePolyphaseFixed_16s_generic(src.data(), len, peer.data(), 0.98f, &t, &n, st);
        benchmark::DoNotOptimize(n);
      });
  std::free(mem);
  vexa_own_cpuIndex.store(0);
}

void BM_Versus_Resample44100To48000_reference(benchmark::State& state) { Resample(state, -1); }
BENCHMARK(BM_Versus_Resample44100To48000_reference)
    ->Args({vexaAlgHintAccurate, 4032})
    ->Args({vexaAlgHintAccurate, 256})
    ->Args({0, 4032})
    ->UseManualTime();

// Each level beside the generic variant in one run (argument 2 the level): both banks, a block.
void BM_Levels_Resample44100To48000_reference(benchmark::State& state) {
  Resample(state, static_cast<int>(state.range(2)));
}
BENCHMARK(BM_Levels_Resample44100To48000_reference)->Apply([](benchmark::internal::Benchmark* b) {
  for (int level = 0; level < vexaLevelCount; ++level)
    b->Args({vexaAlgHintAccurate, 4032, level})->Args({0, 4032, level});
  b->UseManualTime();
});

}  // namespace
