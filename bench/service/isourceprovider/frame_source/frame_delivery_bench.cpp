// A 640 x 480 Gray8 infrared frame from the camera to the manager: the source's grab loop turns
// flat out over a camera that always has an image (a new video frame, the camera's rows copied
// in, the perception frame copied from it, stamped and published); the rate counts the frames it
// published. Beside it a memcpy of the frame's bytes: compare the two bytes_per_second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/winrt/manager_service.h"
#include "service/isourceprovider/tessaview_source.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight;

void BM_FrameMemcpy(benchmark::State& state) {
  std::vector<uint8_t> from(kBytes, 7);
  std::vector<uint8_t> to(kBytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_FrameMemcpy);

// Always has an image: the rows of one prepared frame.
class ReadyCamera final : public TessaviewCam::SourceCamera {
 public:
  ReadyCamera() : image_(kBytes) {
    for (size_t i = 0; i < kBytes; ++i) image_[i] = static_cast<uint8_t>(i * 31);
  }
  bool QueryStreamProfile(std::u16string_view, int index, int32_t* format, int* width, int* height,
                          int* rate) override {
    if (index != 0) return false;
    *format = 62;
    *width = kWidth;
    *height = kHeight;
    *rate = 60;
    return true;
  }
  bool StartStream(std::u16string_view, const TessaviewCam::SourceProfile&, bool* c) override {
    *c = false;
    return true;
  }
  void StopStream(std::u16string_view) override {}
  TessaviewCam::_ISOURCE_STATUS ReadImage(std::u16string_view, uint8_t* buffer, uint32_t capacity,
                                          int height, int width, int stride,
                                          int64_t* stamp) override {
    if (width != kWidth || height != kHeight || stride < width ||
        static_cast<size_t>(height - 1) * stride + width > capacity) {
      return TessaviewCam::ISOURCE_STATUS_SIZE_MISMATCH;
    }
    // As the wrapper's copy primitive: packed rows go as one block.
    if (stride == width) {
      std::memcpy(buffer, image_.data(), kBytes);
    } else {
      for (int y = 0; y < height; ++y) {
        std::memcpy(buffer + static_cast<size_t>(y) * stride, image_.data() + y * kWidth, kWidth);
      }
    }
    *stamp = (stamp_ += 166667);
    return TessaviewCam::ISOURCE_STATUS_OK;
  }
  bool SetFaceMode(bool) override { return true; }
  void RegisterStreamCallbacks(std::u16string_view, const TessaviewCam::SourceCallbacks*) override {
  }
  bool QueryStreamCalibration(std::u16string_view, QVRCalibration::StreamCalibration*,
                              QVRCalibration::StreamTransform*) override {
    return false;
  }
  bool WithDevice(const std::function<void(QVRCapture::Device&)>&) override { return false; }
  QVRSession::ImplVersion ImplementationVersion() override { return {2, 3}; }

 private:
  std::vector<uint8_t> image_;
  int64_t stamp_ = 0;
};

// Counts published frames and lets them go at once.
class CountingManager final : public platform::winrt::PerceptionManagerBackend {
  using Manager = Windows::Devices::Perception::Provider::IPerceptionFrameProviderManager;
  using Provider = Windows::Devices::Perception::Provider::IPerceptionFrameProvider;
  using Info = Windows::Devices::Perception::Provider::IPerceptionFrameProviderInfo;
  using Face = Windows::Devices::Perception::Provider::IPerceptionFaceAuthenticationGroup;
  using Correlation = Windows::Devices::Perception::Provider::IPerceptionCorrelationGroup;

 public:
  HRESULT RegisterFrameProviderInfo(Manager*, Info*) override { return S_OK; }
  HRESULT UnregisterFrameProviderInfo(Manager*, Info*) override { return S_OK; }
  HRESULT RegisterFaceAuthenticationGroup(Manager*, Face*) override { return S_OK; }
  HRESULT UnregisterFaceAuthenticationGroup(Manager*, Face*) override { return S_OK; }
  HRESULT RegisterCorrelationGroup(Manager*, Correlation*) override { return S_OK; }
  HRESULT UnregisterCorrelationGroup(Manager*, Correlation*) override { return S_OK; }
  HRESULT UpdateAvailabilityForProvider(Provider*, boolean) override { return S_OK; }
  HRESULT PublishFrameForProvider(
      Provider*, Windows::Devices::Perception::Provider::IPerceptionFrame*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes the waiter only once its batch is complete: a wake per frame would be the
    // benchmark's cost on the loop's thread, not the source's.
    if (++published_ >= wanted_) cv_.notify_all();
    return S_OK;
  }
  // Waits at most 5 s until `count` frames past `seen` were published.
  bool WaitPast(uint64_t seen, uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = seen + count;
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return published_ >= wanted_; });
  }
  uint64_t Published() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t published_ = 0;
  uint64_t wanted_ = 1;
};

// Frames the benchmark waits for at a time.
constexpr uint64_t kBatch = 16;

void BM_DeliveredFrame(benchmark::State& state) {
  CountingManager manager;
  platform::winrt::SetPerceptionManagerBackend(&manager);
  ReadyCamera camera;
  uint64_t frames = 0;
  {
    auto source = platform::winrt::Make<TessaviewCam::TessaviewSource>(u"Infrared");
    source->Initialize(camera, true);
    source->Start();
    // The loop does not wait for the benchmark: count the frames it published meanwhile.
    uint64_t seen = manager.Published();
    const uint64_t first = seen;
    for (auto _ : state) {
      if (!manager.WaitPast(seen, kBatch)) {
        state.SkipWithError("no frame within 5 s");
        break;
      }
      seen = manager.Published();
    }
    frames = seen - first;
    source->Stop();
    source->UnInitialize();
    source->Close();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (source->LiveLoops() != 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::yield();
    }
  }
  platform::winrt::SetPerceptionManagerBackend(nullptr);
  // Per frame, comparable with the memcpy's rate.
  state.SetItemsProcessed(static_cast<int64_t>(frames));
  state.SetBytesProcessed(static_cast<int64_t>(frames * kBytes));
}
BENCHMARK(BM_DeliveredFrame)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
