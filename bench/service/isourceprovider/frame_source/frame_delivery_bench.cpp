// One 640 x 480 Gray8 infrared frame from the camera to the manager beside a memcpy of its
// bytes, in the Versus form's output (bench/primitives/versus.h): ours_us, peer_us and ratio
// (ours / memcpy, aimed at most 1.5: the turn copies the frame once, the camera's rows into the
// video frame). Our side is one whole turn of the source's grab loop over a camera that always
// has an image (a new video frame, the camera's rows copied in, the perception frame made from
// it, stamped and published, the frames released), timed by the loop's own thread from the
// moment the manager lets it go on to its next publish: the manager holds the loop in each
// publish until the benchmark lets one more frame go, so the two sides alternate and a side's
// time is its own, and the hand-over between the threads (spins, bounded by 5 s each, which a
// loaded or virtual machine can stretch to hundreds of microseconds) is in neither side.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "bench/primitives/versus.h"
#include "platform/winrt/manager_service.h"
#include "service/isourceprovider/tessaview_source.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight;
constexpr auto kBound = std::chrono::seconds(5);

// Spins until done() holds or 5 s have passed; false on the time-out. Past the first 100 us (a
// frame takes tens) it yields at each turn, so that a peer preempted on this core (a loaded
// machine) gets to run.
template <class Done>
bool SpinUntil(Done done) {
  const auto start = std::chrono::steady_clock::now();
  const auto yieldFrom = start + std::chrono::microseconds(100);
  const auto end = start + kBound;
  bool yielding = false;
  for (unsigned n = 0; !done(); ++n) {
    if (yielding) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
      continue;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if ((n & 63) == 63) yielding = std::chrono::steady_clock::now() > yieldFrom;
  }
  return true;
}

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

// Counts published frames and holds the loop in each publish until the benchmark lets the
// next frame go (or lets them all go, for the teardown).
class GatedManager final : public platform::winrt::PerceptionManagerBackend {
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
    const auto called = std::chrono::steady_clock::now();
    if (letGo_) turnUs_.store(std::chrono::duration<double, std::micro>(called - *letGo_).count());
    const uint64_t n = published_.fetch_add(1, std::memory_order_acq_rel) + 1;
    SpinUntil([&] {
      return allowed_.load(std::memory_order_acquire) > n ||
             released_.load(std::memory_order_acquire);
    });
    letGo_ = std::chrono::steady_clock::now();
    return S_OK;
  }

  // Lets one more frame go and waits until the loop has published it; false after 5 s.
  bool Next() {
    const uint64_t want = allowed_.fetch_add(1, std::memory_order_acq_rel) + 1;
    return SpinUntil([&] { return published_.load(std::memory_order_acquire) >= want; });
  }
  // Waits for the loop's first publish; false after 5 s.
  bool First() {
    return SpinUntil([&] { return published_.load(std::memory_order_acquire) >= 1; });
  }
  void ReleaseAll() { released_.store(true, std::memory_order_release); }
  // The loop's time from being let go to its next publish (valid once Next() returned true).
  double LastTurnUs() const { return turnUs_.load(); }

 private:
  std::optional<std::chrono::steady_clock::time_point> letGo_;  // the loop's thread only
  std::atomic<double> turnUs_{0};
  std::atomic<uint64_t> published_{0};
  std::atomic<uint64_t> allowed_{1};  // frames the loop may publish and move past
  std::atomic<bool> released_{false};
};

void BM_DeliveredFrameVersusMemcpy(benchmark::State& state) {
  GatedManager manager;
  platform::winrt::SetPerceptionManagerBackend(&manager);
  ReadyCamera camera;
  primitives_bench::Frames from(kBytes, 1, 1), to(kBytes, 2, 1);
  bool stalled = false;
  {
    auto source = platform::winrt::Make<TessaviewCam::TessaviewSource>(u"Infrared");
    source->Initialize(camera, true);
    source->Start();
    if (!manager.First()) {
      stalled = true;
    } else {
      // As Versus, with our side's time taken by the loop itself.
      std::vector<double> ours, peer;
      auto copy = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(to.peer(0), from.peer(0), kBytes);
        benchmark::DoNotOptimize(to.peer(0));
        benchmark::ClobberMemory();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count();
      };
      for (int warm = 0; warm < 2 && !stalled; ++warm) {
        copy();
        stalled = !manager.Next();
      }
      bool oursFirst = true;
      for (auto _ : state) {
        if (stalled) break;
        double p = 0;
        if (!oursFirst) p = copy();
        stalled = !manager.Next();
        if (oursFirst) p = copy();
        ours.push_back(manager.LastTurnUs());
        peer.push_back(p);
        oursFirst = !oursFirst;
        state.SetIterationTime((ours.back() + p) * 1e-6);
      }
      if (!ours.empty()) {
        const double mo = primitives_bench::Median(ours), mp = primitives_bench::Median(peer);
        state.counters["ours_us"] = mo;
        state.counters["peer_us"] = mp;
        state.counters["ratio"] = mo / mp;
        state.counters["frames_per_side"] = 1;
      }
    }
    manager.ReleaseAll();
    source->Stop();
    source->UnInitialize();
    source->Close();
    SpinUntil([&] { return source->LiveLoops() == 0; });
  }
  platform::winrt::SetPerceptionManagerBackend(nullptr);
  if (stalled) state.SkipWithError("no frame within 5 s");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  state.SetLabel("Gray8 640x480 warm");
}
BENCHMARK(BM_DeliveredFrameVersusMemcpy)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
