// A scope trace with the verbose level off (the usual state: the module's logger at INFO, here
// the debugger-output logger at INFO) beside a call of an empty out-of-line function. The trace
// stands in per-frame paths, so it must cost about a call.
//
// BM_Versus_ScopeLogOff runs batches of both alternately (the order swapped every iteration)
// and reports each side's median nanoseconds per scope and their ratio (ours / peer); the
// ratio must stay at most 10:
//   bench_service_scope_log --benchmark_repetitions=8 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"
#include "bench/service/own_system_root.h"

namespace {

__attribute__((noinline)) void EmptyPeer() { asm volatile(""); }

__attribute__((noinline)) void Traced() {
  nox::ScopeLog scope(
      "void zanto::CameraWrapperStream::ImageCallback(Zanto::TZANTOStreamWrapper *)");
  asm volatile("");
}

constexpr int kBatch = 1000;

template <class F>
double NanosPerCall(F f) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / kBatch;
}

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_Versus_ScopeLogOff(benchmark::State& state) {
  tssdk::LoggerDebugView info(qvrlog::kInfo);
  QVRLoggingService* previous = tssdk::g_logUtil.logger;
  tssdk::g_logUtil.logger = &info;
  std::vector<double> ours, peer;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      ours.push_back(NanosPerCall(Traced));
      peer.push_back(NanosPerCall(EmptyPeer));
    } else {
      peer.push_back(NanosPerCall(EmptyPeer));
      ours.push_back(NanosPerCall(Traced));
    }
    oursFirst = !oursFirst;
  }
  tssdk::g_logUtil.logger = previous;
  const double o = Median(ours), p = Median(peer);
  state.counters["ours_ns"] = o;
  state.counters["peer_ns"] = p;
  state.counters["ratio"] = p > 0 ? o / p : 0;
}
BENCHMARK(BM_Versus_ScopeLogOff);

}  // namespace

BENCHMARK_MAIN();
