// The plane copy kernel of the machine's level beside memcpy (Versus: both medians and ours /
// peer), warm and cold, at 640x480 and 1920x1080 bytes: packed planes (one run) and planes whose
// rows lie 64 bytes apart beyond their width (memcpy per row). A lifted plane copy (the avx code
// with 32-byte block moves, which its rule keeps at 16 bytes) shows what that rule costs. The
// KeptLookup lines weigh the leaf-2 cache lookup the movbe and sse41 copies make on planes past
// their thresholds: the copy with the kept answer beside the same copy after the answer is
// forgotten, so that it asks the processor again as a lookup on every call would.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/image_kernels/plane_copy.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

using PlaneFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
const PlaneFn kPlane[8] = {nullptr,
                           nullptr,
                           vexa_own_CopyPlane8u_ssse3,
                           vexa_own_CopyPlane8u_movbe,
                           vexa_own_CopyPlane8u_sse41,
                           vexa_own_CopyPlane8u_avx,
                           vexa_own_CopyPlane8u_avx2,
                           vexa_own_CopyPlane8u_avx512};

// Arguments: cold (0 warm), width, height, gap between rows.
void Frames640And1080(benchmark::internal::Benchmark* b) {
  for (int64_t cold : {0, 1})
    for (auto wh : {std::pair<int64_t, int64_t>{640, 480}, {1920, 1080}})
      for (int64_t gap : {0, 64}) b->Args({cold, wh.first, wh.second, gap});
  b->UseManualTime();
}

// The avx plane copy's rows with 32-byte block moves: rows of 128 bytes and more get one unaligned
// head to a 32-byte boundary, aligned 64-byte blocks of two 32-byte moves and one 32-byte move
// ending at the row's end.
__attribute__((target("avx2"))) inline void Move32(const uint8_t* s, uint8_t* d) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

__attribute__((target("avx2"))) void CopyPlaneLifted(const uint8_t* src, int32_t srcStep,
                                                     uint8_t* dst, int32_t dstStep, int32_t width,
                                                     int32_t height) {
  int64_t len = width, rows = height;
  if (width == srcStep && width == dstStep) {
    len = int64_t{width} * height;
    rows = 1;
  }
  for (int64_t y = 0; y < rows; ++y, src += srcStep, dst += dstStep) {
    if (len < 128) {
      std::memcpy(dst, src, static_cast<size_t>(len));
      continue;
    }
    const uint8_t* s = src;
    uint8_t* d = dst;
    int64_t n = len;
    Move32(s, d);
    const int64_t k = 32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 31);
    s += k;
    d += k;
    n -= k;
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
      _mm256_store_si256(reinterpret_cast<__m256i*>(d), a);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32), b);
    }
    if (n >= 32) {
      Move32(s, d);
      n -= 32;
    }
    if (n > 0) Move32(src + len - 32, dst + len - 32);
  }
  _mm256_zeroupper();
}

void PlaneBeside(benchmark::State& state, PlaneFn ours) {
  const Frame f(state);
  const int32_t step = f.w + static_cast<int32_t>(state.range(3));
  const size_t bytes = size_t(step) * f.h;
  const int sets = FrameSets(f.cold, 2 * bytes);
  Frames s(bytes, 1, sets), d(bytes, 2, sets);
  Versus(
      state, sets, [&](int i) { ours(s.ours(i), step, d.ours(i), step, f.w, f.h); },
      [&](int i) {
        if (step == f.w) {
          std::memcpy(d.peer(i), s.peer(i), bytes);
          return;
        }
        for (int y = 0; y < f.h; ++y)
          std::memcpy(d.peer(i) + size_t(y) * step, s.peer(i) + size_t(y) * step, f.w);
      });
  if (std::memcmp(d.ours(0), d.peer(0), bytes) != 0)
    state.SkipWithError("bytes differ from memcpy");
}

void BM_Versus_CopyPlane8u_memcpy(benchmark::State& state) {
  const int level = testing::NativeLevel();
  state.SetLabel("level " + std::to_string(level));
  PlaneBeside(state, kPlane[level]);
}
BENCHMARK(BM_Versus_CopyPlane8u_memcpy)->Apply(Frames640And1080);

void BM_Versus_CopyPlane8uLifted32_memcpy(benchmark::State& state) {
  state.SetLabel("32-byte moves");
  PlaneBeside(state, CopyPlaneLifted);
}
BENCHMARK(BM_Versus_CopyPlane8uLifted32_memcpy)->Apply(Frames640And1080);

// The smallest planes that ask the lookup (movbe: more than 131072 bytes; sse41: 1 MiB), one packed
// run each, with the answer kept (ours) and asked anew on every call (peer).
void KeptBeside(benchmark::State& state, PlaneFn copy) {
  const Frame f(state);
  const size_t bytes = f.pixels();
  const int sets = FrameSets(f.cold, 2 * bytes);
  Frames s(bytes, 1, sets), d(bytes, 2, sets);
  Versus(
      state, sets, [&](int i) { copy(s.ours(i), f.w, d.ours(i), f.w, f.w, f.h); },
      [&](int i) {
        vexa_own_ForgetCacheSizeLeaf2();
        copy(s.peer(i), f.w, d.peer(i), f.w, f.w, f.h);
      });
  if (std::memcmp(d.ours(0), d.peer(0), bytes) != 0)
    state.SkipWithError("bytes differ between the two");
}

void BM_Versus_CopyPlane8uMovbeKeptLookup_PerCallLookup(benchmark::State& state) {
  state.SetLabel("level 3, 64 x 2049 bytes");
  KeptBeside(state, vexa_own_CopyPlane8u_movbe);
}
BENCHMARK(BM_Versus_CopyPlane8uMovbeKeptLookup_PerCallLookup)
    ->Args({0, 64, 2049})
    ->Args({1, 64, 2049})
    ->UseManualTime();

void BM_Versus_CopyPlane8uSse41KeptLookup_PerCallLookup(benchmark::State& state) {
  state.SetLabel("level 4, 1024 x 1024 bytes");
  KeptBeside(state, vexa_own_CopyPlane8u_sse41);
}
BENCHMARK(BM_Versus_CopyPlane8uSse41KeptLookup_PerCallLookup)
    ->Args({0, 1024, 1024})
    ->Args({1, 1024, 1024})
    ->UseManualTime();

}  // namespace
