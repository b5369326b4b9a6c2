// The signal memory functions at the machine's level beside memmove, memcpy and memset of the same
// bytes (Versus: both medians and ours / peer), warm at 64 B, 8 KiB and 1 MiB, and cold at 1 MiB
// (each side cycling through buffers that together exceed the last-level cache). The Lifted
// variants copy the same separate ranges at 1 MiB forward with the level's 32-byte copy kernel,
// in place of the repeated string move the AVX levels take from 32 KiB on and of the backward
// copy the move kernels take for any destination above the source, to show what each rule costs.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/primitives/provider/levels_bench.h"
#include "bench/primitives/versus.h"
#include "primitives/provider/signal/memory_levels.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

// Arguments: cold (1) or warm (0), bytes, 1, calls per timed sample. One call of 64 bytes or
// 8 KiB takes about as long as reading the clock twice, so those sizes also run as 256 and 16
// calls per sample, where the clock no longer hides the difference.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t bytes : {64, 8 << 10, 1 << 20}) b->Args({0, bytes, 1, 1});
  b->Args({1, 1 << 20, 1, 1});
  b->Args({0, 64, 1, 256})->Args({0, 8 << 10, 1, 16});
  b->UseManualTime();
}

// Runs `call` the sample's number of times, each call's stores kept.
template <class F>
auto Calls(benchmark::State& state, F call) {
  const int64_t calls = state.range(3);
  return [calls, call](int i) {
    for (int64_t k = 0; k < calls; ++k) {
      call(i);
      benchmark::ClobberMemory();
    }
  };
}

using Copy16sFn = VexaStatus (*)(const int16_t*, int16_t*, int32_t);
using Zero16sFn = VexaStatus (*)(int16_t*, int32_t);
using Copy8uFn = VexaStatus (*)(const uint8_t*, uint8_t*, int32_t);

// The machine's level, or (`level` 0 or more) that one; false when the machine cannot run it.
bool Enter(benchmark::State& state, int level = -1) {
  if (level >= 0) return provider_bench::EnterLevel(state, level);
  vexaInit();
  state.SetLabel("level " + std::to_string(vexa_own_cpuIndex.load()));
  return true;
}

// The public functions as a caller calls them, by name: through a pointer the benchmark would add
// an indirect call on our side only (the C library's side calls by name), a visible share of a
// 64-byte call. Null selects them; the Direct benchmarks pass a variant.
VexaStatus PublicCopy16s(const int16_t* src, int16_t* dst, int32_t len, Copy16sFn copy) {
  return copy ? copy(src, dst, len) : vexasCopy_16s(src, dst, len);
}
VexaStatus PublicZero16s(int16_t* dst, int32_t len, Zero16sFn zero) {
  return zero ? zero(dst, len) : vexasZero_16s(dst, len);
}
VexaStatus PublicCopy8u(const uint8_t* src, uint8_t* dst, int32_t len, Copy8uFn copy) {
  return copy ? copy(src, dst, len) : vexasCopy_8u(src, dst, len);
}

// One buffer per side and frame, the destination 64 bytes past the source's end (upward) or the
// source 64 bytes past the destination's end (downward, the audio converter's direction): each
// direction takes its own path through the move kernels.
struct MoveBuffers {
  MoveBuffers(const Frame& f, bool downward)
      : n(f.pixels()),
        sets(FrameSets(f.cold, 2 * n + 64)),
        b(2 * n + 64, 1, sets),
        srcAt(downward ? n + 64 : 0),
        dstAt(downward ? 0 : n + 64) {}
  const size_t n;
  const int sets;
  Frames b;
  const size_t srcAt, dstAt;
};

void Copy16s(benchmark::State& state, bool downward, Copy16sFn copy = nullptr, int level = -1) {
  if (!Enter(state, level)) return;
  const MoveBuffers m{Frame(state), downward};
  const size_t n = m.n, srcAt = m.srcAt, dstAt = m.dstAt;
  const Frames& b = m.b;
  Versus(state, m.sets,
         Calls(state,
               [&](int i) {
                 PublicCopy16s(reinterpret_cast<const int16_t*>(b.ours(i) + srcAt),
                               reinterpret_cast<int16_t*>(b.ours(i) + dstAt),
                               static_cast<int32_t>(n / 2), copy);
               }),
         Calls(state, [&](int i) { std::memmove(b.peer(i) + dstAt, b.peer(i) + srcAt, n); }));
}
void BM_Versus_Copy16sUp_memmove(benchmark::State& state) { Copy16s(state, false); }
void BM_Versus_Copy16sDown_memmove(benchmark::State& state) { Copy16s(state, true); }
BENCHMARK(BM_Versus_Copy16sUp_memmove)->Apply(Sizes);
BENCHMARK(BM_Versus_Copy16sDown_memmove)->Apply(Sizes);

void Copy8u(benchmark::State& state, Copy8uFn copy = nullptr, int level = -1) {
  if (!Enter(state, level)) return;
  const Frame f(state);
  const size_t n = f.pixels();
  const int sets = FrameSets(f.cold, 2 * n);
  Frames s(n, 3, sets), d(n, 4, sets);
  Versus(state, sets,
         Calls(state,
               [&](int i) { PublicCopy8u(s.ours(i), d.ours(i), static_cast<int32_t>(n), copy); }),
         Calls(state, [&](int i) { std::memcpy(d.peer(i), s.peer(i), n); }));
}
void BM_Versus_Copy8u_memcpy(benchmark::State& state) { Copy8u(state); }
BENCHMARK(BM_Versus_Copy8u_memcpy)->Apply(Sizes);

void Zero16s(benchmark::State& state, Zero16sFn zero = nullptr, int level = -1) {
  if (!Enter(state, level)) return;
  const Frame f(state);
  const size_t n = f.pixels();
  const int sets = FrameSets(f.cold, n);
  Frames d(n, 5, sets);
  Versus(state, sets,
         Calls(state,
               [&](int i) {
                 PublicZero16s(reinterpret_cast<int16_t*>(d.ours(i)), static_cast<int32_t>(n / 2),
                               zero);
               }),
         Calls(state, [&](int i) { std::memset(d.peer(i), 0, n); }));
}
void BM_Versus_Zero16s_memset(benchmark::State& state) { Zero16s(state); }
BENCHMARK(BM_Versus_Zero16s_memset)->Apply(Sizes);

// Every level beside level 0 and the C library in one run: argument 4 is the level; 8 KiB warm
// (16 calls a sample) and 1 MiB cold.
void LevelSizes(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < vexaLevelCount; ++level)
    b->Args({0, 8 << 10, 1, 16, level})->Args({1, 1 << 20, 1, 1, level});
  b->UseManualTime();
}
int LevelOf(benchmark::State& state) { return static_cast<int>(state.range(4)); }
void BM_Levels_Copy16sUp_memmove(benchmark::State& state) {
  Copy16s(state, false, nullptr, LevelOf(state));
}
void BM_Levels_Copy16sDown_memmove(benchmark::State& state) {
  Copy16s(state, true, nullptr, LevelOf(state));
}
void BM_Levels_Copy8u_memcpy(benchmark::State& state) { Copy8u(state, nullptr, LevelOf(state)); }
void BM_Levels_Zero16s_memset(benchmark::State& state) { Zero16s(state, nullptr, LevelOf(state)); }
BENCHMARK(BM_Levels_Copy16sUp_memmove)->Apply(LevelSizes);
BENCHMARK(BM_Levels_Copy16sDown_memmove)->Apply(LevelSizes);
BENCHMARK(BM_Levels_Copy8u_memcpy)->Apply(LevelSizes);
BENCHMARK(BM_Levels_Zero16s_memset)->Apply(LevelSizes);

// The machine's AVX-level copy kernel (the string move's rule lifted), or null below AVX.
using CopyKernel = void (*)(const void*, void*, int32_t);
CopyKernel LiftedCopy() {
  switch (vexa_own_cpuIndex.load()) {
    case 5:
      return vexa_own_CopyBytes_avx;
    case 6:
      return vexa_own_CopyBytes_avx2;
    case 7:
      return vexa_own_CopyBytes_avx512;
    default:
      return nullptr;
  }
}

// Arguments as Sizes, from 32 KiB on only (below it the product already takes the copy kernel).
void LiftedSizes(benchmark::internal::Benchmark* b) {
  b->Args({0, 1 << 20, 1})->Args({1, 1 << 20, 1});
  b->UseManualTime();
}

// Copy16s's two directions (separate ranges) and Copy8u, all forward through the copy kernel:
// upward lifts the backward copy the move kernels take for any destination above the source,
// downward and Copy8u lift the string move.
void Lifted(benchmark::State& state, bool move, bool downward) {
  Enter(state);
  const CopyKernel copy = LiftedCopy();
  if (copy == nullptr) return state.SkipWithError("the machine has no AVX level");
  const MoveBuffers m{Frame(state), downward};
  const size_t n = m.n, srcAt = m.srcAt, dstAt = m.dstAt;
  const Frames& b = m.b;
  Versus(
      state, m.sets,
      [&](int i) { copy(b.ours(i) + srcAt, b.ours(i) + dstAt, static_cast<int32_t>(n)); },
      [&](int i) {
        if (move)
          std::memmove(b.peer(i) + dstAt, b.peer(i) + srcAt, n);
        else
          std::memcpy(b.peer(i) + dstAt, b.peer(i) + srcAt, n);
      });
}
void BM_Versus_Copy16sUpLifted_memmove(benchmark::State& state) { Lifted(state, true, false); }
void BM_Versus_Copy16sDownLifted_memmove(benchmark::State& state) { Lifted(state, true, true); }
void BM_Versus_Copy8uLifted_memcpy(benchmark::State& state) { Lifted(state, false, false); }
BENCHMARK(BM_Versus_Copy16sUpLifted_memmove)->Apply(LiftedSizes);
BENCHMARK(BM_Versus_Copy16sDownLifted_memmove)->Apply(LiftedSizes);
BENCHMARK(BM_Versus_Copy8uLifted_memcpy)->Apply(LiftedSizes);

// The machine's variants called directly, the public functions' table jump lifted.
struct Variants {
  Copy16sFn copy16s;
  Zero16sFn zero16s;
  Copy8uFn copy8u;
};
Variants Direct() {
#define VEXA_BENCH_VARIANTS(sfx) \
  Variants { vexasCopy_16s_##sfx, vexasZero_16s_##sfx, vexasCopy_8u_##sfx }
  switch (vexa_own_cpuIndex.load()) {
    case 1:
      return VEXA_BENCH_VARIANTS(sse3);
    case 2:
    case 3:
      return VEXA_BENCH_VARIANTS(ssse3);
    case 4:
      return VEXA_BENCH_VARIANTS(sse41);
    case 5:
      return VEXA_BENCH_VARIANTS(avx);
    case 6:
      return VEXA_BENCH_VARIANTS(avx2);
    case 7:
      return VEXA_BENCH_VARIANTS(avx512);
    default:
      return VEXA_BENCH_VARIANTS(generic);
  }
#undef VEXA_BENCH_VARIANTS
}

// 64 bytes, 256 calls per sample: where the table jump is a visible share of a call.
void DirectSizes(benchmark::internal::Benchmark* b) {
  b->Args({0, 64, 1, 256});
  b->UseManualTime();
}
void BM_Versus_Copy16sUpDirect_memmove(benchmark::State& state) {
  vexaInit();
  Copy16s(state, false, Direct().copy16s);
}
void BM_Versus_Copy16sDownDirect_memmove(benchmark::State& state) {
  vexaInit();
  Copy16s(state, true, Direct().copy16s);
}
void BM_Versus_Copy8uDirect_memcpy(benchmark::State& state) {
  vexaInit();
  Copy8u(state, Direct().copy8u);
}
void BM_Versus_Zero16sDirect_memset(benchmark::State& state) {
  vexaInit();
  Zero16s(state, Direct().zero16s);
}
BENCHMARK(BM_Versus_Copy16sUpDirect_memmove)->Apply(DirectSizes);
BENCHMARK(BM_Versus_Copy16sDownDirect_memmove)->Apply(DirectSizes);
BENCHMARK(BM_Versus_Copy8uDirect_memcpy)->Apply(DirectSizes);
BENCHMARK(BM_Versus_Zero16sDirect_memset)->Apply(DirectSizes);

}  // namespace
