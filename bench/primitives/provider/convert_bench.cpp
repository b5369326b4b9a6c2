// The sample conversions at the machine's level beside a plain scalar loop of the same result
// (the audio use: float to 16-bit to nearest at scale 2^15, and back at 2^-15). Arguments: cold
// (1) or warm, samples. The Floor benchmarks put the benchmark's own loops in our place, cold:
// the same bytes read and written with almost no arithmetic, with ordinary stores (what any kernel
// that stores the usual way can at best reach) and with non-temporal ones (no read for ownership
// of the destination; not the product's stores).
#include <benchmark/benchmark.h>
#include <immintrin.h>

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

// The conversions' memory traffic without their arithmetic: every source vector read once, every
// destination vector written once (the bytes are not the conversion's). Frames are 64-byte
// aligned, as the non-temporal stores need.
template <bool kStream>
__attribute__((noinline, target("avx2"))) void FloorToPcm(const float* src, int16_t* dst, int n) {
  for (int i = 0; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    if (kStream)
      _mm256_stream_si256(d, _mm256_packs_epi32(a, b));
    else
      _mm256_storeu_si256(d, _mm256_packs_epi32(a, b));
  }
  if (kStream) _mm_sfence();
}

template <bool kStream>
__attribute__((noinline, target("avx2"))) void FloorFromPcm(const int16_t* src, float* dst, int n) {
  for (int i = 0; i + 8 <= n; i += 8) {
    const __m256i v =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    auto* d = reinterpret_cast<__m256i*>(dst + i);
    if (kStream)
      _mm256_stream_si256(d, v);
    else
      _mm256_storeu_si256(d, v);
  }
  if (kStream) _mm_sfence();
}

// Audio-range floats: the random bytes give any pattern, NaNs and denormals included (which slow
// the scalar loop by assists); keep them in -1..1.
void AudioFloats(const Frames& src, int sets, int n) {
  for (int s = 0; s < sets; ++s)
    for (uint8_t* base : {src.ours(s), src.peer(s)}) {
      float* f = reinterpret_cast<float*>(base);
      for (int i = 0; i < n; ++i) f[i] = std::sin(static_cast<float>(i) * 0.01f);
    }
}

// The machine's level, or (`level` 0 or more) that one; false when the machine cannot run it.
bool Enter(benchmark::State& state, int level) {
  const int32_t at = level < 0 ? testing::NativeLevel() : level;
  if (!testing::ForceLevel(at)) {
    state.SkipWithError(("level " + std::to_string(at) + " is above this machine").c_str());
    return false;
  }
  state.SetLabel("level " + std::to_string(at));
  return true;
}

void Convert32f16s(benchmark::State& state, int level) {
  if (!Enter(state, level)) return;
  const bool cold = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const int sets = primitives_bench::FrameSets(cold, n * 6);
  Frames src(n * 4, 1, sets), dst(n * 2, 2, sets);
  AudioFloats(src, sets, n);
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

void BM_Convert32f16s(benchmark::State& state) { Convert32f16s(state, -1); }

void Convert16s32f(benchmark::State& state, int level) {
  if (!Enter(state, level)) return;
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

void BM_Convert16s32f(benchmark::State& state) { Convert16s32f(state, -1); }

// Each level beside the scalar loop in one run: argument 2 the level, 4800 samples warm and
// 2^20 cold.
void LevelSizes(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < vexaLevelCount; ++level)
    b->Args({0, 4800, level})->Args({1, 1 << 20, level});
  b->UseManualTime();
}
void BM_Levels_Convert32f16s(benchmark::State& state) {
  Convert32f16s(state, static_cast<int>(state.range(2)));
}
void BM_Levels_Convert16s32f(benchmark::State& state) {
  Convert16s32f(state, static_cast<int>(state.range(2)));
}
BENCHMARK(BM_Levels_Convert32f16s)->Apply(LevelSizes);
BENCHMARK(BM_Levels_Convert16s32f)->Apply(LevelSizes);

// Arguments: stream (1) or ordinary stores, samples; always cold.
void BM_Convert32f16sFloor(benchmark::State& state) {
  const bool stream = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const int sets = primitives_bench::FrameSets(true, n * 6);
  Frames src(n * 4, 1, sets), dst(n * 2, 2, sets);
  AudioFloats(src, sets, n);
  primitives_bench::Versus(
      state, sets,
      [&](int i) {
        const auto* s = reinterpret_cast<const float*>(src.ours(i));
        auto* d = reinterpret_cast<int16_t*>(dst.ours(i));
        stream ? FloorToPcm<true>(s, d, n) : FloorToPcm<false>(s, d, n);
      },
      [&](int i) {
        ScalarToPcm(reinterpret_cast<const float*>(src.peer(i)),
                    reinterpret_cast<int16_t*>(dst.peer(i)), n);
      });
}

void BM_Convert16s32fFloor(benchmark::State& state) {
  const bool stream = state.range(0) == 1;
  const int n = static_cast<int>(state.range(1));
  const int sets = primitives_bench::FrameSets(true, n * 6);
  Frames src(n * 2, 3, sets), dst(n * 4, 4, sets);
  primitives_bench::Versus(
      state, sets,
      [&](int i) {
        const auto* s = reinterpret_cast<const int16_t*>(src.ours(i));
        auto* d = reinterpret_cast<float*>(dst.ours(i));
        stream ? FloorFromPcm<true>(s, d, n) : FloorFromPcm<false>(s, d, n);
      },
      [&](int i) {
        ScalarFromPcm(reinterpret_cast<const int16_t*>(src.peer(i)),
                      reinterpret_cast<float*>(dst.peer(i)), n);
      });
}

void FloorSizes(benchmark::internal::Benchmark* b) {
  b->Args({0, 1 << 20})->Args({1, 1 << 20});
  b->UseManualTime();
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : {480, 4800, 48000}) b->Args({0, n});
  b->Args({1, 1 << 20});
  b->UseManualTime();
}

BENCHMARK(BM_Convert32f16s)->Apply(Sizes);
BENCHMARK(BM_Convert16s32f)->Apply(Sizes);
BENCHMARK(BM_Convert32f16sFloor)->Apply(FloorSizes);
BENCHMARK(BM_Convert16s32fFloor)->Apply(FloorSizes);

}  // namespace
