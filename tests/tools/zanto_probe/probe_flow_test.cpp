// The probe's whole flow over the real layers of the hardware library, against an in-process
// camsim whose camera clock wraps just after streaming starts: every step succeeds, and each
// stream's frames arrive with time stamps unwrapped across the wrap.
#include "tools/zanto_probe/probe_flow.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "camsim/simulator.h"

namespace {

TEST(ZantoProbeFlow, ListsReadsStreamsAndClosesTheSimulatedCamera) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  std::string error;
  // One millisecond of 100 ns ticks before the 32-bit clock comes round.
  ASSERT_TRUE(sim.model().SetState(camera, "video.clock_start", "4294957296", &error)) << error;

  zanto_probe::Options options;
  options.streamMs = 400;
  std::ostringstream out, err;
  zanto_probe::Summary summary;
  ASSERT_EQ(0, zanto_probe::Run(options, out, err, &summary)) << err.str() << out.str();
  EXPECT_EQ(1, summary.cameras);
  EXPECT_NE(std::string::npos, out.str().find("Zanto Dll Version2.15.25.0")) << out.str();
  EXPECT_NE(std::string::npos, out.str().find("Camera closed"));

  struct Expected {
    const char* name;
    uint64_t ticksPerFrame;  // of the stream's rate
  };
  const Expected expected[] = {
      {"depth", 10000000 / 30}, {"infrared", 10000000 / 30}, {"colour", 10000000 / 60}};
  ASSERT_EQ(3u, summary.streams.size());
  for (size_t i = 0; i < 3; ++i) {
    const zanto_probe::StreamSummary& s = summary.streams[i];
    SCOPED_TRACE(s.name);
    EXPECT_EQ(expected[i].name, s.name);
    EXPECT_EQ(640, s.width);
    EXPECT_EQ(480, s.height);
    ASSERT_GE(s.frames, 2u);
    EXPECT_EQ(0u, s.failures);
    EXPECT_TRUE(s.ordered);
    EXPECT_EQ(1u, s.clockWraps);
    // Time stamps are in microseconds; a frame the reader dropped only widens the span.
    EXPECT_GE(s.spanUs + 1, (s.frames - 1) * expected[i].ticksPerFrame / 10);
    EXPECT_LT(s.spanUs, 5000000u);
  }
}

}  // namespace
