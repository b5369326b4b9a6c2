// The time-stamp correctors: the shared wrap count of the two parts (stamps before any colour
// stamp, just before and after a wrap, wrap counts that differ between the parts' own clocks),
// the generation offsets and the clock unwrapper of the video layer.
#include "hwlib/streams/sync/time_stamp_corrector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "hwlib/hal/video/time_stamp_unwrapper.h"
#include "hwlib/hal/video/windows_version.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "tests/hwlib/streams/sync/sync_fakes.h"

namespace {

using namespace Zanto;
using namespace synctest;

constexpr uint64_t kTwoTo32 = uint64_t{1} << 32;

// The stamp the video layer passes for the camera clock `clock` after `wraps` wraps of that
// part's own clock.
uint64_t StampOf(uint64_t wraps, uint32_t clock) { return ((wraps << 32) | clock) / 10; }
// What a corrector gives for the clock placed at wrap count `high` (the clock as the stamp keeps
// it: to a multiple of 10 ticks).
uint64_t Corrected(int32_t high, uint64_t stamp) {
  const uint32_t ticks = static_cast<uint32_t>(stamp) * 10u;
  return ((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | ticks) / 10;
}

struct Step {
  bool color;      // else depth
  uint64_t wraps;  // of the part's own clock
  uint32_t clock;
  int32_t high;  // the wrap count the result lands on; -1: the stamp comes back unchanged
};
struct WrapCase {
  const char* name;
  std::vector<Step> steps;
};

class WrapPlacement : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapPlacement, LandsOnTheSharedWrapCount) {
  TimeStampCorrector_1_5 corrector(nullptr);  // no delay: the placement alone
  int n = 0;
  for (const Step& s : GetParam().steps) {
    SCOPED_TRACE(n++);
    const uint64_t stamp = StampOf(s.wraps, s.clock);
    const uint64_t got =
        s.color ? corrector.CorrectColorTimeStamp(stamp) : corrector.CorrectDepthTimeStamp(stamp);
    EXPECT_EQ(s.high < 0 ? stamp : Corrected(s.high, stamp), got);
  }
}

const WrapCase kWrapCases[] = {
    {"DepthBeforeAnyColourIsUnchanged", {{false, 0, 123450, -1}, {false, 3, 99990, -1}}},
    {"FirstColourStampSevenGives4294967303", {{true, 0, 70, 10}}},
    {"DepthAfterItsOwnWrapGetsTheNextCount",
     {{true, 0, 4000000000u, 10}, {false, 0, 100, 11}, {false, 0, 3999999000u, 10}}},
    {"DepthFromBeforeTheColourWrapGetsThePreviousCount",
     {{true, 0, 100, 10}, {false, 0, 4000000000u, 9}}},
    {"EqualTicksGetTheCurrentCount", {{true, 0, 5000000, 10}, {false, 0, 5000000, 10}}},
    {"ColourWrapAdvancesTheCountDepthJustBeforeAndAfter",
     {{true, 0, 4294967290u, 10},
      {false, 0, 4294967200u, 10},
      {true, 1, 30, 11},
      {false, 0, 4294967280u, 10},
      {false, 1, 20, 11}}},
    {"DepthJustAfterItsWrapBeforeTheColourWraps",
     {{true, 0, 4294967000u, 10}, {false, 1, 500, 11}, {true, 1, 600, 11}}},
    {"PartsWhoseOwnClocksWrappedDifferentlyStillMeet",
     {{true, 2, 1000000, 10}, {false, 5, 999000, 10}, {false, 0, 1001000, 10}}},
    {"SeveralColourWrapsCountEachOnce",
     {{true, 0, 4000000000u, 10},
      {true, 1, 1000, 11},
      {true, 1, 4000000000u, 11},
      {true, 2, 1000, 12},
      {true, 2, 4000000000u, 12},
      {true, 3, 1000, 13},
      {false, 7, 900, 13}}},
};

INSTANTIATE_TEST_SUITE_P(Corrector, WrapPlacement, ::testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TimeStampCorrector, FirstColourStampMatchesTheWorkedValue) {
  TimeStampCorrector_1_5 corrector(nullptr);
  EXPECT_EQ(4294967303u, corrector.CorrectColorTimeStamp(7));
  EXPECT_EQ(TimeStampCorrectorBase::kInitialWrapCount, corrector.wrapCount());
}

// Generation 1.5: the reported delay (tenths of a millisecond) moves every depth stamp before it
// is placed; colour stamps stay.
struct DelayCase {
  const char* name;
  long delay;
  int64_t moved;  // 100-ns units
};
class DepthDelayOffset : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DepthDelayOffset, MovesDepthStampsByTheDelay) {
  SyncHost host;
  host.syncHal->depthDelay = GetParam().delay;
  DepthDelayReader reader(host);
  ASSERT_EQ(zantoSuccess, reader.ReadFromCamera());
  TimeStampCorrector_1_5 corrector(&reader);
  EXPECT_EQ(static_cast<uint64_t>(GetParam().moved), corrector.GetDepthOffset());
  const uint64_t colour = corrector.CorrectColorTimeStamp(StampOf(0, 50000000));
  const uint64_t depth = corrector.CorrectDepthTimeStamp(StampOf(0, 50000000));
  EXPECT_EQ(GetParam().moved, static_cast<int64_t>(depth - colour));
}

const DelayCase kDelayCases[] = {{"None", 0, 0},
                                 {"TwentyFive", 25, 25000},
                                 {"OneAndAHalfMs", 150, 150000},
                                 {"Negative", -20, -20000}};
INSTANTIATE_TEST_SUITE_P(Corrector, DepthDelayOffset, ::testing::ValuesIn(kDelayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Generation 1.0: offsets from the configuration's coefficients and the camera's settings.
class Generation10Offsets : public ::testing::Test {
 protected:
  void TearDown() override { RemoveConfig(); }
  // A config.xml with the given RGBSyncCoeff body.
  static void WriteCoefficients(const std::string& coefficients) {
    synctest::WriteConfig("<Root><RGBSyncCoeff>" + coefficients + "</RGBSyncCoeff></Root>");
  }
  void SetUp() override {
    // Only this process's own config.xml (none unless a test writes one) is read.
    ASSERT_EQ(0, chdir(platform::SystemRoot().c_str()));
    host.generation = Generation_1_0;
  }
  TZANTOStreamProfile profile = Pair(Res_640x480, 30);
  SyncHost host;
  Settings settings;
};

TEST_F(Generation10Offsets, CarriedCoefficientsGiveTheMotionRangeDepthOffsetAndNoColourOffset) {
  struct Case {
    float motionRange;
    uint64_t depthOffset;
  } const cases[] = {{0, 180000}, {10, 262000}, {-5, 139000}};
  for (const Case& c : cases) {
    settings.motionRange = c.motionRange;
    TimeStampCorrector_1_0 corrector(0, profile, host, &settings);
    EXPECT_FLOAT_EQ(1.0f, corrector.coeffDptA());
    EXPECT_EQ(c.depthOffset, corrector.GetDepthOffset()) << c.motionRange;
    EXPECT_EQ(0u, corrector.GetColorOffset());
    const uint64_t stamp = StampOf(0, 1000000);
    const uint64_t colour = corrector.CorrectColorTimeStamp(stamp);
    EXPECT_EQ(colour + c.depthOffset, corrector.CorrectDepthTimeStamp(stamp));
  }
}

TEST_F(Generation10Offsets, NoKeysInTheFileGiveNoOffsets) {
  WriteCoefficients("");
  TimeStampCorrector_1_0 corrector(0, profile, host, &settings);
  EXPECT_EQ(0u, corrector.GetDepthOffset());
  EXPECT_EQ(0u, corrector.GetColorOffset());
}

TEST_F(Generation10Offsets, ColourOffsetFollowsExposureFrameRateAndIntegrationTime) {
  WriteCoefficients(
      "<CoeffDptA_float>1.0</CoeffDptA_float><CoeffClrA_float>1.0</CoeffClrA_float>"
      "<CoeffClrB_float>0.5</CoeffClrB_float><CoeffClrC_100NS>7</CoeffClrC_100NS>");
  host.syncHal->integrationTime = 20;
  struct Case {
    const char* name;
    bool autoExposure;
    float exposure;
    int fps;
    uint64_t offset;
  } const cases[] = {
      // integration 20 x 100000, frame 100000000 / 30 = 3333333, halved (truncated), + 7
      {"AutomaticAt30", true, 0, 30, 2000000 + 1666666 + 7},
      // 2^-6 s = 1562500 for both, the frame half of it
      {"ManualExposure", false, -6, 30, 1562500 + 781250 + 7},
      // A profile without a frame rate has no frame time: finite, no crash.
      {"AutomaticWithoutFrameRate", true, 0, 0, 2000000 + 7},
      // An exposure whose time has no integer form is left out.
      {"ManualExposureOutOfRange", false, 1000, 30, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.autoExposure = c.autoExposure;
    settings.exposure = c.exposure;
    TZANTOStreamProfile p = profile;
    p.fps = c.fps;
    TimeStampCorrector_1_0 corrector(0, p, host, &settings);
    EXPECT_EQ(c.offset, corrector.GetColorOffset());
  }
}

TEST_F(Generation10Offsets, UnansweredSettingsCountAsAutomaticExposure) {
  WriteCoefficients("<CoeffClrA_float>1.0</CoeffClrA_float>");
  host.syncHal->integrationTime = 3;
  settings.answer = false;
  TimeStampCorrector_1_0 corrector(0, profile, host, &settings);
  EXPECT_EQ(300000u, corrector.GetColorOffset());
  EXPECT_EQ(1, host.syncHal->integrationReads.load());
}

TEST_F(Generation10Offsets, ABusyCameraGivesZeroForThatFrameOnly) {
  WriteCoefficients(
      "<CoeffClrC_100NS>5000</CoeffClrC_100NS><CoeffDptA_float>1.0</CoeffDptA_float>");
  TimeStampCorrector_1_0 corrector(0, profile, host, &settings);
  EXPECT_EQ(5000u, corrector.GetColorOffset());
  for (int part : {0, 1}) {
    host.MarkInUse(part);
    EXPECT_EQ(0u, corrector.GetColorOffset());
    EXPECT_EQ(0u, corrector.GetDepthOffset());
    host.MarkNotInUse(part);
  }
  EXPECT_EQ(5000u, corrector.GetColorOffset());
  EXPECT_EQ(180000u, corrector.GetDepthOffset());
}

TEST_F(Generation10Offsets, OnAGeneration15CameraTheOffsetsStayZero) {
  WriteCoefficients(
      "<CoeffClrC_100NS>5000</CoeffClrC_100NS><CoeffDptA_float>1.0</CoeffDptA_float>");
  host.generation = Generation_1_5;
  TimeStampCorrector_1_0 corrector(0, profile, host, &settings);
  EXPECT_EQ(0u, corrector.GetColorOffset());
  EXPECT_EQ(0u, corrector.GetDepthOffset());
}

TEST(ToU64, ValuesWithoutAnIntegerFormGiveZero) {
  EXPECT_EQ(0u, ToU64(std::nan("")));
  EXPECT_EQ(0u, ToU64(INFINITY));
  EXPECT_EQ(0u, ToU64(-1.0));
  EXPECT_EQ(0u, ToU64(1e30));
  EXPECT_EQ(1562500u, ToU64(1562500.9));
}

TEST(TimeStampUnwrapper, CountsAWrapWhenTheClockComesRound) {
  TimeStampUnwrapper unwrapper;
  EXPECT_EQ(4294967280u, unwrapper.Unwrap(4294967280u));
  EXPECT_EQ(kTwoTo32 + 16, unwrapper.Unwrap(16));
  EXPECT_EQ(kTwoTo32 + 16, unwrapper.Last());
}

struct VersionCase {
  uint32_t major, minor;
  bool orLater;  // on the platform's 10.0
};
class WindowsVersion : public ::testing::TestWithParam<VersionCase> {};
TEST_P(WindowsVersion, ComparesMajorThenMinor) {
  EXPECT_EQ(GetParam().orLater, IsWindowsVersionOrLater(GetParam().major, GetParam().minor));
}
INSTANTIATE_TEST_SUITE_P(Platform, WindowsVersion,
                         ::testing::Values(VersionCase{6, 1, true}, VersionCase{6, 2, true},
                                           VersionCase{10, 0, true}, VersionCase{10, 1, false},
                                           VersionCase{11, 0, false}),
                         [](const auto& info) {
                           return "V" + std::to_string(info.param.major) + "_" +
                                  std::to_string(info.param.minor);
                         });

TEST(WindowsVersion, EightOrLaterOnThePlatform) { EXPECT_TRUE(IsWindows8OrLater()); }

}  // namespace
