// Per-frame cost of the video path: from the simulated camera through the Media Foundation
// stand-in, the capture device and its source reader callback into the stream handler, with frames
// as fast as the path takes them, each frame's time split into camsim's rendering of it and the
// rest (the library and the stand-in between them); and the callback's own share with a sample
// already in memory.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "camsim/scene.h"
#include "camsim/simulator.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/source_reader_callback.h"
#include "hwlib/hal/video/stream_sink.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"
#include "tests/hwlib/hal/video/doubles/reader_double.h"
#include "tests/hwlib/hal/video/doubles/sink_double.h"

using namespace Zanto;

namespace {

// A system root of the benchmark's own, set before anything reads it.
struct SystemRoot {
  // g_root is a namespace-scope object, so this runs before main and its benchmarks. mkdtemp fills
  // in the pattern in place and returns null on failure; then path stays empty and the variable is
  // left as it was.
  SystemRoot() {
    char pattern[] = "/tmp/tsbench-XXXXXX";
    if (char* dir = mkdtemp(pattern)) {
      path = dir;
      setenv("TESSAVIEW_ROOT", dir, 1);
    }
  }
  // An empty path means no directory was made, so there is nothing to remove. The error_code
  // overload reports a failed removal without throwing out of the destructor.
  ~SystemRoot() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
} g_root;

// Joins the thread that delivers samples to the benchmark's thread: Count raises the frame number
// under the mutex and wakes whoever sleeps in WaitBeyond.
class CountingHandler : public videotest::SinkDouble {
 public:
  void OnColorSample(const VideoSample& sample) override { Count(sample.size); }
  void OnDepthSample(const VideoSample& sample) override { Count(sample.size); }

  void Count(int64_t size) {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    bytes += size;
    changed.notify_all();
  }
  // Returns once at least n + 1 frames have been counted, at once if they already have. It has no
  // time limit, so call it only while a stream is delivering.
  void WaitBeyond(uint64_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return frames > n; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t frames = 0;
  int64_t bytes = 0;
};

// One simulated camera wired to slot 0 of the Manager. The slot belongs to the Manager and
// outlives this object, so the handler put into it has to be taken out again in the destructor.
struct Path {
  camsim::Simulator sim;
  std::string camera;
  CountingHandler* handler = nullptr;
  std::unique_ptr<MediaFoundationHal> hal;

  Path() {
    camera = sim.AddCamera(0x0AA3);
    std::string error;
    // Without pacing a frame's time is the work done on it; with it, a 60 fps stream would mostly
    // show the wait of about 16.7 ms between frames.
    sim.model().SetState(camera, "video.pacing", "off", &error);
    CameraObject* slot = Manager::Instance()->GetCamera(0);
    TZANTODeviceDetails details;
    for (const auto& r : sim.model().Interfaces()) {
      // Keeps only this camera's interfaces of the one device class; the simulator's list can hold
      // others.
      if (r.camera != camera || r.classGuid != "{E5323777-F976-4F5B-9B55-B94699C46E44}") continue;
      // Interface 0 is the colour device; whatever other number passes the filter is filed as
      // depth.
      auto& pair = r.interfaceNumber == 0 ? details.ColorDevice : details.DepthDevice;
      CopyBoundedText(pair.FriendlyName, platform::Utf8ToUtf16(r.friendlyName).c_str(),
                      kDeviceTextChars);
      CopyBoundedText(pair.DevicePath, platform::Utf8ToUtf16(r.path).c_str(), kDeviceTextChars);
      (r.interfaceNumber == 0 ? details.ColorConnected : details.DepthConnected) = true;
    }
    details.Generation = Generation_1_5;
    slot->SetDeviceDetails(&details);
    handler = new CountingHandler;
    // The slot's m_streamHandler holds the handler from here on; the member handler is only a
    // borrowed pointer and is not deleted in this struct.
    slot->m_streamHandler = MakeOwned<StreamSink>(handler);
    hal = std::make_unique<MediaFoundationHal>(&slot->m_seams, &slot->m_seams, 0);
  }
  // The order matters: the camera is closed and the hal destroyed before the handler is released,
  // so the hal is gone before the sink it delivers to. The simulator, declared first, is destroyed
  // last.
  ~Path() {
    hal->CloseCamera(true);
    hal.reset();
    Manager::Instance()->GetCamera(0)->m_streamHandler.reset();
  }
};

// Microseconds camsim takes to render one frame of the mode, the scene moving on as it streams.
double RenderMicroseconds(camsim::FrameLayout layout, int width, int height, int fps) {
  using Clock = std::chrono::steady_clock;
  camsim::Scene scene;
  std::vector<uint8_t> frame(camsim::FrameBytes(layout, width, height, 1));
  // Whole microseconds, rounded down: 60 fps gives 16666 and 30 fps gives 33333.
  const uint64_t periodUs = 1000000 / fps;
  // Left out of the timing, so that work done only for the first frame is not spread over the
  // timed ones.
  scene.Render(layout, width, height, 1, 0, frame.data(), frame.size());  // its background
  constexpr int kFrames = 30;
  const auto start = Clock::now();
  for (int i = 1; i <= kFrames; ++i)
    scene.Render(layout, width, height, 1, i * periodUs, frame.data(), frame.size());
  benchmark::DoNotOptimize(frame.data());
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFrames;
}

// Layout, width and height feed only the separate render timing, so they must describe the same
// mode as type and resolution, or the split between camsim and library is meaningless.
void RunStream(benchmark::State& state, bool color, TCameraOutputType type,
               TSurfaceResolution resolution, int fps, camsim::FrameLayout layout, int width,
               int height) {
  Path path;
  // The steps run in this order and the first failure skips the rest. The early return still
  // closes the camera through ~Path.
  if (path.hal->InitCamera(color ? StreamType_Color : StreamType_Depth) != zantoSuccess ||
      (color ? path.hal->SetColorStream(type, resolution, fps)
             : path.hal->SetDepthStream(type, resolution, fps)) != zantoSuccess ||
      (color ? path.hal->ActivateCurrentHwColorConfiguration()
             : path.hal->ActivateCurrentHwDepthConfiguration()) != zantoSuccess ||
      (color ? path.hal->StartColorStream() : path.hal->StartDepthStream()) != zantoSuccess) {
    state.SkipWithError("the stream did not start");
    return;
  }
  // Returns at the third frame, which keeps the cost of starting the stream out of the
  // measurement.
  path.handler->WaitBeyond(2);  // warmed up
  uint64_t seen;
  {
    std::lock_guard<std::mutex> lock(path.handler->mutex);
    seen = path.handler->frames;
  }
  int64_t startBytes = path.handler->bytes;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // One iteration stands for one frame, even when frames run ahead: with seen at 3 and 5 frames
    // counted, two iterations pass at once and the third waits for frame 6.
    path.handler->WaitBeyond(seen);
    ++seen;
  }
  // Wall time per frame, taken here because the counters below need it as a number. The lower
  // bound of 1 keeps the division defined.
  const double frameUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.SetBytesProcessed(path.handler->bytes - startBytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  // Stopped before the render timing below, so the stream's own rendering does not compete with
  // it.
  color ? path.hal->StopColorStream() : path.hal->StopDepthStream();
  // Frames come as fast as the path takes them, so a frame's time is camsim's render plus the rest.
  const double camsimUs = RenderMicroseconds(layout, width, height, fps);
  state.counters["frame_us"] = frameUs;
  state.counters["camsim_us"] = camsimUs;
  // The two times come from separate runs, so the difference can fall below zero and is clamped. A
  // frame of 500 us with 400 us of rendering gives 100 us and a share of 0.2.
  state.counters["library_us"] = std::max(0.0, frameUs - camsimUs);
  state.counters["library_share"] = frameUs > 0 ? std::max(0.0, frameUs - camsimUs) / frameUs : 0;
}

// The 60 fps selects the mode and the scene's time step in the render timing; with pacing off it
// does not limit the frame rate.
void BM_DepthFrame640x480(benchmark::State& state) {
  RunStream(state, false, HW_Z, Res_640x480, 60, camsim::FrameLayout::Depth16, 640, 480);
}
void BM_DepthInfraredFrame640x480(benchmark::State& state) {
  RunStream(state, false, HW_ZI, Res_640x480, 60, camsim::FrameLayout::DepthIr24, 640, 480);
}
void BM_ColorFrame1920x1080(benchmark::State& state) {
  RunStream(state, true, HW_YUY, Res_1920x1080, 30, camsim::FrameLayout::Yuy2, 1920, 1080);
}

// The callback alone: one depth frame already in memory, handed on per iteration.
void BM_CallbackPerFrame(benchmark::State& state) {
  // Supplies the device details, the hal and the handler; no stream is started on it. Declared
  // first, it outlives the device that uses them.
  Path path;
  MFDevice device(path.hal.get());
  device.SetDeviceInfo(Manager::Instance()->GetCamera(0)->m_deviceDetails->DepthDevice);
  auto reader = platform::ComPtr<videotest::ReaderDouble>::Attach(new videotest::ReaderDouble);
  device.AttachReaderForTesting(reader.Get());
  // Samples go straight to the counting handler, so its lock and notify are part of the time per
  // call.
  device.callback()->BindStreamSink(path.handler);
  platform::ComPtr<IMFMediaBuffer> buffer;
  MFCreateMemoryBuffer(640 * 480 * 2, &buffer);
  // A new media buffer has a current length of 0, so without this the sample would carry no data.
  // 640 * 480 * 2 is 614400 bytes.
  buffer->SetCurrentLength(640 * 480 * 2);
  platform::ComPtr<IMFSample> sample;
  MFCreateSample(&sample);
  sample->AddBuffer(buffer.Get());
  for (auto _ : state) {
    // The same sample goes in each time, so no allocation or filling of a frame is measured.
    benchmark::DoNotOptimize(device.callback()->OnReadSample(S_OK, 0, 0, 0, sample.Get()));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  device.destroyDevice();
}

}  // namespace

// Real time, because the benchmark's thread mostly sleeps in WaitBeyond while the frames are made
// elsewhere; its CPU time would say little about a frame.
BENCHMARK(BM_DepthFrame640x480)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_DepthInfraredFrame640x480)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ColorFrame1920x1080)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Here the work runs on the benchmark's own thread, so the default CPU time fits.
BENCHMARK(BM_CallbackPerFrame)->Unit(benchmark::kMicrosecond);
