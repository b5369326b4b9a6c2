// The service copy's aligned allocation beside the C library's aligned_alloc and free of the same
// bytes, at the machine's level and at the generic level (Versus: both medians and ours / peer).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/primitives/service/bench_support.h"
#include "bench/primitives/versus.h"
#include "primitives/service/vexa.h"

namespace {

using namespace vexa::service;
using namespace primitives_bench;

// Arguments: unused, width, height (doubles), level: a camera-sized image of doubles and a small
// matrix, allocated and released.
void BM_Versus_MallocFree64f_aligned_alloc(benchmark::State& state) {
  service_bench::EnterLevel(state);
  const int32_t w = static_cast<int32_t>(state.range(1)), h = static_cast<int32_t>(state.range(2));
  const size_t bytes = size_t((w * 8 + 63) / 64 * 64) * h;
  Versus(
      state, 1,
      [&](int) {
        int32_t step = 0;
        double* p = vexaiMalloc_64f_C1(w, h, &step);
        benchmark::DoNotOptimize(p);
        vexaiFree(p);
      },
      [&](int) {
        void* p = std::aligned_alloc(64, bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
      });
}
BENCHMARK(BM_Versus_MallocFree64f_aligned_alloc)
    ->Args({0, 4, 4, 1})
    ->Args({0, 640, 480, 1})
    ->Args({0, 4, 4, 0})
    ->Args({0, 640, 480, 0})
    ->UseManualTime();

}  // namespace
