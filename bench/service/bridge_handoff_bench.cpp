// A colour frame's hand-off to the simulated virtual driver (the pipeline's delivery, the bridge's
// GET and DONE, the driver's copy) beside a bare Unix-socket transfer of the frame's bytes to
// another process, 640 x 480 and 1920 x 1080 YUY2.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/socket_ping_pong.h"
#include "bench/service/own_system_root.h"
#include "camsim/vcam.h"
#include "platform/com/objbase.h"
#include "service/com/jv_bridge.h"
#include "tests/service/fake_capture_device.h"

namespace {

// Measures the time of one PushFrame per iteration through a CJvBridgeU to a simulated driver in
// the same process, against a socket transfer of an equal byte count. Both sizes come from the
// benchmark arguments as width x height x 2, so 640 x 480 gives 614,400 bytes. The bridge run
// first needs two driver requests answered, the acquire and then the pin, before its timed loop
// may start.
size_t FrameBytes(const benchmark::State& state) {
  return static_cast<size_t>(state.range(0)) * static_cast<size_t>(state.range(1)) * 2;
}

void BM_BareSocketTransfer(benchmark::State& state) {
  benchsupport::SocketPingPong(state, FrameBytes(state), 1);
}
BENCHMARK(BM_BareSocketTransfer)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BridgeHandoff(benchmark::State& state) {
  const auto width = static_cast<int32_t>(state.range(0));
  const auto height = static_cast<int32_t>(state.range(1));
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto driver = std::make_shared<camsim::VirtualCameraDriver>();
  driver->Install();
  auto device = std::make_shared<tstest::FakeCaptureDevice>(
      nox::kFrameHeaderSize + static_cast<ULONG>(FrameBytes(state)) + 4096);
  const std::vector<tstest::FramePlane> planes = {
      {QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, width, height, 2, 9}};
  {
    // The inner block destroys the bridge while the device it refers to is still alive, and before
    // the driver is removed and COM is shut down.
    auto bridge = std::make_unique<CJvBridgeU>(*device, 4);
    driver->QueueAcquire(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 30);
    // One ten-second deadline covers both waits, so a slow acquire leaves less time for the pin.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (driver->Replies().empty() && std::chrono::steady_clock::now() < end) {
      device->PushFrame(planes);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    driver->QueuePinRequest(1, 3);
    while (driver->Replies().size() < 2 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (driver->Replies().size() < 2) {
      state.SkipWithError("the driver's pin did not run");
    } else {
      // Frames pushed during set-up may already be counted, so only the difference is compared:
      // 1000 iterations must add exactly 1000. Nothing waits after the last push, so a frame still
      // under way would count as lost.
      const uint64_t before = driver->FramesReceived();
      for (auto _ : state) device->PushFrame(planes);
      if (driver->FramesReceived() - before != static_cast<uint64_t>(state.iterations()))
        state.SkipWithError("a frame did not reach the driver");
    }
  }
  camsim::VirtualCameraDriver::Remove();
  CoUninitialize();
}
BENCHMARK(BM_BridgeHandoff)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
