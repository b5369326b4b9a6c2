// The probe's whole flow through the hardware library's camera object, against an in-process
// camsim whose camera clock wraps while the streams run: every step succeeds, and each
// stream's frames arrive in order, numbered without gaps, with time stamps unwrapped across the
// wrap.
#include "tools/zanto_probe/probe_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "camsim/simulator.h"
#include "tests/platform/mf/video_test_helpers.h"

namespace {

TEST(ZantoProbeFlow, ListsReadsStreamsAndClosesTheSimulatedCamera) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  std::string error;
  // 300 ms of 10 ns ticks before the 32-bit clock comes round. Both parts start before it however
  // slow their start: a part that starts later starts beside the frames the other has taken, and
  // those come no faster than their rate.
  ASSERT_TRUE(sim.model().SetState(camera, "video.clock_start", "4264967296", &error)) << error;

  zanto_probe::Options options;
  options.streamMs = 400;
  // The frames asked for are waited for by count: a busy machine or a sanitizer slows them.
  options.graceMs = 60000;
  std::ostringstream out, err;
  zanto_probe::Summary summary;
  ASSERT_EQ(0, zanto_probe::Run(options, out, err, &summary)) << err.str() << out.str();
  EXPECT_EQ(1, summary.cameras);
  EXPECT_NE(std::string::npos, out.str().find("Zanto Dll Version2.15.25.0")) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("Camera closed"));

  const char* names[] = {"depth", "infrared", "colour"};
  ASSERT_EQ(3u, summary.streams.size());
  for (size_t i = 0; i < 3; ++i) {
    const zanto_probe::StreamSummary& s = summary.streams[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(names[i], s.name);
    EXPECT_EQ(640, s.width);
    EXPECT_EQ(480, s.height);
    ASSERT_GE(s.frames, 2u);
    EXPECT_GE(s.frames, s.asked);
    EXPECT_EQ(s.asked, options.streamMs * (i == 2 ? 60u : 30u) / 1000);
    EXPECT_EQ(0u, s.failures);
    EXPECT_EQ(0u, s.orderFailures);
    EXPECT_TRUE(s.ordered);
    EXPECT_EQ(1u, s.clockWraps);
    // Each frame is ordered in the callback of the one before: none is left out.
    EXPECT_EQ(0u, s.dropped);
    EXPECT_EQ(static_cast<uint64_t>(s.lastNumber - s.firstNumber + 1), s.frames);
    // A frame period apart (the camera counts none missed), also across the wrap of its clock.
    EXPECT_EQ(0, s.missed);
    EXPECT_NEAR(1000.0 / (i == 2 ? 60 : 30), s.MeanSpacingMs(), 0.5);
    EXPECT_GT(s.minSpacing, 0);
    EXPECT_LT(s.maxSpacing, 3 * s.span / static_cast<int64_t>(s.frames - 1));
  }
  // 30 fps depth frames lie twice as far apart as 60 fps colour frames.
  EXPECT_NEAR(2.0, summary.streams[0].MeanSpacingMs() / summary.streams[2].MeanSpacingMs(), 0.2);
  // Then 1920x1080 colour on its own at 30 fps: every frame asked for, none dropped or missed.
  ASSERT_EQ(1u, summary.fullHdColour.size());
  const zanto_probe::StreamSummary& full = summary.fullHdColour[0];
  EXPECT_EQ("colour", full.name);
  EXPECT_EQ(1920, full.width);
  EXPECT_EQ(1080, full.height);
  EXPECT_EQ(full.asked, options.streamMs * 30u / 1000);
  EXPECT_GE(full.frames, full.asked);
  EXPECT_EQ(0u, full.failures);
  EXPECT_EQ(0u, full.orderFailures);
  EXPECT_EQ(0u, full.dropped);
  EXPECT_EQ(0, full.missed);
  EXPECT_TRUE(full.ordered);
  EXPECT_NEAR(1000.0 / 30, full.MeanSpacingMs(), 0.5);
  EXPECT_NE(std::string::npos, out.str().find("colour YUY2 1920x1080 at 30 fps")) << out.str();
  for (const char* text :
       {"frames (numbers ", "asked", "dropped", "ms apart", "through the camera object"})
    EXPECT_NE(std::string::npos, out.str().find(text)) << text << out.str();
}

// Runs `act` on a thread of its own once the camera has rendered a few depth frames.
class DuringTheStream {
 public:
  DuringTheStream(const std::string& camera, std::function<void()> act)
      : thread_([this, camera, act] {
          for (int i = 0; i < 2000 && !stop_; ++i) {
            if (videotest::Counters(camera)["frames.2"] >= 3) {
              act();
              return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        }) {}
  ~DuringTheStream() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ZantoProbeFlow, FailsWhenAStalledStreamDeliversFewerFramesThanAskedForAndSaysHowMany) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  zanto_probe::Options options;
  options.streamMs = 400;
  std::ostringstream out, err;
  zanto_probe::Summary summary;
  int status = 0;
  {
    // The depth function stalls on a read until its faults are cleared, after the probe's time.
    DuringTheStream stall(camera, [&] {
      videotest::SetVideoFault(camera, "read_hang", 2, 1, 0);
      std::this_thread::sleep_for(
          std::chrono::milliseconds(options.streamMs + zanto_probe::kStreamGraceMs + 300));
      videotest::ClearVideoFaults(camera);
    });
    status = zanto_probe::Run(options, out, err, &summary);
  }
  EXPECT_EQ(1, status) << out.str();
  ASSERT_EQ(3u, summary.streams.size());
  const zanto_probe::StreamSummary& depth = summary.streams[0];
  EXPECT_LT(depth.frames, depth.asked);
  EXPECT_NE(std::string::npos,
            err.str().find("only " + std::to_string(depth.frames) + " of 12 depth frames arrived"))
      << err.str();
}

TEST(ZantoProbeFlow, SaysTheCameraWasRemovedWhenItGoesWhileStreaming) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  zanto_probe::Options options;
  options.streamMs = 400;
  std::ostringstream out, err;
  std::atomic<std::chrono::steady_clock::rep> unplugged{0};
  int status = 0;
  {
    DuringTheStream unplug(camera, [&] {
      unplugged = std::chrono::steady_clock::now().time_since_epoch().count();
      sim.Unplug(camera);
    });
    status = zanto_probe::Run(options, out, err);
  }
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(1, status) << out.str();
  EXPECT_NE(std::string::npos, err.str().find("the camera was removed")) << err.str();
  // No flush of the removed camera is waited out (5 s each): from the unplug the probe is done in
  // less than one, however long its start took.
  ASSERT_NE(0, unplugged.load());
  const std::chrono::steady_clock::time_point at{std::chrono::steady_clock::duration(unplugged)};
  EXPECT_LT(ended - at, std::chrono::milliseconds(5000)) << err.str();
}

}  // namespace
