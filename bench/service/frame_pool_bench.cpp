// The service side of one frame's buffer: GetFreeBuffer and the camera's UnLock on a shared pool
// set of 640x480x2 frames, beside a memcpy of one such frame (warm: the same two buffers every
// time). Handing a buffer out and back stands in the frame path of every frame and must cost
// next to nothing against touching the frame once.
//
// BM_Versus_FramePoolCycle runs batches of both alternately (the order swapped every iteration)
// and reports each side's median nanoseconds per operation and their ratio (ours / peer); the
// ratio must stay at most 0.02:
//   bench_service_frame_pool --benchmark_repetitions=8 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win32/paths.h"
#include "core/logging/log_utils.h"
#include "service/libnox/frame_buffer_pool.h"
#include "bench/service/own_system_root.h"

namespace {

// Named sections live in the system root: a run without one gets a fresh root of its own.
constexpr size_t kFrameBytes = 640 * 480 * 2;
constexpr int kCycleBatch = 1000;
constexpr int kCopyBatch = 4;

template <class F>
double NanosPerCall(int batch, F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < batch; ++i) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / batch;
}

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Versus_FramePoolCycle(benchmark::State& state) {
  // The usual state: the logger at INFO, so the scope traces cost their level checks only.
  tssdk::LoggerDebugView info(qvrlog::kInfo);
  QVRLoggingService* previous = tssdk::g_logUtil.logger;
  tssdk::g_logUtil.logger = &info;
  CJvBufferPoolQvrEx set;
  if (FAILED(set.Initialize(kFrameBytes + nox::kFrameHeaderSize, 4, TRUE))) {
    tssdk::g_logUtil.logger = previous;
    state.SkipWithError("no pool");
    return;
  }
  std::vector<unsigned char> source(kFrameBytes, 0x3C), target(kFrameBytes);
  auto cycle = [&] {
    CJvBufferQvr* buffer = set.GetFreeBuffer();
    benchmark::DoNotOptimize(buffer);
    buffer->UnLock();
  };
  auto copy = [&] {
    std::memcpy(target.data(), source.data(), kFrameBytes);
    benchmark::ClobberMemory();
  };
  copy();
  std::vector<double> ours, peer;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      ours.push_back(NanosPerCall(kCycleBatch, cycle));
      peer.push_back(NanosPerCall(kCopyBatch, copy));
    } else {
      peer.push_back(NanosPerCall(kCopyBatch, copy));
      ours.push_back(NanosPerCall(kCycleBatch, cycle));
    }
    oursFirst = !oursFirst;
  }
  tssdk::g_logUtil.logger = previous;
  const double o = Median(ours), p = Median(peer);
  state.counters["ours_ns"] = o;
  state.counters["peer_ns"] = p;
  state.counters["ratio"] = p > 0 ? o / p : 0;
}
BENCHMARK(BM_Versus_FramePoolCycle);

}  // namespace

BENCHMARK_MAIN();
