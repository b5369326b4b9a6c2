// The row copy and row fill kernels beside memcpy and memset of the same bytes (Versus: both
// medians and ours / peer), warm and cold, at 640x480 and 1920x1080 bytes as one packed run: the
// copy at the machine's level, the fills at the highest level that has them (5), with the
// non-temporal flag clear and set. A lifted row copy and byte fill (the same schemes with 32-byte
// moves and stores, as the avx levels' 16-byte rule forbids) show what that rule costs.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/provider/image_kernels/row_copy.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace {

using namespace vexa::provider;
using namespace primitives_bench;

using RowFn = void (*)(const uint8_t*, uint8_t*, uint32_t, int32_t);
const RowFn kCopyRow[8] = {nullptr,
                           vexa_own_CopyRow8u_sse3,
                           vexa_own_CopyRow8u_ssse3,
                           vexa_own_CopyRow8u_movbe,
                           vexa_own_CopyRow8u_sse41,
                           vexa_own_CopyRow8u_avx,
                           vexa_own_CopyRow8u_avx2,
                           vexa_own_CopyRow8u_avx512};

// Arguments: cold (0 warm), width, height, non-temporal flag.
void Frames640And1080(benchmark::internal::Benchmark* b) {
  for (int64_t cold : {0, 1})
    for (auto wh : {std::pair<int64_t, int64_t>{640, 480}, {1920, 1080}})
      for (int64_t nt : {0, 1}) b->Args({cold, wh.first, wh.second, nt});
  b->UseManualTime();
}

int Level(benchmark::State& state) {
  const int level = testing::NativeLevel();
  state.SetLabel("level " + std::to_string(level));
  return level;
}

// The row copy's scheme with 32-byte moves: one unaligned head, aligned 64-byte blocks of two
// 32-byte stores, the 8-byte pieces after.
__attribute__((target("avx2"))) void CopyRowLifted(const uint8_t* s, uint8_t* d, uint32_t len,
                                                   int32_t nt) {
  if (len >= 64) {
    const uint32_t k = 32 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d) & 31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
    s += k;
    d += k;
    len -= k;
    for (; len >= 64; len -= 64, s += 64, d += 64) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
      if (nt) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), b);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(d), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32), b);
      }
    }
    if (nt) _mm_sfence();
  }
  for (; len >= 8; len -= 8, s += 8, d += 8) std::memcpy(d, s, 8);
  for (; len > 0; --len) *d++ = *s++;
  _mm256_zeroupper();
}

void CopyBeside(benchmark::State& state, RowFn ours) {
  const Frame f(state);
  const size_t n = f.pixels();
  const int32_t nt = static_cast<int32_t>(state.range(3));
  const int sets = FrameSets(f.cold, 2 * n);
  Frames s(n, 1, sets), d(n, 2, sets);
  Versus(
      state, sets, [&](int i) { ours(s.ours(i), d.ours(i), static_cast<uint32_t>(n), nt); },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), n); });
  if (std::memcmp(d.ours(0), d.peer(0), n) != 0) state.SkipWithError("bytes differ from memcpy");
}

void BM_Versus_CopyRow8u_memcpy(benchmark::State& state) {
  CopyBeside(state, kCopyRow[Level(state)]);
}
BENCHMARK(BM_Versus_CopyRow8u_memcpy)->Apply(Frames640And1080);

void BM_Versus_CopyRow8uLifted32_memcpy(benchmark::State& state) {
  state.SetLabel("32-byte moves");
  CopyBeside(state, CopyRowLifted);
}
BENCHMARK(BM_Versus_CopyRow8uLifted32_memcpy)->Apply(Frames640And1080);

void FillBeside(benchmark::State& state, RowFn fill) {
  state.SetLabel("level 5");
  const Frame f(state);
  const size_t n = f.pixels();
  const int32_t nt = static_cast<int32_t>(state.range(3));
  const int sets = FrameSets(f.cold, n);
  Frames d(n, 3, sets);
  alignas(16) uint8_t pattern[32];
  std::memset(pattern, 0x5C, sizeof pattern);
  Versus(
      state, sets, [&](int i) { fill(pattern, d.ours(i), static_cast<uint32_t>(n), nt); },
      [&](int i) { std::memset(d.peer(i), 0x5C, n); });
  if (std::memcmp(d.ours(0), d.peer(0), n) != 0) state.SkipWithError("bytes differ from memset");
}

void BM_Versus_SetRow8u_memset(benchmark::State& state) {
  FillBeside(state, vexa_own_SetRow8u_avx);
}
BENCHMARK(BM_Versus_SetRow8u_memset)->Apply(Frames640And1080);

void BM_Versus_SetRowPattern_memset(benchmark::State& state) {
  FillBeside(state, vexa_own_SetRowPattern_avx);
}
BENCHMARK(BM_Versus_SetRowPattern_memset)->Apply(Frames640And1080);

// The byte fill's scheme with 32-byte stores: one unaligned head, aligned 64-byte blocks of two
// 32-byte stores, then single bytes.
__attribute__((target("avx2"))) void SetRowLifted(const uint8_t* pattern, uint8_t* d, uint32_t len,
                                                  int32_t nt) {
  const __m256i v =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
  if (len >= 64) {
    const uint32_t k = 32 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d) & 31);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    d += k;
    len -= k;
    for (; len >= 64; len -= 64, d += 64) {
      if (nt) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), v);
      } else {
        _mm256_store_si256(reinterpret_cast<__m256i*>(d), v);
        _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32), v);
      }
    }
    if (nt) _mm_sfence();
  }
  for (; len > 0; --len) *d++ = pattern[0];
  _mm256_zeroupper();
}

void BM_Versus_SetRow8uLifted32_memset(benchmark::State& state) {
  FillBeside(state, SetRowLifted);
  state.SetLabel("32-byte stores");
}
BENCHMARK(BM_Versus_SetRow8uLifted32_memset)->Apply(Frames640And1080);

}  // namespace
