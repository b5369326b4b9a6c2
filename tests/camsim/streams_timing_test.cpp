// When the simulated camera takes its frames and how they reach the host: the clock of a frame on
// the shared timeline (10 ns ticks, wrapping), the colour clock's lead over the depth clock by
// generation and sync mode, and the per-function settings a test makes.
#include "camsim/streams_timing.h"

#include <gtest/gtest.h>

#include "camsim/camera.h"
#include "camsim/firmware_commands.h"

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

TEST(StreamsTiming, FunctionsStartedTogetherShareTheirFrameTimes) {
  CaptureTimeline& timeline = CaptureTimeline::Get();
  EXPECT_EQ(0u, timeline.Join("camT", 1, 30));
  EXPECT_EQ(0u, timeline.Join("camT", 2, 60));  // at once: the same first frame time
  timeline.Leave("camT", 1);
  timeline.Leave("camT", 2);
  EXPECT_EQ(0u, timeline.Join("camT", 3, 30));  // nothing streamed: the timeline starts anew
  timeline.Leave("camT", 3);
}

}  // namespace
