// A colour frame from the service's pool to an application's sample: the module's frame callback
// (the pool mapped, the frame checked, copied into the pending read's image, its sync point
// signalled) per client, with one and two clients reading, beside a memcpy of the frame's bytes,
// 640 x 480 and 1920 x 1080 YUY2, in an empty system root and in one where another process holds
// 30 named objects (as a running service's root does). The counters give the latency from the
// callback's start to the signalled sync point of the last client (median and 99th percentile,
// in microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/objects_held_elsewhere.h"
#include "bench/service/own_system_root.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/service/fake_capture_device.h"

namespace {

size_t FrameBytes(const benchmark::State& state) {
  return static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 2;
}

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(FrameBytes(state), 7);
  std::vector<uint8_t> to(FrameBytes(state));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * from.size()));
}
BENCHMARK(BM_FrameMemcpy)->Args({640, 480})->Args({1920, 1080});

class NoProjection final : public zanto::Camera {
 public:
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
};

// The system root of the benchmarks: the process's own, empty; or one where another process holds
// 30 named objects.
const std::string& Root(bool full) {
  static const std::string empty =
      std::getenv("TESSAVIEW_ROOT") ? std::getenv("TESSAVIEW_ROOT") : "";
  static const std::string held = benchsupport::RootHeldElsewhere(30);
  return full ? held : empty;
}

// Arguments: width, height, clients, other named objects in the root (0 or 30).
void BM_ModuleHandoff(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  const auto clients = static_cast<int>(state.range(2));
  const bool full = state.range(3) != 0;
  if (Root(full).empty()) {
    state.SkipWithError("no system root holding 30 objects");
    return;
  }
  ::setenv("TESSAVIEW_ROOT", Root(full).c_str(), 1);
  QVRSession* session = nullptr;
  QVRSession_Create(&session);
  QVRSession::ImplDesc templ{};
  templ.group = 0x80000000u;
  templ.subgroup = 0x40000000u;
  void* instance = nullptr;
  session->CreateImpl(&templ, 0, QVRSchedulerService::CUID, &instance);
  auto* scheduler = static_cast<QVRSchedulerService*>(instance);
  const std::shared_ptr<nox::ICamera> camera = std::make_shared<NoProjection>();
  const nox::ProfileInfo colour(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30,
                                width, height);
  auto fake = std::make_shared<tstest::FakeCaptureDevice>();
  fake->SetProfiles(false, {colour});
  QVRCapture::Device::StreamProfileSet set{};
  set.profiles[0].imageInfo = {width, height, colour.format, 0};
  set.profiles[0].frameRate.min = set.profiles[0].frameRate.max = 30;
  std::vector<nox::Device*> devices;
  for (int i = 0; i < clients; ++i) {
    devices.push_back(new nox::Device(camera, fake, *session, *scheduler, 0));
    devices.back()->SetStreamProfileSet(&set);
  }
  CJvBufferPoolQvrEx pool;
  const ULONG size = nox::kFrameHeaderSize + static_cast<ULONG>(FrameBytes(state));
  pool.Initialize(size, 2, TRUE);
  CJvBufferQvr* buffer = pool.GetFreeBuffer();
  std::memset(buffer->HandToCamera(), 9, FrameBytes(state));
  _JvSampleMetaData meta{};
  meta.bufId = buffer->Index();
  meta.ctxId = buffer->ContextId();
  meta.streamTypeScope = QVRCapture::STREAM_TYPE_COLOR;
  tstest::FakeCaptureDevice::FillPlanes(
      {{1, QVRCapture::STREAM_TYPE_COLOR, colour.format, width, height, width * 2, 0}},
      &meta.planes);

  struct Read {
    QVRCapture::Sample sample{};
    QVRSyncPoint* sp = nullptr;
  };
  std::vector<Read> reads(static_cast<size_t>(clients));
  std::vector<double> latencies;
  bool failed = false;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < clients; ++i) {
      reads[i] = {};
      devices[i]->ReadStreamsAsync(QVRCapture::STREAM_TYPE_COLOR, &reads[i].sample, &reads[i].sp);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (nox::Device* device : devices) device->OnBufferAvailable(buffer, &meta);
    const auto signalled = std::chrono::steady_clock::now();
    state.PauseTiming();
    latencies.push_back(std::chrono::duration<double, std::micro>(signalled - start).count());
    for (Read& read : reads) {
      if (!read.sp || read.sp->Synchronize(0) != 0) failed = true;
      if (read.sp) read.sp->Release();
      for (QVRImage* image : read.sample.images) {
        if (image) image->Release();
      }
    }
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("a read was not completed by its frame");
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["latency_median_us"] = latencies[latencies.size() / 2];
    state.counters["latency_p99_us"] = latencies[latencies.size() * 99 / 100];
  }
  state.counters["per_client_ns"] = benchmark::Counter(
      static_cast<double>(clients),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FrameBytes(state) * clients));
  VariantClear(&meta.planes);
  buffer->UnLock();
  for (nox::Device* device : devices) device->Release();
  scheduler->Release();
  session->Release();
  state.SetLabel(full ? "30 other objects" : "no other object");
  ::setenv("TESSAVIEW_ROOT", Root(false).c_str(), 1);
}
BENCHMARK(BM_ModuleHandoff)
    ->ArgsProduct({{640}, {480}, {1, 2}, {0, 30}})
    ->ArgsProduct({{1920}, {1080}, {1, 2}, {0, 30}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
