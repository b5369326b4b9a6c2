// The corrector: the unwrap of the camera's 32-bit clock on the colour wrap count, the placing of
// depth stamps across a wrap, and the colour and depth corrections with their coefficients.
#include <gtest/gtest.h>

#include <string>

#include "hwlib/legacy/sync/time_stamp_corrector.h"
#include "tests/hwlib/legacy/sync/sync_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;
using namespace legacysync;

constexpr uint64_t kTwo32 = uint64_t{1} << 32;

TZANTOStreamProfile Pair(int fps = 30) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_ColorAndDepth;
  p.depthResolution = Res_640x480;
  p.colorResolution = Res_640x480;
  p.fps = fps;
  p.depthFormat = DepthFormat_Z;
  p.colorFormat = ColorFormat_YUY2;
  return p;
}

// The shared timeline of a 100-ns camera stamp at wrap count `wraps`.
uint64_t Timeline(int wraps, uint64_t stamp) {
  return (static_cast<uint64_t>(wraps) * kTwo32 + static_cast<uint32_t>(stamp * 10)) / 10;
}

class Corrector : public ::testing::Test {
 protected:
  FakeCamera camera;
};

TEST_F(Corrector, TheDefaultsHoldWithoutAConfigurationFile) {
  TimeStampCorrector c(camera, 0, Pair());
  EXPECT_FLOAT_EQ(c.coefficients().depthA, 0.5f);
  EXPECT_EQ(c.coefficients().depthB, 0u);
  EXPECT_FLOAT_EQ(c.coefficients().colorA, 0.05f);
  EXPECT_FLOAT_EQ(c.coefficients().colorB, 0.0f);
  EXPECT_EQ(c.coefficients().colorC, 0u);
  EXPECT_EQ(c.wrapCount(), 10);
}

TEST_F(Corrector, TheConfigurationFileSetsTheCoefficientsAndAnUnreadableKeyKeepsItsDefault) {
  WriteConfig(
      "<RGBSyncCoeff><CoeffDptA_float>0.25</CoeffDptA_float><CoeffDptB_100NS>7</CoeffDptB_100NS>"
      "<CoeffClrA_float>x</CoeffClrA_float><CoeffClrB_float>0.5</CoeffClrB_float>"
      "<CoeffClrC_100NS>11</CoeffClrC_100NS></RGBSyncCoeff>");
  TimeStampCorrector c(camera, 0, Pair());
  EXPECT_FLOAT_EQ(c.coefficients().depthA, 0.25f);
  EXPECT_EQ(c.coefficients().depthB, 7u);
  EXPECT_FLOAT_EQ(c.coefficients().colorA, 0.05f);
  EXPECT_FLOAT_EQ(c.coefficients().colorB, 0.5f);
  EXPECT_EQ(c.coefficients().colorC, 11u);
}

TEST_F(Corrector, TheFirstColourStampIsPlacedOnWrapTenWithItsCorrection) {
  TimeStampCorrector c(camera, 0, Pair(30));
  const uint64_t v = 123456789;
  // Auto exposure at 30 frames per second with integration time 10: 0.05 x 1,000,000.
  EXPECT_EQ(c.UnwrapColor(v), Timeline(10, v) + 50000);
}

TEST_F(Corrector, AColourWrapRaisesTheCountAndALateDepthStampGoesOneWrapLower) {
  camera.inUse[0] = true;  // no corrections: the unwrap alone
  TimeStampCorrector c(camera, 0, Pair());
  const uint64_t before = 429000000;  // 10x = 4,290,000,000, just below 2^32
  const uint64_t after = 100;         // 10x = 1000: the clock came round
  EXPECT_EQ(c.UnwrapColor(before), Timeline(10, before));
  EXPECT_EQ(c.UnwrapColor(after), Timeline(11, after));
  EXPECT_EQ(c.wrapCount(), 11);
  // A depth frame from before the wrap: its 10x value lies just above the old colour value.
  EXPECT_EQ(c.PlaceDepth(before + 1), Timeline(10, before + 1));
  // One from after it, near the new colour value.
  EXPECT_EQ(c.PlaceDepth(after + 5), Timeline(11, after + 5));
}

TEST_F(Corrector, ADepthStampThatWrappedBeforeColourGoesOneWrapHigher) {
  camera.inUse[1] = true;
  TimeStampCorrector c(camera, 0, Pair());
  const uint64_t colour = 429000000;
  (void)c.UnwrapColor(colour);
  EXPECT_EQ(c.PlaceDepth(50), Timeline(11, 50));
  EXPECT_EQ(c.wrapCount(), 10);  // only colour moves the count
}

TEST_F(Corrector, BeforeAnyColourTheDepthStampComesBackWithItsCorrectionOnly) {
  TimeStampCorrector c(camera, 0, Pair());
  EXPECT_EQ(c.PlaceDepth(777), 777u + 90000);
}

struct CorrectionCase {
  const char* name;
  bool autoExposure;
  float exposure;
  int integration;
  int fps;
  float motion;
  uint64_t color;
  uint64_t depth;
};

class Corrections : public Corrector, public ::testing::WithParamInterface<CorrectionCase> {};

TEST_P(Corrections, FollowTheExposureTheRateAndMotionVersusRange) {
  const CorrectionCase& k = GetParam();
  camera.autoExposure = k.autoExposure;
  camera.exposure = k.exposure;
  camera.integrationTime = k.integration;
  camera.motionVsRange = k.motion;
  TimeStampCorrector c(camera, 0, Pair(k.fps));
  EXPECT_EQ(c.ColorCorrection(), k.color);
  EXPECT_EQ(c.DepthCorrection(), k.depth);
}

INSTANTIATE_TEST_SUITE_P(Defaults, Corrections,
                         ::testing::Values(
                             // trunc(2^-6) = 0: a manual short exposure adds nothing.
                             CorrectionCase{"ManualMinus6", false, -6, 10, 30, 0, 0, 90000},
                             // Manual exposure 1: trunc(2) x 10^8 x 0.05 = 10,000,000.
                             CorrectionCase{"Manual1", false, 1, 10, 30, 0, 10000000, 90000},
                             CorrectionCase{"Auto30", true, -6, 10, 30, 0, 50000, 90000},
                             // A profile without a rate: no frame time, never a division by zero.
                             CorrectionCase{"AutoRateZero", true, -6, 10, 0, 0, 50000, 90000},
                             // (100 x 0.082 + 1.8) x 100000 x 0.5.
                             CorrectionCase{"Motion100", true, -6, 0, 60, 100, 0, 500000}),
                         [](const ::testing::TestParamInfo<CorrectionCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Corrector, ABusyCameraGivesNoCorrectionAndIsNotAsked) {
  TimeStampCorrector c(camera, 0, Pair());
  camera.inUse[1] = true;
  const int reads = camera.integrationReads;
  EXPECT_EQ(c.ColorCorrection(), 0u);
  EXPECT_EQ(c.DepthCorrection(), 0u);
  EXPECT_EQ(camera.integrationReads, reads);
  camera.inUse[1] = false;
  EXPECT_EQ(c.ColorCorrection(), 50000u);
}

TEST_F(Corrector, EverySixtiethCallKeepsThePreviousCorrection) {
  TimeStampCorrector c(camera, 0, Pair());
  for (int i = 1; i < 59; ++i) ASSERT_EQ(c.ColorCorrection(), 50000u) << i;
  camera.integrationTime = 20;
  EXPECT_EQ(c.ColorCorrection(), 100000u);  // call 59 recomputes
  camera.integrationTime = 40;
  const int reads = camera.integrationReads;
  EXPECT_EQ(c.ColorCorrection(), 100000u);  // call 60 keeps it, without asking the camera
  EXPECT_EQ(camera.integrationReads, reads);
  EXPECT_EQ(c.ColorCorrection(), 200000u);  // call 61 recomputes again
}

TEST_F(Corrector, AFailedSettingsReadKeepsTheLastValues) {
  camera.autoExposure = false;
  camera.exposure = 1;
  TimeStampCorrector c(camera, 0, Pair());
  EXPECT_EQ(c.ColorCorrection(), 10000000u);
  camera.queryStatus = zantoFailure;
  camera.autoExposure = true;
  EXPECT_EQ(c.ColorCorrection(), 10000000u);
}

TEST(CorrectorValues, TruncationGivesZeroForValuesWithoutOne) {
  EXPECT_EQ(TruncateToU64(-1.5), 0u);
  EXPECT_EQ(TruncateToU64(1e30), 0u);
  EXPECT_EQ(TruncateToU64(12.9), 12u);
}

}  // namespace
