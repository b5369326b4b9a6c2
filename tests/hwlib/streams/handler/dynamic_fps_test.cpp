// The dynamic depth frame rate: the rate tables by depth format, trimmed to the running stream's
// rate (half of it for relative infrared), and the change sent to the camera.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hwlib/streams/handler/properties.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/streams/handler/property_fixture.h"

namespace streamtest {
namespace {

// Checks the list of depth rates the stream handler offers for the running stream, the helper that
// trims such a list, and the call that sends a new rate. The handler tests start streams through a
// PropertyHandler, then read the returned list or the writes its fake hardware layer logged. Rates
// turns the fixed-size record into a vector and also expects -1 in each slot from count to the
// end, so a trim that leaves old rates behind the count fails too. Tests that compare writes empty
// the log after starting the stream, so only SetDynamicFps's own write can remain.
std::vector<int> Rates(const DynamicFpsData& d) {
  std::vector<int> out;
  for (int i = 0; i < d.count; ++i) out.push_back(d.fpsList[i]);
  for (int i = d.count; i < kDynamicFpsListSize; ++i) EXPECT_EQ(-1, d.fpsList[i]) << i;
  return out;
}

struct RateCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores.
  const char* name;
  TDepthFormat format;
  int registeredFps;
  std::vector<int> rates;
};
class DynamicRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(DynamicRates, OfTheRunningDepthStream) {
  const RateCase& c = GetParam();
  PropertyHandler h;
  h.Stream(DepthProfile(Res_640x480, c.registeredFps, c.format));
  EXPECT_EQ(c.rates, Rates(h.fsm.GetCurrDynamicFpsData()));
}

// The registered rate is a limit and need not be in the list: Z at 200 yields 110 and below, with
// no 200 added. A limit under the lowest entry leaves nothing, as with 25 against a lowest rate of
// 30.
INSTANTIATE_TEST_SUITE_P(
    Tables, DynamicRates,
    ::testing::Values(
        RateCase{"Z60", DepthFormat_Z, 60, {60, 30, 15, 5, 2}},
        RateCase{"Z110", DepthFormat_Z, 110, {110, 60, 30, 15, 5, 2}},
        RateCase{"Z200", DepthFormat_Z, 200, {110, 60, 30, 15, 5, 2}},
        RateCase{"Z30", DepthFormat_Z, 30, {30, 15, 5, 2}},
        RateCase{"Z1BelowTheTable", DepthFormat_Z, 1, {}},
        RateCase{"HighFps300", DepthFormat_HighFPSIntensity8bpp, 300, {300, 240, 120, 60, 30}},
        RateCase{"HighFps25", DepthFormat_HighFPSIntensity8bpp, 25, {}},
        // Registered at 60: the stream runs at 120, the table is compared with 60.
        RateCase{"RelativeIr60", DepthFormat_RelativeIR, 60, {60, 30}},
        RateCase{"RelativeIr100", DepthFormat_RelativeIR, 100, {100, 60, 30}}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

TEST(DynamicRates, NoTableForAnInternalFormatAndNoneWithoutADepthStream) {
  PropertyHandler h;
  h.fsm.OpenRestrictedAbilities();
  EXPECT_EQ(std::vector<int>{}, Rates(h.fsm.GetCurrDynamicFpsData()));
  h.Stream(ColorProfile());
  EXPECT_EQ(std::vector<int>{}, Rates(h.fsm.GetCurrDynamicFpsData()));
  int handle = 0;
  ASSERT_EQ(zantoSuccess, h.Register(DepthProfile(Res_640x480, 30, DepthFormat_ZI24), handle));
  EXPECT_EQ(std::vector<int>{}, Rates(h.fsm.GetCurrDynamicFpsData()));  // registered, not streaming
  // From here the depth stream has a frame ordered, so the empty list can no longer be put down to
  // a stream that is not running; it comes from the format.
  ASSERT_EQ(zantoSuccess, h.fsm.GetFrame(handle, true));
  EXPECT_EQ(std::vector<int>{}, Rates(h.fsm.GetCurrDynamicFpsData()));
}

TEST(RemoveRatesAboveCurrent, KeepsTheRatesNotAboveInOrder) {
  // The limit 99 falls between two entries: 200 and 100 go, 60 and 30 move to the front, and count
  // drops from 4 to 2.
  DynamicFpsData d{4, {200, 100, 60, 30, -1, -1, -1, -1, -1, -1}};
  zanto_streams::RemoveRatesAboveCurrent(d, 99);
  EXPECT_EQ((std::vector<int>{60, 30}), Rates(d));
  zanto_streams::RemoveRatesAboveCurrent(d, 10);
  EXPECT_EQ(std::vector<int>{}, Rates(d));
  zanto_streams::RemoveRatesAboveCurrent(d, 10);  // empty stays empty
  EXPECT_EQ(0, d.count);
}

TEST(SetDynamicFps, SendsTheRateWhileDepthStreams) {
  PropertyHandler h;
  h.Stream(DepthProfile(Res_640x480, 60, DepthFormat_Z));
  h.host.hal->props.TakeWrites();
  EXPECT_EQ(zantoSuccess, h.fsm.SetDynamicFps(30));
  EXPECT_EQ(std::vector<std::string>{"Set 5020 30"}, h.host.hal->props.TakeWrites());
  EXPECT_EQ(30, h.fsm.DynamicFps());
}

TEST(SetDynamicFps, DoublesTheRateOfARelativeInfraredStream) {
  PropertyHandler h;
  h.Stream(DepthProfile(Res_640x480, 60, DepthFormat_RelativeIR));
  h.host.hal->props.TakeWrites();
  EXPECT_EQ(zantoSuccess, h.fsm.SetDynamicFps(30));
  EXPECT_EQ(std::vector<std::string>{"Set 5020 60"}, h.host.hal->props.TakeWrites());
  // The handler reports the doubled rate it sent to the camera, 60, and not the 30 it was asked
  // for.
  EXPECT_EQ(60, h.fsm.DynamicFps());
}

TEST(SetDynamicFps, WithoutADepthStreamNothingIsSent) {
  PropertyHandler h;
  h.Stream(ColorProfile());
  h.host.hal->props.TakeWrites();
  LogCapture log;
  EXPECT_EQ(zantoFailure, h.fsm.SetDynamicFps(30));
  EXPECT_TRUE(log.Has("WARN", "SetDynamicFps failed - no stream of depth"));
  EXPECT_TRUE(h.host.hal->props.TakeWrites().empty());
  EXPECT_EQ(0, h.fsm.DynamicFps());
}

TEST(SetDynamicFps, ARefusedRateKeepsTheLastOne) {
  PropertyHandler h;
  h.Stream(DepthProfile(Res_640x480, 60, DepthFormat_Z));
  ASSERT_EQ(zantoSuccess, h.fsm.SetDynamicFps(15));
  // The refusal is switched on only after 15 was accepted, so the 15 checked at the end can only
  // come from that earlier call.
  h.host.hal->props[ZANTO_PROPERTY_MF_DYNAMIC_FPS].setResult = zantoPropertyNotInRange;
  LogCapture log;
  EXPECT_EQ(zantoPropertyNotInRange, h.fsm.SetDynamicFps(5000));
  EXPECT_TRUE(log.Has("WARN", "SetDynamicFps returned error zantoPropertyNotInRange"));
  EXPECT_EQ(15, h.fsm.DynamicFps());
}

}  // namespace
}  // namespace streamtest
