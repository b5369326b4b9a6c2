// The camera stream's image callback on its own: a good 640 x 480 depth frame with infrared in,
// callback 0 of the pin out (the stamps moved onto the system clock, the frame wrapped, handed
// over and given back), beside a memcpy of that frame's bytes (depth and infrared, 900 KiB). The
// stream sits on the scripted stand-in of the library, whose frame release is a counted no-op,
// so what is timed is the binding's own work; the scope traces run with the verbose level off,
// as in the service.
//
// BM_Versus_ImageCallback reports both medians (microseconds) and their ratio (ours / peer),
// which must stay at most 0.05:
//   bench_service_image_callback --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/primitives/versus.h"
#include "core/logging/log_utils.h"
#include "service/libnox_camera_zanto/camera_stream.h"
#include "tests/service/libnox_camera_zanto/scripted/zanto_double.h"
#include "bench/service/own_system_root.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr size_t kDepthBytes = kW * kH * 2, kIrBytes = kW * kH;
constexpr size_t kHeader = 64;

void BM_Versus_ImageCallback(benchmark::State& state) {
  tssdk::LoggerDebugView info(qvrlog::kInfo);
  QVRLoggingService* previous = tssdk::g_logUtil.logger;
  tssdk::g_logUtil.logger = &info;
  tstest::ZantoScript& script = tstest::ZantoScript::Get();
  script.Reset();
  {
    zanto::CameraWrapper camera;
    nox::ProfileSet set{
        {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, kW, kH),
         nox::ProfileInfo(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, kW, kH)},
        false,
        6};
    int64_t delivered = 0;
    nox::StreamCallbacks callbacks;
    callbacks.onImage = [&](nox::IImageWrapper& image) {
      benchmark::DoNotOptimize(image.QueryBuffer());
      ++delivered;
    };
    callbacks.onFrameFailure = [](long) {};
    callbacks.onBufferPoolInit = [](int, int) {};
    callbacks.onBufferNeeded = [](unsigned char**) {};
    callbacks.onFreeBuffer = [](unsigned char*) {};
    callbacks.onCameraMessage = [](_Jv3dBufferFlag) {};
    std::shared_ptr<nox::IStreamWrapper> stream =
        camera.CreateStream(set, callbacks, QVRPowerState::STATE_C0);
    const auto registered = script.streams.rbegin();

    // One frame of the pin's memory, as the library fills it: a block with the depth image and
    // the infrared image behind it.
    primitives_bench::Buffer block = primitives_bench::Alloc(kHeader + kDepthBytes + kIrBytes, 1);
    primitives_bench::Buffer copy = primitives_bench::Alloc(kDepthBytes + kIrBytes, 2);
    Zanto::TZANTOStreamWrapper frame;
    std::memset(static_cast<void*>(&frame), 0, sizeof frame);
    frame.profile = registered->second.profile;
    frame.streamHandle = registered->first;
    frame.systemTime = SYSTEMTIME{2026, 12, 0, 27, 19, 0, 0, 0};
    frame.depthBlock = block.get();
    frame.depthImage = block.get() + kHeader;
    frame.depthImageSize = kDepthBytes;
    frame.irImage = block.get() + kHeader + kDepthBytes;
    frame.irImageSize = kIrBytes;

    int calls = 0;
    primitives_bench::Versus(
        state, 1,
        [&](int) {
          frame.status = Zanto::zantoSuccess;
          zanto::CameraWrapperStream::ImageCallback(&frame);
          // The stand-in keeps a line per library call: drop them now and then.
          if (++calls % 4096 == 0) script.ClearCalls();
        },
        [&](int) {
          std::memcpy(copy.get(), frame.depthImage, kDepthBytes + kIrBytes);
          benchmark::DoNotOptimize(copy.get());
        });
    if (delivered == 0) state.SkipWithError("no frame reached callback 0");
    stream.reset();
  }
  script.Reset();
  tssdk::g_logUtil.logger = previous;
}
BENCHMARK(BM_Versus_ImageCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
