// When the simulated camera takes its frames and how they reach the host: the clock of a frame on
// the shared timeline (10 ns ticks, wrapping), the colour clock's lead over the depth clock by
// generation and sync mode, and the per-function settings a test makes.
#include "camsim/streams_timing.h"

#include <gtest/gtest.h>

#include <chrono>

#include "camsim/camera.h"
#include "camsim/firmware_commands.h"
#include "tests/support/test_support.h"

namespace {

using namespace camsim;

TEST(StreamsTiming, FrameClocksAreMultiplesOfThePeriodFromTheClockStart) {
  struct Case {
    uint64_t start, index;
    double rate;
    uint64_t lead;
    uint32_t clock;
  } const cases[] = {
      {0, 0, 30, 0, 0},
      {0, 3, 30, 0, 10000000},  // 0.1 s of 10 ns ticks
      {0, 1, 60, 0, 1666666},
      {1000, 2, 30, 1500000, 1000 + 6666666 + 1500000},
      {0xFFFFFFFFull - 99, 1, 30, 0, 3333333 - 100},  // wraps
      {0, 1287, 30, 0, static_cast<uint32_t>((1287ull * 100000000 / 30) & 0xFFFFFFFF)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.clock, ClockOfFrame(c.start, c.index, c.rate, c.lead)) << c.index << " " << c.rate;
  }
}

TEST(StreamsTiming, TheColourClockLeadsByTheDepthLag) {
  Camera gen15("cam0", 0x0AA3, 0);
  FrameTiming colour = FrameTiming::Read(gen15, kInterfaceColor);
  EXPECT_EQ(1500000u, colour.leadTicks);  // the reported 15 ms
  EXPECT_EQ(0u, colour.LeadNow(gen15));   // only while the host has sync mode on
  gen15.Set(key::kFwSyncMode, "1");
  EXPECT_EQ(1500000u, colour.LeadNow(gen15));
  gen15.Set(key::kFwDepthDelay, "40");
  EXPECT_EQ(400000u, FrameTiming::Read(gen15, kInterfaceColor).leadTicks);
  EXPECT_EQ(0u, FrameTiming::Read(gen15, kInterfaceDepth).leadTicks);

  Camera gen10("cam1", 0x0A66, 1);
  colour = FrameTiming::Read(gen10, kInterfaceColor);
  EXPECT_EQ(1800000u, colour.LeadNow(gen10));  // always: the 18 ms generation 1.0 corrects by
  gen10.Set("video.depth_lag_us", "5000");
  EXPECT_EQ(500000u, FrameTiming::Read(gen10, kInterfaceColor).LeadNow(gen10));
}

TEST(StreamsTiming, LatencyJitterAndDropsAreSetPerFunction) {
  Camera camera("cam0", 0x0AA3, 0);
  camera.Set("video.latency_us.2", "15000");
  camera.Set("video.jitter_us.0", "8000");
  camera.Set("video.drop_every.0", "7");
  const FrameTiming depth = FrameTiming::Read(camera, kInterfaceDepth);
  const FrameTiming colour = FrameTiming::Read(camera, kInterfaceColor);
  EXPECT_EQ(15000u, depth.latencyUs);
  EXPECT_EQ(0u, depth.jitterUs);
  EXPECT_EQ(0u, depth.dropEvery);
  EXPECT_EQ(0u, colour.latencyUs);
  EXPECT_EQ(8000u, colour.jitterUs);
  EXPECT_EQ(7u, colour.dropEvery);
  camera.Set("video.latency_us.2", "999999999");
  EXPECT_EQ(20000000u, FrameTiming::Read(camera, kInterfaceDepth).latencyUs);  // the longest answer
}

TEST(StreamsTiming, TheSceneStandsStillOnlyWhenATimeIsSet) {
  Camera camera("cam0", 0x0A66, 1);
  EXPECT_FALSE(FrameTiming::Read(camera, kInterfaceDepth).sceneStill);
  camera.Set("video.scene_time_us", "0");
  for (int function : {kInterfaceColor, kInterfaceDepth}) {
    EXPECT_TRUE(FrameTiming::Read(camera, function).sceneStill);
    EXPECT_EQ(0u, FrameTiming::Read(camera, function).sceneTimeUs);
  }
  camera.Set("video.scene_time_us", "1500000");
  EXPECT_EQ(1500000u, FrameTiming::Read(camera, kInterfaceColor).sceneTimeUs);
}

TEST(StreamsTiming, FunctionsStartedTogetherShareTheirFrameTimes) {
  tstest::TestClockScope clock;
  CaptureTimeline& timeline = CaptureTimeline::Get();
  EXPECT_EQ(0u, timeline.Join("camT", 1, 30, false));
  EXPECT_EQ(0u, timeline.Join("camT", 2, 60, false));  // at once: the same first frame time
  timeline.Leave("camT", 1);
  timeline.Leave("camT", 2);
  clock.Advance(1000);
  EXPECT_EQ(0u, timeline.Join("camT", 3, 30, false));  // nothing streamed: the timeline starts anew
  timeline.Leave("camT", 3);
}

// Where a function that starts while the other streams takes its first frame: at the time since
// the timeline's start, but unless the clock runs on, not past the frames the camera has taken.
TEST(StreamsTiming, ALaterFunctionStartsBesideTheFramesTaken) {
  using Time = CaptureTimeline::Time;
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    int64_t takenMs;  // where the first function's next frame lies (-1: it took none)
    bool clockRunsOn;
    uint64_t index;  // of the later 30 fps function's first frame, 500 ms after the start
  } const cases[] = {
      {"the first took no frame yet (its first is slow)", -1, false, 0},
      {"the first took 100 ms of frames", 100, false, 3},
      {"the first kept up with the time", 500, false, 15},
      {"the first is ahead of the time: now it is", 700, false, 15},
      {"the clock runs on however few were taken", -1, true, 15},
      {"the clock runs on past a reader behind", 100, true, 15},
  };
  tstest::TestClockScope clock;
  CaptureTimeline& timeline = CaptureTimeline::Get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Time origin = clock.clock().Monotonic();
    ASSERT_EQ(0u, timeline.Join("camL", 1, 60, c.clockRunsOn));
    EXPECT_EQ(origin, timeline.Origin("camL"));
    if (c.takenMs >= 0) timeline.Advance("camL", 1, origin + milliseconds(c.takenMs));
    clock.Advance(500);
    EXPECT_EQ(c.index, timeline.Join("camL", 2, 30, c.clockRunsOn));
    // The later function's first frame counts as taken as far as the timeline goes: a third
    // starts beside it too.
    EXPECT_EQ(c.index * 2, timeline.Join("camL", 3, 60, c.clockRunsOn));
    timeline.Leave("camL", 1);
    timeline.Leave("camL", 2);
    timeline.Leave("camL", 3);
  }
}

}  // namespace
