// QueryTemperature through a device object (its interface, the two-call protocol over the
// module's control object, the caller's array from CoTaskMemAlloc and freed again) beside the
// module's two calls made directly, into a buffer of the count the first call gave (made and
// freed per query, as the count is only known then). The control object answers at once with a
// camera's three temperature records, so what is measured is the server's own share.
//
// BM_Versus_QueryTemperature runs batches of both alternately (the order swapped every
// iteration) and reports each side's median nanoseconds per query and their ratio
// (ours / peer); the ratio must stay at most 1.5:
//   bench_devlist_query_temperature --benchmark_repetitions=8
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "devlist/tsnox/device.h"
#include "platform/com/objbase.h"

namespace {

constexpr int32_t kRecords = 3;

class InstantControl final : public QVRAdvancedCameraControl {
 public:
  void Reserved() override {}
  void Release() override { delete this; }
  __attribute__((noinline)) int32_t QueryTemperature(ACCTemperatureRecord* buffer,
                                                     int32_t* count) override {
    if (buffer == nullptr || *count < kRecords) {
      *count = kRecords;
      return kAccBufferTooSmall;  // the answer to the count query
    }
    for (int32_t i = 0; i < kRecords; ++i) buffer[i] = ACCTemperatureRecord{{i, 40 + i, 1}};
    *count = kRecords;
    return 0;
  }

 private:
  ~InstantControl() = default;
};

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

void BM_Versus_QueryTemperature(benchmark::State& state) {
  auto* control = new InstantControl;
  TSDevice::AdvancedCameraControlDevice record;
  record.control =
      std::shared_ptr<QVRAdvancedCameraControl>(control, [](auto* c) { c->Release(); });
  ITSDevice* device = TSDevice::CreateDevice(record);
  IACCTemperature* temperature = nullptr;
  device->QueryInterface(platform::IidOf<IACCTemperature>(),
                         reinterpret_cast<void**>(&temperature));
  auto ours = [&] {
    int32_t count = 0;
    ACCTemperatureRecord* records = nullptr;
    if (temperature->QueryTemperature(&count, &records) != S_OK) return;
    benchmark::DoNotOptimize(records);
    CoTaskMemFree(records);
  };
  // The module's two calls as a caller of the module itself makes them: the count, then the
  // records into a buffer of that count.
  auto peer = [&] {
    int32_t count = 0;
    if (control->QueryTemperature(nullptr, &count) != kAccBufferTooSmall) return;
    std::vector<ACCTemperatureRecord> buffer(static_cast<size_t>(count));
    control->QueryTemperature(buffer.data(), &count);
    benchmark::DoNotOptimize(buffer.data());
  };
  std::vector<double> oursNs, peerNs;
  bool oursFirst = true;
  for (auto _ : state) {
    if (oursFirst) {
      oursNs.push_back(NanosPerCall(ours));
      peerNs.push_back(NanosPerCall(peer));
    } else {
      peerNs.push_back(NanosPerCall(peer));
      oursNs.push_back(NanosPerCall(ours));
    }
    oursFirst = !oursFirst;
  }
  temperature->Release();
  device->Release();
  const double o = Median(oursNs), p = Median(peerNs);
  state.counters["ours_ns"] = o;
  state.counters["peer_ns"] = p;
  state.counters["ratio"] = p > 0 ? o / p : 0;
}
BENCHMARK(BM_Versus_QueryTemperature);

}  // namespace

BENCHMARK_MAIN();
