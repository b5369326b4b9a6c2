// The sample conversions at the machine's level beside a plain scalar loop of the same result
// (the audio use: float to 16-bit to nearest at scale 2^15, and back at 2^-15). Arguments: cold
// (1) or warm, samples.
#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using primitives_bench::Frames;

// The peers stay scalar: one element per step, as a plain C loop compiled without
// auto-vectorisation would run.
__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarToPcm(const float* src,
                                                                          int16_t* dst, int n) {
  for (int i = 0; i < n; ++i) {
    float y = src[i] * 32768.0f;
    y = y > 32767.0f ? 32767.0f : y < -32768.0f ? -32768.0f : y;
    dst[i] = static_cast<int16_t>(_mm_cvtss_si32(_mm_set_ss(y)));
  }
}

__attribute__((noinline, optimize("no-tree-vectorize"))) void ScalarFromPcm(const int16_t* src,
                                                                            float* dst, int n) {
  for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}

void EnterNative(benchmark::State& state) {
  const int32_t level = testing::NativeLevel();
  testing::ForceLevel(level);
  state.SetLabel("level " + std::to_string(level));
}

void BM_Convert32f16s(benchmark::State& state) {
  EnterNative(state);
  const bool cold = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const int sets = primitives_bench::FrameSets(cold, n * 6);
  Frames src(n * 4, 1, sets), dst(n * 2, 2, sets);
  // Audio-range floats: the random bytes give any pattern, NaNs included; keep them in -1..1.
  for (int s = 0; s < sets; ++s)
    for (uint8_t* base : {src.ours(s), src.peer(s)}) {
      float* f = reinterpret_cast<float*>(base);
      for (int i = 0; i < n; ++i) f[i] = std::sin(static_cast<float>(i) * 0.01f);
    }
  primitives_bench::Versus(
      state, sets,
      [&](int i) {
        vexasConvert_32f16s_Sfs(reinterpret_cast<const float*>(src.ours(i)),
                                reinterpret_cast<int16_t*>(dst.ours(i)), n, 1, -15);
      },
      [&](int i) {
        ScalarToPcm(reinterpret_cast<const float*>(src.peer(i)),
                    reinterpret_cast<int16_t*>(dst.peer(i)), n);
      });
  testing::ForceLevel(0);
}

void BM_Convert16s32f(benchmark::State& state) {
  EnterNative(state);
  const bool cold = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const int sets = primitives_bench::FrameSets(cold, n * 6);
  Frames src(n * 2, 3, sets), dst(n * 4, 4, sets);
  primitives_bench::Versus(
      state, sets,
      [&](int i) {
        vexasConvert_16s32f_Sfs(reinterpret_cast<const int16_t*>(src.ours(i)),
                                reinterpret_cast<float*>(dst.ours(i)), n, 15);
      },
      [&](int i) {
        ScalarFromPcm(reinterpret_cast<const int16_t*>(src.peer(i)),
                      reinterpret_cast<float*>(dst.peer(i)), n);
      });
  testing::ForceLevel(0);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {480, 4800, 48000}) b->Args({0, n});
  b->Args({1, 1 << 20});
  b->UseManualTime();
}

BENCHMARK(BM_Convert32f16s)->Apply(Sizes);
BENCHMARK(BM_Convert16s32f)->Apply(Sizes);

}  // namespace
