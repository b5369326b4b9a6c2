// The service copy's QR primitives at the machine's level (ours) beside the generic level (peer),
// in the Versus form: both run alternately in each iteration and the counters give both medians
// and their ratio (ours / peer; below 1 is faster). Shapes: the projection's distortion fit
// (512 x 5, one vector) with unit and spread strides, a square system of the unrolled sizes and a
// larger general one.
//   primitives_service_qr_bench --benchmark_min_time=0.05s
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench/primitives/versus.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace s = vexa::service;

namespace {

using primitives_bench::Versus;

// Arguments: width, height, element spread (1: unit strides), vector count.
struct Shape {
  int32_t w, h, spread, count;
  explicit Shape(const benchmark::State& st)
      : w(static_cast<int32_t>(st.range(0))),
        h(static_cast<int32_t>(st.range(1))),
        spread(static_cast<int32_t>(st.range(2))),
        count(static_cast<int32_t>(st.range(3))) {}
  int32_t s2() const { return 8 * spread; }
  int32_t s1() const { return w * s2(); }
  size_t elements() const { return static_cast<size_t>(h) * w * spread; }
};

std::vector<double> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Runs `call` at the machine's level for ours and at level 0 for the peer.
template <class Call>
void AtBothLevels(benchmark::State& state, Call call) {
  const int32_t native = s::testing::NativeLevel();
  if (!s::testing::ForceLevel(native)) {
    state.SkipWithError("cannot force the machine's level");
    return;
  }
  state.SetLabel("level " + std::to_string(native) + " vs 0");
  Versus(
      state, 1,
      [&](int) {
        s::vexa_own_cpuIndex.store(native, std::memory_order_relaxed);
        call(0);
      },
      [&](int) {
        s::vexa_own_cpuIndex.store(s::vexaLevelGeneric, std::memory_order_relaxed);
        call(1);
      });
  s::vexa_own_cpuIndex.store(s::vexaLevelGeneric);
}

void BM_Versus_QRDecomp(benchmark::State& state) {
  const Shape sh(state);
  const std::vector<double> a = Random(sh.elements(), 1);
  std::vector<double> dst[2] = {std::vector<double>(sh.elements()),
                                std::vector<double>(sh.elements())};
  std::vector<double> buffer[2] = {std::vector<double>(sh.h), std::vector<double>(sh.h)};
  AtBothLevels(state, [&](int side) {
    benchmark::DoNotOptimize(s::vexamQRDecomp_m_64f(a.data(), sh.s1(), sh.s2(), buffer[side].data(),
                                                    dst[side].data(), sh.s1(), sh.s2(), sh.w,
                                                    sh.h));
  });
}

void BM_Versus_QRBackSubst(benchmark::State& state) {
  const Shape sh(state);
  std::vector<double> a = Random(sh.elements(), 2), scratch(sh.h);
  for (int32_t i = 0; i < sh.w; ++i) a[(static_cast<size_t>(i) * sh.w + i) * sh.spread] += 3;
  std::vector<double> factored(sh.elements());
  s::vexamQRDecomp_m_64f(a.data(), sh.s1(), sh.s2(), scratch.data(), factored.data(), sh.s1(),
                         sh.s2(), sh.w, sh.h);
  const std::vector<double> b = Random(static_cast<size_t>(sh.count) * sh.h * sh.spread, 3);
  const size_t xs = static_cast<size_t>(sh.count) * sh.w * sh.spread;
  std::vector<double> x[2] = {std::vector<double>(xs), std::vector<double>(xs)};
  std::vector<double> buffer[2] = {std::vector<double>(sh.h), std::vector<double>(sh.h)};
  AtBothLevels(state, [&](int side) {
    benchmark::DoNotOptimize(s::vexamQRBackSubst_mva_64f(
        factored.data(), sh.s1(), sh.s2(), buffer[side].data(), b.data(), sh.h * sh.s2(), sh.s2(),
        x[side].data(), sh.w * sh.s2(), sh.s2(), sh.w, sh.h, sh.count));
  });
}

void Shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "spread", "count"});
  b->Args({5, 512, 1, 1});  // the distortion fit
  b->Args({5, 512, 2, 1});  // the same through the general kernel
  b->Args({6, 6, 1, 8});    // an unrolled square size
  b->Args({16, 64, 1, 4});  // a larger system
  b->UseManualTime();
}

BENCHMARK(BM_Versus_QRDecomp)->Apply(Shapes);
BENCHMARK(BM_Versus_QRBackSubst)->Apply(Shapes);

}  // namespace
