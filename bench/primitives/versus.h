// What both copies' primitive benchmarks share: random 64-byte-aligned buffers, the frame size
// of a benchmark's arguments, and Versus, which runs our call and a peer's alternately (the order
// swapped every iteration) and reports both medians in microseconds and their ratio (ours / peer;
// below 1 is faster), the comparison to trust on a shared machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace primitives_bench {

struct Freer {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freer>;

inline Buffer Alloc(size_t bytes, uint32_t seed) {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  std::mt19937 rng(seed);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(rng());
  return Buffer(p);
}

// Arguments 1 and 2: width and height.
struct Frame {
  int w, h;
  explicit Frame(benchmark::State& s)
      : w(static_cast<int>(s.range(1))), h(static_cast<int>(s.range(2))) {}
  size_t pixels() const { return static_cast<size_t>(w) * h; }
};

inline double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline void Versus(benchmark::State& state, const std::function<void()>& ours,
                   const std::function<void()>& peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> a, b;
  ours();  // first touch of the buffers outside the measurement
  peer();
  bool oursFirst = true;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      auto start = Clock::now();
      if (runOurs)
        ours();
      else
        peer();
      benchmark::ClobberMemory();
      t[runOurs ? 0 : 1] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    oursFirst = !oursFirst;
    state.SetIterationTime((t[0] + t[1]) * 1e-6);
  }
  const double mo = Median(a), mp = Median(b);
  state.counters["ours_us"] = mo;
  state.counters["peer_us"] = mp;
  state.counters["ratio"] = mo / mp;
}

}  // namespace primitives_bench
