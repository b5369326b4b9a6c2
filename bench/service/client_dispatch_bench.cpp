// One frame handed by the client manager to 5 in-process clients (the bridge's kind: each
// callback only takes the buffer and its metadata), beside a memcpy of one 640x480 frame of 2
// bytes per pixel, the least a copying delivery would cost. The pass must stay at most a tenth
// of the copy:
//   bench_service_client_dispatch --benchmark_repetitions=8 --benchmark_report_aggregates_only=true
// BM_Versus_FrameToFiveClients runs both alternately (the order swapped every iteration) and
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
#include "core/logging/log_utils.h"
#include "service/libnox/client_manager.h"
#include "bench/service/own_system_root.h"

namespace {

constexpr int kWidth = 640, kHeight = 480, kBytesPerPixel = 2, kClients = 5;

void BM_Versus_FrameToFiveClients(benchmark::State& state) {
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
      p.profileSet.profiles.emplace_back(QVRImage::PIXEL_FORMAT_ANY, QVRCapture::STREAM_TYPE_DEPTH,
                                         30, kWidth, kHeight);
      p.profileSet.streams =
          QVRCapture::STREAM_TYPE_DEPTH | (i % 2 ? QVRCapture::STREAM_TYPE_IR : 0);
      handlers.push_back(handler);
      streams.push_back(manager->AddClient(p, removalQueue));
    }

    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * kBytesPerPixel;
    primitives_bench::Frames frames(bytes, 7, 1);
    std::vector<uint8_t> target(bytes);
    _JvSampleMetaData meta{};
    meta.bufId = 1;
    auto* buffer = reinterpret_cast<IJv3dBuffer*>(frames.ours(0));
    primitives_bench::Versus(
        state, 1,
        [&](int) { manager->OnBufferAvailable(QVRCapture::STREAM_TYPE_DEPTH, buffer, &meta); },
        [&](int i) {
          std::memcpy(target.data(), frames.peer(i), bytes);
          benchmark::DoNotOptimize(target.data());
        });
    benchmark::DoNotOptimize(sink.load());
    streams.clear();
    idQueue->Stop();
    removalQueue->Stop();
    manager.reset();
  }
  tssdk::g_logUtil.logger = previous;
}
BENCHMARK(BM_Versus_FrameToFiveClients)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
