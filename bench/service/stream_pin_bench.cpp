// One frame through a stream pin over the scripted camera stream: the buffer handed out from the
// pin's shared pool, the frame's metadata with three plane records (a synchronised colour, depth
// and infrared frame), the client manager's hand-over to 5 in-process clients and the buffer
// given back; the pin's capture thread answers every frame with the next request meanwhile. Beside
// it a memcpy of one 640x480 frame of 2 bytes per pixel, the least a copying delivery would cost.
// The pin's part must stay at most half of the copy:
//   bench_service_stream_pin --benchmark_repetitions=8 --benchmark_report_aggregates_only=true
// BM_Versus_PinFrameToFiveClients runs both alternately (the order swapped every iteration) and
// reports each side's median microseconds and their ratio (ours / peer).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/primitives/versus.h"
#include "platform/win32/paths.h"
#include "core/logging/log_utils.h"
#include "service/libnox/client_manager.h"
#include "service/libnox/stream_pin.h"
#include "tests/service/fake_camera.h"
#include "bench/service/own_system_root.h"

namespace {

// The pool's named sections live in the system root: a run without one gets a fresh root.
constexpr int kWidth = 640, kHeight = 480, kBytesPerPixel = 2, kClients = 5;

nox::ProfileSet Synchronised() {
  nox::ProfileSet set;
  set.profiles = {
      {QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, kWidth, kHeight},
      {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, kWidth, kHeight},
      {QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, kWidth, kHeight},
  };
  set.synced = true;
  set.streams = nox::StreamMaskOf(set.profiles);
  return set;
}

void BM_Versus_PinFrameToFiveClients(benchmark::State& state) {
  // The service's usual state: the module's logger at INFO, here the debugger-output logger.
  tssdk::LoggerDebugView info(qvrlog::kInfo);
  QVRLoggingService* previous = tssdk::g_logUtil.logger;
  tssdk::g_logUtil.logger = &info;
  {
    auto idQueue = std::make_shared<nox::ClientIdRemovalQueue>([](boost::optional<uint64_t>) {});
    std::shared_ptr<nox::ActiveStreamRemovalQueue> removalQueue;
    std::unique_ptr<nox::ClientManager> manager;
    removalQueue = std::make_shared<nox::ActiveStreamRemovalQueue>(
        [&](std::reference_wrapper<nox::ActiveStream> s) { manager->RemoveClient(s.get()); });
    manager = std::make_unique<nox::ClientManager>(idQueue, removalQueue);

    std::atomic<uintptr_t> sink{0};
    std::vector<std::shared_ptr<nox::StreamClientHandler>> handlers;
    std::vector<std::shared_ptr<nox::ActiveStream>> streams;
    for (int i = 0; i < kClients; ++i) {
      auto handler = std::make_shared<nox::StreamClientHandler>();
      handler->bufferCallback = [&sink](IJv3dBuffer* b, _JvSampleMetaData* m) {
        sink.fetch_add(reinterpret_cast<uintptr_t>(b) ^ static_cast<uintptr_t>(m->bufId),
                       std::memory_order_relaxed);
      };
      nox::StreamStartParameters p;
      p.priority = static_cast<nox::ClientPriorityType>(1);
      p.handler = handler;
      p.clientId = static_cast<uint64_t>(i + 1);
      p.profileSet = Synchronised();
      handlers.push_back(handler);
      streams.push_back(manager->AddClient(p, removalQueue));
    }

    // The pin's own handler, as the stream-pin manager makes it: into the client manager.
    auto pinHandler = std::make_shared<nox::StreamClientHandler>();
    const auto key = static_cast<QVRCapture::StreamType>(7);
    pinHandler->flagCallback = [&](_Jv3dBufferFlag f) { manager->OnServiceMessage(key, f); };
    pinHandler->bufferCallback = [&](IJv3dBuffer* b, _JvSampleMetaData* m) {
      manager->OnBufferAvailable(key, b, m);
    };
    auto camera = std::make_shared<tstest::FakeCamera>();
    std::atomic<int> failures{0};
    auto pin = std::make_unique<nox::StreamPin>(
        camera, key, Synchronised(), pinHandler,
        [&](nox::StreamPin::Events, QVRCapture::StreamType) { ++failures; }, false);
    std::shared_ptr<tstest::FakeStream> stream = camera->LastStream();

    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * kBytesPerPixel;
    primitives_bench::Frames frames(bytes, 7, 1);
    std::vector<uint8_t> target(bytes);
    bool delivered = true;
    primitives_bench::Versus(
        state, 1, [&](int) { delivered = stream->DeliverFrame(0, false) && delivered; },
        [&](int i) {
          std::memcpy(target.data(), frames.peer(i), bytes);
          benchmark::DoNotOptimize(target.data());
        });
    benchmark::DoNotOptimize(sink.load());
    if (!delivered || failures.load() != 0) state.SkipWithError("the pin lost frames");
    stream.reset();
    pin.reset();
    streams.clear();
    idQueue->Stop();
    removalQueue->Stop();
    manager.reset();
  }
  tssdk::g_logUtil.logger = previous;
}
BENCHMARK(BM_Versus_PinFrameToFiveClients)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
