// The plane copy kernel of the machine's level beside memcpy (Versus: both medians and ours /
// peer), warm and cold, at 640x480 and 1920x1080 bytes: packed planes (one run) and planes whose
// rows lie 64 bytes apart beyond their width (memcpy per row).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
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

void BM_Versus_CopyPlane8u_memcpy(benchmark::State& state) {
  const int level = testing::NativeLevel();
  state.SetLabel("level " + std::to_string(level));
  const Frame f(state);
  const int32_t step = f.w + static_cast<int32_t>(state.range(3));
  const size_t bytes = size_t(step) * f.h;
  const int sets = FrameSets(f.cold, 2 * bytes);
  Frames s(bytes, 1, sets), d(bytes, 2, sets);
  const PlaneFn ours = kPlane[level];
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
}
BENCHMARK(BM_Versus_CopyPlane8u_memcpy)->Apply(Frames640And1080);

}  // namespace
