// The extension units against camsim: the control map of the depth and colour units, unsigned
// 8-bit controls, the range check before a write, and the "Zanto KS_Ctrl" controller thread: a
// request that hangs in the camera is carried on by a new thread while the hung one is left to
// end by itself, and a request made before any controller thread ran starts one.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "hwlib/legacy/video/extension_unit.h"
#include "hwlib/legacy/video/ks_controller.h"
#include "tests/hwlib/legacy/video/legacy_video_fixture.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

using namespace legacyvideo;

namespace {

// Sends property requests to the depth and colour extension units and compares the answers with
// the control values held by the simulated camera. Keys xu.2.x hold the depth unit's controls and
// xu.0.x the colour unit's; tests seed them before Open and then go through hal or straight to the
// unit pointers. The controller tests run the request on a second thread under a test clock, so
// that an attempt times out when the test advances the clock and not after a real delay. They also
// compare the count of started threads, which is state shared through ks_controller.
class ExtensionUnitTest : public MediaLayerFixture {
 protected:
  void Open(int cameraIndex = 0) {
    MakeHal(cameraIndex);
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
    depth = hal->DepthExtension();
    color = hal->ColorExtension();
    ASSERT_NE(nullptr, depth);
    ASSERT_NE(nullptr, color);
  }
  // Reads the control from the simulator itself, so a check on a write does not depend on the
  // unit's own read path.
  std::string State(const std::string& key) { return tstest::GetState(sim, camera, key); }
  // Both pointers are null until Open takes them from hal after InitCamera.
  MFExtension* depth = nullptr;
  MFExtension* color = nullptr;
};

// An 8-bit control above 127 reads as the unsigned value its range describes.
TEST_F(ExtensionUnitTest, EightBitControlsReadUnsigned) {
  // As signed bytes 200 would read as -56 and 255 as -1, so either value exposes a signed
  // conversion.
  videotest::SetState(sim, camera, "xu.2.4", "200");
  videotest::SetState(sim, camera, "xu.0.3", "255");
  Open();
  float value = 0;
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(kDepthFirmwareErrorProperty, value));
  EXPECT_EQ(200.0f, value);
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(kColorFirmwareErrorProperty, value));
  EXPECT_EQ(255.0f, value);
}

struct WriteCase {
  const char* name;
  Property property;
  float value;
  TZANTO_STATUS expected;
  const char* key;      // camsim state of the control
  const char* written;  // what it holds afterwards
};

class DepthWriteTest : public ExtensionUnitTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(DepthWriteTest, AWriteIsCheckedAgainstTheRangeThenTruncated) {
  const WriteCase& c = GetParam();
  // The seed shows whether a refused write touched the control: 300 and NaN must leave the 1 in
  // place, while 3.7 must replace it with 3.
  videotest::SetState(sim, camera, c.key, "1");
  Open();
  EXPECT_EQ(c.expected, depth->SetProperty(c.property, c.value));
  EXPECT_EQ(c.written, State(c.key));
}

// The 300 refused for the filter option would become 44 if it were cut to 8 bits first, which is
// why the range check precedes the conversion; the 16-bit dynamic rate takes the same 300 whole.
// NaN compares false with both limits, so a check that only looks for values below or above them
// would let it through.
INSTANTIATE_TEST_SUITE_P(
    Controls, DepthWriteTest,
    ::testing::Values(
        WriteCase{"filter option 3.7 writes 3", ZANTO_PROPERTY_MF_FILTER_OPTION, 3.7f, zantoSuccess,
                  "xu.2.5", "3"},
        WriteCase{"filter option above its maximum", ZANTO_PROPERTY_MF_FILTER_OPTION, 300,
                  zantoPropertyNotInRange, "xu.2.5", "1"},
        WriteCase{"filter option NaN", ZANTO_PROPERTY_MF_FILTER_OPTION, std::nanf(""),
                  zantoPropertyNotInRange, "xu.2.5", "1"},
        WriteCase{"laser power", ZANTO_PROPERTY_MF_LASER_POWER, 16, zantoSuccess, "xu.2.1", "16"},
        WriteCase{"error number has no range", kDepthFirmwareErrorProperty, 1,
                  zantoPropertyNotInRange, "xu.2.4", "1"},
        WriteCase{"dynamic rate is 16 bits", ZANTO_PROPERTY_MF_DYNAMIC_FPS, 300, zantoSuccess,
                  "xu.2.7", "300"},
        WriteCase{"time-stamp switch", kTimeStampProperty, 1, zantoSuccess, "xu.2.5", "1"}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(ExtensionUnitTest, WhatEachUnitServes) {
  Open();
  float value = 0;
  bool isAuto = true, autoCapable = true;
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  // Refusals carry different statuses: a property the unit does not serve is unavailable, an
  // automatic read on depth is not implemented, and an automatic write there is not auto capable.
  EXPECT_EQ(zantoItemUnAvailable, depth->QueryProperty(ZANTO_PROPERTY_MF_POWER_GEAR, value));
  EXPECT_EQ(zantoNotImplemented,
            depth->QueryPropertyAuto(ZANTO_PROPERTY_MF_ACCURACY, isAuto, value));
  EXPECT_EQ(zantoPropertyNotAutoCapable,
            depth->SetPropertyAuto(ZANTO_PROPERTY_MF_ACCURACY, true, 0));
  EXPECT_EQ(zantoItemUnAvailable, depth->QueryPropertyInfo(kDepthFirmwareErrorProperty, range, step,
                                                           defaultValue, autoCapable));
  EXPECT_EQ(zantoItemUnAvailable, color->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  // Power-line frequency goes through the automatic calls on this unit; its plain write and its
  // range query are both refused.
  EXPECT_EQ(zantoNotImplemented, color->SetProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 1));
  EXPECT_EQ(zantoNotImplemented, color->QueryPropertyInfo(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY,
                                                          range, step, defaultValue, autoCapable));
  EXPECT_EQ(zantoNotSupported, color->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, isAuto, value));
  // The power-line switch: automatic when the control reads 1.
  ASSERT_EQ(zantoSuccess,
            color->SetPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, false, 0));
  EXPECT_EQ("0", State("xu.0.2"));
  ASSERT_EQ(zantoSuccess,
            color->SetPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, true, 0));
  ASSERT_EQ(zantoSuccess,
            color->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_TRUE(isAuto);
}

TEST_F(ExtensionUnitTest, AUnitNeverBoundAnswersWithoutTheCamera) {
  MFExtensionDepth unbound;
  MFExtensionColor unboundColor;
  RangeF32 range{};
  // The outputs start at values the calls must change: value goes from 5 to 0 although the read
  // fails, and isAuto goes from true to false.
  float step = 0, defaultValue = 0, value = 5;
  bool autoCapable = true, isAuto = true;
  // The dynamic rate's range is fixed in the unit, so it is answered without a camera; the
  // accuracy range below is not, and fails.
  ASSERT_EQ(zantoSuccess, unbound.QueryPropertyInfo(ZANTO_PROPERTY_MF_DYNAMIC_FPS, range, step,
                                                    defaultValue, autoCapable));
  EXPECT_EQ(0.0f, range.min);
  EXPECT_EQ(1000.0f, range.max);
  EXPECT_EQ(1.0f, step);
  EXPECT_EQ(60.0f, defaultValue);
  EXPECT_EQ(zantoFailure, unbound.QueryPropertyInfo(ZANTO_PROPERTY_MF_ACCURACY, range, step,
                                                    defaultValue, autoCapable));
  EXPECT_EQ(zantoItemUnAvailable, unbound.QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  EXPECT_EQ(0.0f, value);
  EXPECT_EQ(zantoItemUnAvailable, unbound.SetGeneralProperty8(1, 1));
  EXPECT_EQ(zantoItemUnAvailable, unbound.UnRegisterErrorEvents());
  EXPECT_EQ(zantoSuccess, unboundColor.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY,
                                                         isAuto, value));
  EXPECT_FALSE(isAuto);
}

TEST_F(ExtensionUnitTest, AHungRequestIsCarriedOnByANewThreadWithoutKillingTheHungOne) {
  videotest::SetState(sim, camera, "xu.2.2", "3");
  Open();
  // Set after Open, so that no request made while opening can use up the single hang.
  videotest::SetVideoFault(camera, "xu_hang", kDepthFunction, 1, 2);  // next request, control 2
  const unsigned long startedBefore = ks_controller::ThreadsStarted();
  const DWORD hungThread = ks_controller::CurrentThreadId();
  float value = 0;
  TZANTO_STATUS status = zantoFailure;
  {
    // The test clock must be in place before the caller starts, or the caller's timeout would run
    // on real time.
    tstest::TestClockScope clock;
    std::thread caller([&] { status = hal->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value); });
    // Time may move only once the request hangs inside the camera and the caller is waiting on the
    // clock; an earlier advance would expire nothing, or an attempt that never reached the camera.
    ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["xu_hangs"] == 1; }));
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
    clock.Advance(ks_controller::kAttemptMs);
    caller.join();
  }
  EXPECT_EQ(zantoSuccess, status);
  EXPECT_EQ(3.0f, value);
  // One expired attempt costs exactly one replacement thread, and the 3 read above came from it,
  // since the first thread is still hanging.
  EXPECT_EQ(startedBefore + 1, ks_controller::ThreadsStarted());
  EXPECT_NE(hungThread, ks_controller::CurrentThreadId());
  // The abandoned thread is still inside the camera's call: it was not killed.
  EXPECT_EQ(0, videotest::Counters(camera)["xu_hangs_ended"]);

  // Its answer comes after its caller has gone and touches only the request they shared; the
  // new thread goes on serving.
  videotest::ClearVideoFaults(camera);
  ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["xu_hangs_ended"] == 1; }));
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_MF_ACCURACY, 1));
  EXPECT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  EXPECT_EQ(1.0f, value);
}

TEST_F(ExtensionUnitTest, ARequestThatNeverAnswersFailsAfterTenAttempts) {
  Open();
  videotest::SetVideoFault(camera, "xu_hang", kDepthFunction, -1, 1);
  const unsigned long startedBefore = ks_controller::ThreadsStarted();
  TZANTO_STATUS status = zantoSuccess;
  unsigned char value = 1;
  {
    tstest::TestClockScope clock;
    // Polled by the loop while the caller runs, hence atomic; status and value are plain and are
    // read only after the join.
    std::atomic<bool> done{false};
    std::thread caller([&] {
      value = depth->GetGeneralProperty8(1, &status);
      done = true;
    });
    for (int step = 0; step < 400 && !done; ++step) {
      // Advances only when someone is waiting, one attempt at a time, so each step expires the
      // wait then pending and the retries get real time to start.
      if (clock.clock().PendingWaits() > 0) clock.Advance(ks_controller::kAttemptMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    caller.join();
  }
  EXPECT_EQ(zantoFailure, status);
  EXPECT_EQ(0, value);
  // Each expired attempt starts a replacement, the last one included.
  EXPECT_EQ(startedBefore + ks_controller::kAttempts, ks_controller::ThreadsStarted());
  videotest::ClearVideoFaults(camera);
  ASSERT_TRUE(Eventually([&] {
    auto counters = videotest::Counters(camera);
    // Equality alone would also hold at zero hangs, so at least one is required. The wait keeps
    // hung threads from outliving the test.
    return counters["xu_hangs"] >= 1 && counters["xu_hangs_ended"] == counters["xu_hangs"];
  }));
}

// A media layer of another camera index starts no controller thread.
TEST_F(ExtensionUnitTest, ARequestBeforeAnyControllerThreadStartsOneOnItsSecondAttempt) {
  videotest::SetState(sim, camera, "xu.2.6", "9");
  Open(1);
  ASSERT_EQ(0u, ks_controller::CurrentThreadId());
  float value = 0;
  TZANTO_STATUS status = zantoFailure;
  {
    tstest::TestClockScope clock;
    std::thread caller([&] {
      status = depth->QueryProperty(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, value);
    });
    // With no controller thread nobody takes the request, so the first attempt simply runs out;
    // the second starts a thread and reads the 9.
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
    clock.Advance(ks_controller::kAttemptMs);
    caller.join();
  }
  EXPECT_EQ(zantoSuccess, status);
  EXPECT_EQ(9.0f, value);
  // An absolute count, unlike the differences used above, so it must stand at zero when the
  // request is made.
  EXPECT_EQ(1u, ks_controller::ThreadsStarted());
  // The request started this thread, not the media layer, so the test stops it itself.
  ks_controller::Stop();
}

}  // namespace
