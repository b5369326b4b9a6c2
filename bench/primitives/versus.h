// What both copies' primitive benchmarks share: random 64-byte-aligned buffers, the frame size
// of a benchmark's arguments, and Versus, which runs our call and a peer's alternately (the order
// swapped every iteration) and reports both medians in microseconds and their ratio (ours / peer;
// below 1 is faster), the comparison to trust on a shared machine.
//
// Each side works on buffers of its own (Frames), so what one side's stores do to the cache (a
// non-temporal store evicts its destination) never lands on the other. Warm runs one frame per
// side, so both find their data in the cache the way a repeated call does; cold cycles through
// enough frames per side that one side's frames alone exceed the last-level cache, so both read
// and write memory the way a stream of camera frames does.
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

#include <unistd.h>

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

// Arguments 1 and 2: width and height; argument 0 of a side-by-side benchmark: cold (1) or warm.
struct Frame {
  int w, h;
  bool cold;
  explicit Frame(benchmark::State& s)
      : w(static_cast<int>(s.range(1))), h(static_cast<int>(s.range(2))), cold(s.range(0) == 1) {}
  size_t pixels() const { return static_cast<size_t>(w) * h; }
};

// Frames per side: one warm; cold, enough that one side's frames of bytesPerFrame (all its
// buffers together) exceed the last-level cache.
inline int FrameSets(bool cold, size_t bytesPerFrame) {
  if (!cold) return 1;
  long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
  if (llc <= 0) llc = 32L << 20;
  const size_t frames = static_cast<size_t>(llc) / std::max<size_t>(bytesPerFrame, 1) + 2;
  return static_cast<int>(std::max<size_t>(frames, 3));
}

// One buffer of a benchmark, for each side and each of `sets` frames, all with the same contents.
class Frames {
 public:
  Frames(size_t bytes, uint32_t seed, int sets) {
    Buffer first = primitives_bench::Alloc(bytes, seed);
    for (int side = 0; side < 2; ++side)
      for (int i = 0; i < sets; ++i) {
        if (side == 0 && i == 0) continue;
        Buffer b(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        std::copy_n(first.get(), bytes, b.get());
        buffers_[side].push_back(std::move(b));
      }
    buffers_[0].insert(buffers_[0].begin(), std::move(first));
  }
  uint8_t* ours(int i) const { return buffers_[0][i].get(); }
  uint8_t* peer(int i) const { return buffers_[1][i].get(); }

 private:
  std::vector<Buffer> buffers_[2];
};

// Arguments: cold (1) or warm (0), width, height: 640x480 and 1920x1080, each warm and cold.
inline void WarmAndColdFrames(benchmark::internal::Benchmark* b) {
  for (int cold : {0, 1}) b->Args({cold, 640, 480})->Args({cold, 1920, 1080});
  b->UseManualTime();
}

inline double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs ours(i) and peer(i) with frame i = 0 .. sets - 1 cycled, one frame each per iteration.
inline void Versus(benchmark::State& state, int sets, const std::function<void(int)>& ours,
                   const std::function<void(int)>& peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> a, b;
  for (int i = 0; i < sets; ++i) {  // first touch of the buffers outside the measurement
    ours(i);
    peer(i);
  }
  bool oursFirst = true;
  int frame = 0;
  for (auto _ : state) {
    double t[2];
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      auto start = Clock::now();
      if (runOurs)
        ours(frame);
      else
        peer(frame);
      benchmark::ClobberMemory();
      t[runOurs ? 0 : 1] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    oursFirst = !oursFirst;
    frame = (frame + 1) % sets;
    state.SetIterationTime((t[0] + t[1]) * 1e-6);
  }
  const double mo = Median(a), mp = Median(b);
  state.counters["ours_us"] = mo;
  state.counters["peer_us"] = mp;
  state.counters["ratio"] = mo / mp;
  state.counters["frames_per_side"] = sets;
}

}  // namespace primitives_bench
