// Relative infrared: pairs of frames, the gap limit with its rate and motion terms, the IR LEM
// offset, and face mode's outdoor detection and frame choice.
#include <gtest/gtest.h>

#include <string>

#include "hwlib/legacy/processors/face_mode_controller.h"
#include "tests/hwlib/legacy/processors/processor_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;
using namespace legacyproc;

constexpr int kW = 320, kH = 240;
constexpr size_t kPixels = size_t{kW} * kH;
constexpr int64_t kMs = 10000;  // 100-ns units

// A relative-infrared stream as the state machine registers it: the doubled rate.
TZANTOStreamProfile RelativeIr(int fps = 60) {
  return Depth(DepthFormat_RelativeIR, Res_320x240, fps);
}

std::vector<unsigned char> Flat(unsigned char value) {
  return std::vector<unsigned char>(kPixels, value);
}

class RelativeIrPairs : public ::testing::Test {
 protected:
  // Runs I0 at t0 and I1 at t1; the second status.
  TZANTO_STATUS Pair(RelativeIR_SurfaceProcessor& processor, Frame& f,
                     std::vector<unsigned char> i0, std::vector<unsigned char> i1, int64_t t0,
                     int64_t t1) {
    f.wrapper.timeStamp = t0;
    EXPECT_EQ(processor.ProcessFrame(tstest::DepthPart(i0), &f.wrapper),
              zantoRelativeIRImageToBeDropped);
    EXPECT_EQ(processor.pairState(), 1);
    f.wrapper.timeStamp = t1;
    const TZANTO_STATUS status = processor.ProcessFrame(tstest::DepthPart(i1), &f.wrapper);
    EXPECT_EQ(processor.pairState(), 0);
    return status;
  }
  FakeHost host;
};

TEST_F(RelativeIrPairs, TheSecondFrameDeliversTheAbsoluteDifference) {
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, nullptr);
  std::vector<unsigned char> i0 = Flat(50), i1 = Flat(20);
  i1[kPixels - 1] = 90;
  ASSERT_EQ(Pair(processor, f, i0, i1, 1000 * kMs, 1016 * kMs), zantoSuccess);
  EXPECT_EQ(f.depth[kW + 5], 30);
  EXPECT_EQ(f.depth[kPixels - 1], 40);
  // The first four bytes of each frame came from the start of row 1.
  EXPECT_EQ(f.depth[0], 30);
}

TEST_F(RelativeIrPairs, WithTheIrLemFlagTheDifferenceIsRaisedByThirtyAndClipped) {
  host.irLem = true;
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, nullptr);
  std::vector<unsigned char> i0 = Flat(0), i1 = Flat(10);
  i1[kPixels - 1] = 240;
  ASSERT_EQ(Pair(processor, f, i0, i1, 0, 10 * kMs), zantoSuccess);
  EXPECT_EQ(f.depth[1000], 40);
  EXPECT_EQ(f.depth[kPixels - 1], 255);
}

struct GapCase {
  const char* name;
  int fps;
  int dynamicFps;
  float motionVsRange;
  bool lem;
  double limitMs;
};

class GapLimit : public RelativeIrPairs, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapLimit, DropsAPairFurtherApartThanTheLimit) {
  const GapCase& c = GetParam();
  host.dynamicFps = c.dynamicFps;
  host.hal.motionVsRange = c.motionVsRange;
  host.irLem = c.lem;
  const TZANTOStreamProfile p = RelativeIr(c.fps);
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, nullptr);
  const int64_t limit = static_cast<int64_t>(c.limitMs * kMs);
  EXPECT_NEAR(static_cast<double>(processor.GapLimit()), static_cast<double>(limit), 1.0);
  EXPECT_EQ(Pair(processor, f, Flat(5), Flat(9), 0, limit - 2), zantoSuccess);
  EXPECT_EQ(f.depth[500], c.lem ? 4 + 30 : 4);
  f.depth.assign(f.depth.size(), 0xEE);
  // Too far apart: I1 is lost and the next frame starts a new pair.
  EXPECT_EQ(Pair(processor, f, Flat(5), Flat(9), 0, limit + 2), zantoRelativeIRImageToBeDropped);
  EXPECT_EQ(f.depth[500], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, GapLimit,
    ::testing::Values(
        // 30 requested runs at 60: 16.7 ms frames, 20 ms with the margin.
        GapCase{"Rate60", 60, 0, 0, false, 1.2 * 1000.0 / 60},
        // Motion 300 without LEM: 0.076 x 300 + 2.2 = 25 ms beats the frame time.
        GapCase{"Motion300", 60, 0, 300, false, 30.0},
        // With LEM the slope is 0.19: 0.19 x 100 + 2.2 = 21.2 ms.
        GapCase{"Motion100Lem", 60, 0, 100, true, 1.2 * 21.2},
        // Motion is truncated to an integer.
        GapCase{"MotionTruncated", 60, 0, 300.9f, false, 30.0},
        // The dynamic rate replaces the profile's.
        GapCase{"DynamicRate120", 60, 120, 0, false, 1.2 * 1000.0 / 120},
        // A stream without a rate is bounded by the motion term alone, never divided by zero.
        GapCase{"RateZero", 0, 0, 0, false, 1.2 * 2.2}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.name); });

TEST_F(RelativeIrPairs, AnIOneOlderThanItsIZeroIsDropped) {
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, nullptr);
  EXPECT_EQ(Pair(processor, f, Flat(5), Flat(9), 100 * kMs, 99 * kMs),
            zantoRelativeIRImageToBeDropped);
}

TEST_F(RelativeIrPairs, AMotionReadThatFailsCountsAsZero) {
  host.hal.motionVsRange = 300;
  host.hal.queryStatus = zantoFailure;
  RelativeIR_SurfaceProcessor processor(RelativeIr(), 0, host, nullptr);
  EXPECT_NEAR(static_cast<double>(processor.GapLimit()), 20.0 * kMs, 1.0);
}

// --- Face mode
// --------------------------------------------------------------------------------------

struct OutdoorCase {
  const char* name;
  unsigned char mean0;
  unsigned char mean1;
  bool outdoor;
};

class DetectOutdoor : public ::testing::TestWithParam<OutdoorCase> {};

TEST_P(DetectOutdoor, NeedsCloseMeansAboveTheMinimum) {
  FakeHal hal;
  FaceModeController controller(&hal);
  ASSERT_EQ(controller.EnterFaceMode(RelativeIr()), zantoSuccess);
  const std::vector<unsigned char> i0 = Flat(GetParam().mean0), i1 = Flat(GetParam().mean1);
  EXPECT_EQ(controller.DetectOutdoor(i0.data(), i1.data()), GetParam().outdoor);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DetectOutdoor,
                         ::testing::Values(OutdoorCase{"BrightUnchanging", 100, 110, true},
                                           OutdoorCase{"ProjectorBrightens", 100, 140, false},
                                           OutdoorCase{"Dark", 12, 13, false},
                                           OutdoorCase{"AtTheMinimum", 15, 16, false},
                                           OutdoorCase{"Black", 0, 0, false}),
                         [](const ::testing::TestParamInfo<OutdoorCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(RelativeIrPairs, OutdoorsTheBrighterFrameIsDeliveredAndMotionIsWrittenZero) {
  FaceModeController controller(&host.hal);
  ASSERT_EQ(controller.EnterFaceMode(RelativeIr()), zantoSuccess);
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, &controller);
  std::vector<unsigned char> i0 = Flat(100), i1 = Flat(110);
  ASSERT_EQ(Pair(processor, f, i0, i1, 0, 10 * kMs), zantoSuccess);
  EXPECT_TRUE(processor.detectionDone());
  EXPECT_TRUE(processor.outdoor());
  EXPECT_EQ(f.depth[1000], 110);  // unchanged, not a difference
  // Detection ran once: a later pair keeps the outdoor choice, and I0 brighter wins now.
  ASSERT_EQ(Pair(processor, f, Flat(200), Flat(20), 20 * kMs, 30 * kMs), zantoSuccess);
  EXPECT_EQ(f.depth[1000], 200);
  EXPECT_EQ(host.hal.writes, (std::vector<float>{0.0f, 0.0f}));
}

TEST_F(RelativeIrPairs, ATieGoesToTheSecondFrameAndAFailedWriteStillDelivers) {
  host.hal.setStatus = zantoFailure;
  FaceModeController controller(&host.hal);
  ASSERT_EQ(controller.EnterFaceMode(RelativeIr()), zantoSuccess);
  Frame f(RelativeIr());
  std::vector<unsigned char> i0 = Flat(100), i1 = Flat(100);
  i1[1] = 7;  // not sampled: only every fourth column of every fourth row counts
  ASSERT_EQ(controller.SelectOutdoorFrame(i0.data(), i1.data(), &f.wrapper), zantoSuccess);
  EXPECT_EQ(f.depth[1], 7);
}

TEST_F(RelativeIrPairs, OutsideFaceModeTheDifferenceIsAlwaysDelivered) {
  FaceModeController controller(&host.hal);  // never entered
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, &controller);
  ASSERT_EQ(Pair(processor, f, Flat(100), Flat(110), 0, 10 * kMs), zantoSuccess);
  EXPECT_FALSE(processor.detectionDone());
  EXPECT_EQ(f.depth[1000], 10);
  EXPECT_TRUE(host.hal.writes.empty());
}

TEST_F(RelativeIrPairs, AnIndoorSceneInFaceModeDeliversTheDifference) {
  FaceModeController controller(&host.hal);
  ASSERT_EQ(controller.EnterFaceMode(RelativeIr()), zantoSuccess);
  const TZANTOStreamProfile p = RelativeIr();
  Frame f(p);
  RelativeIR_SurfaceProcessor processor(p, 0, host, &controller);
  ASSERT_EQ(Pair(processor, f, Flat(40), Flat(120), 0, 10 * kMs), zantoSuccess);
  EXPECT_TRUE(processor.detectionDone());
  EXPECT_FALSE(processor.outdoor());
  EXPECT_EQ(f.depth[1000], 80);
}

TEST(FaceMode, EnterKeepsTheProfileAndExitClearsTheFlag) {
  FakeHal hal;
  FaceModeController controller(&hal);
  EXPECT_FALSE(controller.IsActive());
  EXPECT_EQ(controller.resultCode(), 0);
  TZANTOStreamProfile p = RelativeIr(60);
  EXPECT_EQ(controller.EnterFaceMode(p), zantoSuccess);
  EXPECT_TRUE(controller.IsActive());
  EXPECT_EQ(controller.profile().fps, 60);
  controller.ExitFaceMode();
  EXPECT_FALSE(controller.IsActive());
}

}  // namespace
