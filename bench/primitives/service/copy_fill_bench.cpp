// The service copy's copies and fills beside memcpy and memset of the same bytes, at the machine's
// level and at the generic level (Versus: both medians and ours / peer).
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench/primitives/service/bench_support.h"
#include "bench/primitives/versus.h"
#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/vexa.h"

namespace {

using namespace vexa::service;
using namespace primitives_bench;
using service_bench::EnterLevel;
using service_bench::FrameSizes;

decltype(&vexaiSet_32f_C1R_generic) const kSet32f[vexaLevelCount] = {
    vexaiSet_32f_C1R_generic, vexaiSet_32f_C1R_sse2, vexaiSet_32f_C1R_ssse3, vexaiSet_32f_C1R_movbe,
    vexaiSet_32f_C1R_sse41,   vexaiSet_32f_C1R_avx,  vexaiSet_32f_C1R_avx2};
decltype(&vexasCopy_32f_generic) const kCopyVector[vexaLevelCount] = {
    vexasCopy_32f_generic, vexasCopy_32f_sse2, vexasCopy_32f_ssse3, vexasCopy_32f_movbe,
    vexasCopy_32f_sse41,   vexasCopy_32f_avx,  vexasCopy_32f_avx2};

int32_t Level() { return vexa_own_cpuIndex.load(); }

// A packed region of floats (a UV map's rows) against memcpy of its bytes.
void BM_Versus_Copy32f_memcpy(benchmark::State& state) {
  EnterLevel(state);
  const Frame f(state);
  const size_t n = 4 * f.pixels();
  const int sets = FrameSets(f.cold, 2 * n);
  Frames s(n, 1, sets), d(n, 2, sets);
  Versus(
      state, sets,
      [&](int i) {
        vexaiCopy_32f_C1R(reinterpret_cast<const float*>(s.ours(i)), 4 * f.w,
                          reinterpret_cast<float*>(d.ours(i)), 4 * f.w, {f.w, f.h});
      },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_Copy32f_memcpy)->Apply(FrameSizes);

// One run of w x h floats through the vector copy against memcpy.
void BM_Versus_VectorCopy32f_memcpy(benchmark::State& state) {
  EnterLevel(state);
  const Frame f(state);
  const size_t n = 4 * f.pixels();
  const int sets = FrameSets(f.cold, 2 * n);
  Frames s(n, 3, sets), d(n, 4, sets);
  const auto copy = kCopyVector[Level()];
  Versus(
      state, sets,
      [&](int i) {
        copy(reinterpret_cast<const float*>(s.ours(i)), reinterpret_cast<float*>(d.ours(i)),
             static_cast<int32_t>(f.pixels()));
      },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_VectorCopy32f_memcpy)->Apply(FrameSizes);

// The fills of 1, 3 and 4-byte pixels and of floats against memset of the same bytes.
template <int kPixelBytes, bool kFloat>
void BM_Versus_Fill_memset(benchmark::State& state) {
  EnterLevel(state);
  const Frame f(state);
  const size_t n = kPixelBytes * f.pixels();
  const int sets = FrameSets(f.cold, n);
  Frames d(n, 5, sets);
  const uint8_t value[4] = {0x80, 0x80, 0x80, 0xFF};
  const int32_t step = kPixelBytes * f.w;
  const auto set32f = kSet32f[Level()];
  Versus(
      state, sets,
      [&](int i) {
        if constexpr (kFloat)
          set32f(-1.0f, reinterpret_cast<float*>(d.ours(i)), step, {f.w, f.h});
        else if constexpr (kPixelBytes == 1)
          vexaiSet_8u_C1R(value[0], d.ours(i), step, {f.w, f.h});
        else if constexpr (kPixelBytes == 3)
          vexaiSet_8u_C3R(value, d.ours(i), step, {f.w, f.h});
        else
          vexaiSet_8u_C4R(value, d.ours(i), step, {f.w, f.h});
      },
      [&](int i) { std::memset(d.peer(i), 0x80, n); });
}
BENCHMARK_TEMPLATE(BM_Versus_Fill_memset, 1, false)
    ->Name("BM_Versus_Set8uC1_memset")
    ->Apply(FrameSizes);
BENCHMARK_TEMPLATE(BM_Versus_Fill_memset, 3, false)
    ->Name("BM_Versus_Set8uC3_memset")
    ->Apply(FrameSizes);
BENCHMARK_TEMPLATE(BM_Versus_Fill_memset, 4, false)
    ->Name("BM_Versus_Set8uC4_memset")
    ->Apply(FrameSizes);
BENCHMARK_TEMPLATE(BM_Versus_Fill_memset, 4, true)
    ->Name("BM_Versus_Set32f_memset")
    ->Apply(FrameSizes);

}  // namespace
