// The media layer against camsim: the part-open matrix of InitCamera, closing with its flush and
// the 3000 ms idle power-down on the test clock, the immediate close, the release of a device
// whose idle time still runs when the layer goes, the property cascades, the profiles and the
// time-stamp switch of older firmware.
#include <gtest/gtest.h>

#include <thread>

#include "hwlib/legacy/video/extension_unit.h"
#include "tests/hwlib/legacy/video/legacy_video_fixture.h"
#include "tests/support/test_support.h"

using namespace legacyvideo;

namespace {

// Written as a literal rather than read from the layer, so a layer with another idle time fails
// the closing tests. They advance the clock by parts of it: 2999 then 1, or 1500 then 3000.
constexpr DWORD kIdleMs = 3000;

class MediaLayerTest : public MediaLayerFixture {};

// --- InitCamera(2) -------------------------------------------------------------------------------

enum class Before { kNothing, kColour, kBoth };

// One row: the parts opened beforehand, the slot as it then looks, and the answer and open parts
// expected of a second InitCamera. The rows are filled by position, so a new or moved field means
// editing each of them.
struct OpenCase {
  const char* name;
  bool colourListed, depthListed, cameraObjects;
  Before opened;
  TZANTO_STATUS expected;
  bool colourOpen, depthOpen;  // afterwards
};

// WithParamInterface alone is added because MediaLayerFixture already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class OpenMatrixTest : public MediaLayerFixture, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenMatrixTest, InitCameraBothAnswersAndOpensAsTheMatrixSays) {
  const OpenCase& c = GetParam();
  MakeHal();
  // The earlier open runs while the slot still lists both parts as SetUp left them, so it succeeds
  // in full whatever the row says about listing.
  if (c.opened == Before::kColour) {
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  }
  if (c.opened == Before::kBoth) {
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  }
  // Only now does the slot take the row's state, so a part can be open and yet no longer listed.
  // The 5010 row relies on this: both parts are open, neither is listed, and the answer is still
  // that the camera is already initialized.
  objects.details.ColorConnected = c.colourListed;
  objects.details.DepthConnected = c.depthListed;
  objects.exists = c.cameraObjects;
  // A failing status does not mean that nothing opened. With colour listed and depth not, the
  // answer is zantoDepthDeviceNotConnected, yet the colour device stays open.
  EXPECT_EQ(c.expected, hal->InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(c.colourOpen, hal->ColorDevice() != nullptr);
  EXPECT_EQ(c.depthOpen, hal->DepthDevice() != nullptr);
  // Each extension must come and go with its device; a device without its extension, or the
  // reverse, fails the row.
  EXPECT_EQ(c.colourOpen, hal->ColorExtension() != nullptr);
  EXPECT_EQ(c.depthOpen, hal->DepthExtension() != nullptr);
  // Put back before TearDown destroys the layer, because the double's AcquireCamera and
  // LockCameraWhenPartFree answer false while this is false.
  objects.exists = true;
}

// The rows' names contain spaces, which GoogleTest does not accept in a parameter name, so each
// goes through ReadableName. The resulting names must stay unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Parts, OpenMatrixTest,
    ::testing::Values(OpenCase{"both closed open both", true, true, true, Before::kNothing,
                               zantoSuccess, true, true},
                      OpenCase{"both open answer 5010 untouched", false, false, true, Before::kBoth,
                               zantoCameraAlreadyInitialized, true, true},
                      OpenCase{"colour open opens depth", true, true, true, Before::kColour,
                               zantoSuccess, true, true},
                      OpenCase{"neither listed", false, false, true, Before::kNothing, zantoFailure,
                               false, false},
                      OpenCase{"depth not listed", true, false, true, Before::kNothing,
                               zantoDepthDeviceNotConnected, true, false},
                      OpenCase{"colour not listed", false, true, true, Before::kNothing,
                               zantoColorDeviceNotConnected, false, true},
                      OpenCase{"no camera objects", true, true, false, Before::kNothing,
                               zantoDeviceNotConnected, false, false}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(MediaLayerTest, OnePartOpensAloneAndAnUnknownTypeFails) {
  MakeHal();
  EXPECT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  EXPECT_EQ(nullptr, hal->ColorDevice());
  EXPECT_NE(nullptr, hal->DepthDevice());
  EXPECT_EQ(zantoCameraAlreadyInitialized, hal->InitCamera(StreamType_Depth));
  // The cast gives a value outside the named stream types; it must fail and not be taken for one
  // of them.
  EXPECT_EQ(zantoFailure, hal->InitCamera(static_cast<TStreamType>(3)));
}

// --- Streams -------------------------------------------------------------------------------------

TEST_F(MediaLayerTest, FramesOfBothPartsReachTheStreamSink) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  // Both parts follow the same order: open, choose the stream, activate the configuration, start.
  // Depth and colour go through it separately and then run at the same time.
  ASSERT_EQ(zantoSuccess, hal->SetDepthStream(HW_Z, Res_640x480, 60));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwDepthConfiguration());
  ASSERT_EQ(zantoSuccess, hal->SetColorStream(HW_YUY, Res_640x360, 30));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwColorConfiguration());
  ASSERT_EQ(zantoSuccess, hal->StartDepthStream());
  ASSERT_EQ(zantoSuccess, hal->StartColorStream());
  // The samples arrive on other threads, hence the atomic counters and the poll. Three of each
  // show that reading goes on after the first frame.
  EXPECT_TRUE(Eventually([&] { return sink.depthSamples >= 3 && sink.colorSamples >= 3; }));
  EXPECT_EQ(zantoSuccess, hal->StopDepthStream());
  EXPECT_EQ(zantoSuccess, hal->StopColorStream());
  EXPECT_EQ(zantoSuccess, hal->CloseCamera(true));
}

TEST_F(MediaLayerTest, StreamOperationsOfAClosedPartFail) {
  MakeHal();
  EXPECT_EQ(zantoFailure, hal->SetColorStream(HW_YUY, Res_640x480, 30));
  EXPECT_EQ(zantoFailure, hal->SetDepthStream(HW_Z, Res_640x480, 60));
  // Activating colour has an error code of its own, while the same call for depth answers the
  // plain zantoFailure.
  EXPECT_EQ(zantoCamActivateCurrentHwColorConfigurationFailed,
            hal->ActivateCurrentHwColorConfiguration());
  EXPECT_EQ(zantoFailure, hal->ActivateCurrentHwDepthConfiguration());
  EXPECT_EQ(zantoFailure, hal->StartDepthStream());
  EXPECT_EQ(zantoFailure, hal->StopColorStream());
  // The reserved calls need neither an open device nor an argument.
  EXPECT_EQ(zantoSuccess, hal->Reserved1(nullptr));
  EXPECT_EQ(zantoSuccess, hal->Reserved2(nullptr));
}

// --- Closing -------------------------------------------------------------------------------------

TEST_F(MediaLayerTest, ClosingAPartNeverOpenedOnlyMarksIt) {
  MakeHal();
  EXPECT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, false));
  // The close marks the part in use although there was no device to close. The mark stays until
  // MarkNotInUse, which the fixture calls in TearDown.
  EXPECT_TRUE(objects.InUse(CamType_Depth));
  EXPECT_FALSE(objects.InUse(CamType_Color));
  EXPECT_EQ(nullptr, hal->DepthDevice());
}

// A depth stream whose next read hangs in the camera, so that a flush completes only once the
// read returns; the test clock runs the close's 1 s steps.
class SlowFlushTest : public MediaLayerFixture {
 protected:
  void SetUp() override {
    MediaLayerFixture::SetUp();
    MakeHal();
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
    ASSERT_EQ(zantoSuccess, hal->SetDepthStream(HW_Z, Res_640x480, 60));
    ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwDepthConfiguration());
    ASSERT_EQ(zantoSuccess, hal->StartDepthStream());
    // One delivered sample proves that the read loop runs, so there is a next read for the fault
    // to catch.
    ASSERT_TRUE(Eventually([&] { return sink.depthSamples >= 1; }));
    clock = std::make_unique<tstest::TestClockScope>();
    videotest::SetVideoFault(camera, "read_hang", kDepthFunction, 1, 0);
    // The close may start only once the read really hangs; before that a flush could complete at
    // once and the close would never enter its step wait.
    ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["read_hangs"] == 1; }));
  }
  // The order matters. Clearing the fault lets the hung read return, so the flush can end and the
  // closing thread can be joined. The join comes before the clock goes because that thread waits
  // on it, and before the base class destroys the layer it is calling into. Destroying a
  // std::thread that is still joinable would terminate the process.
  void TearDown() override {
    videotest::ClearVideoFaults(camera);
    if (closer.joinable()) closer.join();
    clock.reset();
    MediaLayerFixture::TearDown();
  }
  // Starts the close and returns once it waits for the flush.
  void StartClose() {
    // Counted before the thread starts, since other waits may already be pending; one more than
    // this count means that the close has reached its flush wait.
    const size_t before = clock->clock().PendingWaits();
    closer = std::thread([&] {
      hal->CloseCamera(StreamType_Depth, false);
      closed = true;
    });
    ASSERT_TRUE(clock->WaitForPendingWaits(before + 1));
  }
  // Lets one 1 s step of the flush wait pass.
  void Step() {
    const size_t before = clock->clock().PendingWaits();
    clock->Advance(MediaFoundationHal::kFlushStepMs);
    // Either the close waits again or it ended.
    Eventually([&] { return closed.load() || clock->clock().PendingWaits() >= before; }, 200);
    // The wait count can look right before the closing thread has acted on the new time, so a
    // short real pause lets it finish before the caller reads the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::unique_ptr<tstest::TestClockScope> clock;
  std::thread closer;
  // Set after CloseCamera returns, whatever its status; it says that the close came back, not that
  // it succeeded.
  std::atomic<bool> closed{false};
};

TEST_F(SlowFlushTest, TheCloseWaitsInStepsWhileThePartIsStillListed) {
  StartClose();
  Step();
  Step();
  EXPECT_FALSE(closed);
  // Goes through SetListed, which takes the double's mutex, because the closing thread may be
  // reading the details now. The next step is the one that must end the close.
  objects.SetListed(CamType_Depth, false);  // the interface left
  Step();
  EXPECT_TRUE(Eventually([&] { return closed.load(); }));
  EXPECT_NE(nullptr, hal->DepthDevice());  // left to the power saver
}

TEST_F(SlowFlushTest, OnWindows7AnUnlistedPartWaitsOneSecondAtMost) {
  // Set before the closing thread starts, so the whole close runs under the Windows 7 rule.
  hal->SetWindows7ForTesting(true);
  objects.SetListed(CamType_Depth, false);
  StartClose();
  // The part is unlisted from the start, yet the close still waits out its first step; StartClose
  // has returned only because that wait is pending.
  EXPECT_FALSE(closed);
  Step();
  EXPECT_TRUE(Eventually([&] { return closed.load(); }));
}

TEST_F(SlowFlushTest, AFlushThatNeverCompletesIsGivenUpAtTheDeviceLimit) {
  StartClose();
  // Runs the steps that stay below the limit. With 1000 ms steps and a limit of, say, 5000, it
  // makes four steps (waited 0 to 3000) and the close must still be waiting after each; the Step
  // after the loop reaches the limit.
  for (DWORD waited = 0; waited + MediaFoundationHal::kFlushStepMs < MFDevice::kFlushLimitMs;
       waited += MediaFoundationHal::kFlushStepMs) {
    Step();
    EXPECT_FALSE(closed) << waited;
  }
  Step();
  // The read still hangs here, so the close returned because of the limit and not because the
  // flush completed.
  EXPECT_TRUE(Eventually([&] { return closed.load(); }));
}

TEST_F(MediaLayerTest, AClosedPartIsFlushedAndPoweredDownAfterTheIdleTime) {
  tstest::TestClockScope clock;
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, false));
  // The flush completed; the device waits for its power saver.
  ASSERT_NE(nullptr, hal->DepthDevice());
  // The clock may be advanced only once the power saver waits; time passed before that would not
  // count towards its idle time.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(kIdleMs - 1);
  // Nothing should happen at 2999 ms, and that cannot be polled for, so a real pause gives a
  // power-down that comes too early the chance to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_NE(nullptr, hal->DepthDevice());
  clock.Advance(1);
  // The power-down happens on another thread, so the device disappears some time after the last
  // millisecond has passed.
  EXPECT_TRUE(Eventually([&] { return hal->DepthDevice() == nullptr; }));
  EXPECT_EQ(nullptr, hal->DepthExtension());
  // Powered down, the part opens anew.
  EXPECT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
}

TEST_F(MediaLayerTest, OpeningAgainWithinTheIdleTimeReusesTheDevice) {
  tstest::TestClockScope clock;
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  MFDevice* device = hal->ColorDevice();
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Color, false));
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(kIdleMs / 2);
  // Already initialized is the expected answer here: the device is still open halfway through the
  // idle time, and asking again keeps it.
  EXPECT_EQ(zantoCameraAlreadyInitialized, hal->InitCamera(StreamType_Color));
  // No pending wait means that the second open ended the idle wait. The clock then goes on to 4500
  // ms after the close, well past the idle time, and the device must still be the same object.
  ASSERT_TRUE(Eventually([&] { return clock.clock().PendingWaits() == 0; }));
  clock.Advance(kIdleMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(device, hal->ColorDevice());
}

TEST_F(MediaLayerTest, APartWhoseStreamIsStillInUseKeepsItsDeviceAtTheTimeOut) {
  tstest::TestClockScope clock;
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  // The sink now reports a running depth stream, which is what must hold the power-down back when
  // the time runs out.
  sink.depthStreaming = true;
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, false));
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(kIdleMs);
  // Once the wait is gone the idle time has been dealt with, so the device seen next was kept and
  // is not merely waiting for its turn.
  ASSERT_TRUE(Eventually([&] { return clock.clock().PendingWaits() == 0; }));
  EXPECT_NE(nullptr, hal->DepthDevice());
  // An immediate close powers it down whatever the stream layer says.
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, true));
  EXPECT_EQ(nullptr, hal->DepthDevice());
}

TEST_F(MediaLayerTest, AnImmediateCloseHasPoweredBothPartsDownWhenItReturns) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(zantoSuccess, hal->CloseCamera(true));
  // Read without polling, unlike after an idle close: an immediate close must be finished when it
  // returns.
  EXPECT_EQ(nullptr, hal->ColorDevice());
  EXPECT_EQ(nullptr, hal->DepthDevice());
  EXPECT_TRUE(objects.InUse(CamType_Color));
  EXPECT_TRUE(objects.InUse(CamType_Depth));
}

TEST_F(MediaLayerTest, ThePoweredDownPartNoLongerHearsTheFirmware) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  // The 1 shows that the error reaches a listener while the part is open; without it the 0 after
  // the close would prove nothing.
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, kDepthFunction, 0));
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, true));
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, kDepthFunction, 0));
}

// The layer going while a part's idle time still runs releases that part's device too.
TEST_F(MediaLayerTest, DestructionReleasesADeviceWhoseIdleTimeStillRuns) {
  tstest::TestClockScope clock;
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, false));
  ASSERT_NE(nullptr, hal->DepthDevice());
  // The clock was never advanced, so the idle time cannot have run out by itself. With the layer
  // gone its device can no longer be asked for, so the firmware error serves as the probe.
  // TearDown's own reset then finds an empty pointer.
  hal.reset();
  EXPECT_EQ(0, videotest::RaiseFirmwareError(camera, kDepthFunction, 0));
}

// --- Properties ----------------------------------------------------------------------------------

TEST_F(MediaLayerTest, AutomaticModeWithoutAColourDeviceIsRefusedEvenForADepthProperty) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  EXPECT_EQ(zantoPropertyNotAutoCapable,
            hal->SetPropertyAuto(ZANTO_PROPERTY_MF_LASER_POWER, true, 0));
}

// The power-line frequency's automatic switch is the colour unit's; its value the UVC control's.
TEST_F(MediaLayerTest, ThePowerLineSwitchGoesToTheColourUnitAndTheValueToTheControl) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  ASSERT_EQ(zantoSuccess,
            hal->SetPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, false, 2));
  // Both start at values other than the expected ones, so a query that succeeds without writing
  // them fails the test.
  bool isAuto = true;
  float value = 0;
  ASSERT_EQ(zantoSuccess,
            hal->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_FALSE(isAuto);
  EXPECT_EQ(2.0f, value);
  ASSERT_EQ(zantoSuccess, hal->SetPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, true, 0));
  ASSERT_EQ(zantoSuccess,
            hal->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_TRUE(isAuto);
}

TEST_F(MediaLayerTest, AnIntrinsicWithNoDeviceOpenIsAnsweredByACalibratedProjection) {
  MakeHal();
  float value = 0;
  EXPECT_EQ(zantoNotSupported,
            hal->QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  objects.calibrated = true;
  EXPECT_EQ(zantoSuccess,
            hal->QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  // An exact comparison works because 475.5 has an exact float form; the value is the one the
  // double's QueryProjectionProperty answers.
  EXPECT_EQ(475.5f, value);
}

TEST_F(MediaLayerTest, DepthPropertiesReachTheDepthUnitThroughTheCascade) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  // 3 is the top of the range checked below and differs from the default of 2, so reading it back
  // shows that the set took effect. A 9 lies outside 1 to 3 and is answered as not supported.
  ASSERT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_MF_ACCURACY, 3));
  float value = 0;
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  EXPECT_EQ(3.0f, value);
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = true;
  ASSERT_EQ(zantoSuccess, hal->QueryPropertyInfo(ZANTO_PROPERTY_MF_ACCURACY, range, step,
                                                 defaultValue, autoCapable));
  EXPECT_EQ(1.0f, range.min);
  EXPECT_EQ(3.0f, range.max);
  EXPECT_EQ(2.0f, defaultValue);
  EXPECT_FALSE(autoCapable);
  EXPECT_EQ(zantoNotSupported, hal->SetProperty(ZANTO_PROPERTY_MF_ACCURACY, 9));
}

TEST_F(MediaLayerTest, ProfilesCountWhatTheListHoldsAndHalveThePlainDepthRate) {
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  const int count = hal->GetNumberOfCameraProfiles();
  ASSERT_GT(count, 0);
  // One element more than the count serves as a guard: its fps of -7 is no frame rate, so any
  // write past the end shows.
  std::vector<TZANTOCameraProfile> list(count + 1);
  list[count].fps = -7;  // nothing is written past the count
  ASSERT_EQ(zantoSuccess, hal->GetListOfCameraProfiles(list.data()));
  EXPECT_EQ(-7, list[count].fps);
  // The device's own answers, in the same order: colour (the internal format left out), depth.
  std::vector<TZANTOCameraProfile> raw;
  // Builds the expected list independently of the layer by asking each device for index 0, 1, 2
  // and so on until it answers no success. The colour entries come first, as in the layer's list.
  for (MFDevice* device : {hal->ColorDevice(), hal->DepthDevice()}) {
    for (int i = 0;; ++i) {
      TZANTOCameraProfile p{};
      if (device->GetNextCameraProfile(i, &p) != zantoSuccess) break;
      // Drops entries without a format for their part, and INV_RAW16, which the sink's
      // IsColorProfileAvailableToUser reports as internal only.
      if (device == hal->ColorDevice()
              ? p.colorFormat == ColorFormat_None || p.colorFormat == ColorFormat_INV_RAW16
              : p.depthFormat == DepthFormat_None)
        continue;
      raw.push_back(p);
    }
  }
  // Must stop the test on a mismatch, because the loop below indexes both lists up to count.
  ASSERT_EQ(raw.size(), static_cast<size_t>(count));
  int halved = 0;
  for (int i = 0; i < count; ++i) {
    // Only Z without an intensity addition is halved: a device rate of 60 must be listed as 30,
    // while every other entry keeps its rate.
    const bool plainDepth =
        raw[i].depthFormat == DepthFormat_Z && raw[i].intensityAddition == IntensityAddition_None;
    EXPECT_EQ(plainDepth ? raw[i].fps / 2 : raw[i].fps, list[i].fps) << i;
    halved += plainDepth ? 1 : 0;
  }
  // Without a plain depth entry the halving would never have been tested and the loop would pass
  // for nothing.
  EXPECT_GT(halved, 0);
}

TEST_F(MediaLayerTest, WithoutAStreamLayerNoProfileIsOfferedAndNoStreamStarts) {
  // Undoes what SetUp set, before the layer is made. Opening the camera must still work; only the
  // profiles and the starting of streams depend on the sink.
  objects.sink = nullptr;
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(0, hal->GetNumberOfCameraProfiles());
  TZANTOCameraProfile profile{};
  EXPECT_EQ(zantoFailure, hal->GetListOfCameraProfiles(&profile));
  EXPECT_EQ(zantoFailure, hal->StartDepthStream());
  EXPECT_EQ(zantoFailure, hal->StartColorStream());
}

struct TimeStampCase {
  const char* name;
  // A negative major makes the double's GetFWData fail, which is how a camera without a readable
  // version is played.
  int major, minor;  // -1: no version
  TZANTO_STATUS expected;
};

class TimeStampTest : public MediaLayerFixture,
                      public ::testing::WithParamInterface<TimeStampCase> {};

TEST_P(TimeStampTest, OlderFirmwareGetsItsTimeStampSwitch) {
  objects.firmwareMajor = GetParam().major;
  objects.firmwareMinor = GetParam().minor;
  // The state begins at 0, so a 1 read back at the end must come from EnableTimeStamp, and a
  // refused call must leave the 0 in place.
  videotest::SetState(sim, camera, "xu.2.5", "0");
  MakeHal();
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  EXPECT_EQ(GetParam().expected, hal->EnableTimeStamp(true, false));
  float value = -1;
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(kTimeStampProperty, value));
  EXPECT_EQ(GetParam().expected == zantoSuccess ? 1.0f : 0.0f, value);
}

// The rows 2.32 and 2.33 sit on either side of the boundary. 3.0 shows that the major number
// counts first, as its minor 0 alone would look older than 32.
INSTANTIATE_TEST_SUITE_P(Firmware, TimeStampTest,
                         ::testing::Values(TimeStampCase{"2.32", 2, 32, zantoSuccess},
                                           TimeStampCase{"1.0", 1, 0, zantoSuccess},
                                           TimeStampCase{"2.33", 2, 33, zantoNotImplemented},
                                           TimeStampCase{"3.0", 3, 0, zantoNotImplemented},
                                           TimeStampCase{"no version", -1, 0, zantoNotImplemented}),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// --- Device list ---------------------------------------------------------------------------------

TEST_F(MediaLayerTest, TheListGetsTheVideoFieldsOfEachCamera) {
  MakeHal();
  EXPECT_EQ(1, hal->GetNumberOfConnectedZANTODevices());
  // One element more than there are cameras; the second must not come back as a connected one.
  TZANTODeviceDetails list[2];
  ASSERT_EQ(zantoSuccess, hal->GetListOfZANTODevices(list));
  EXPECT_TRUE(list[0].ColorConnected);
  EXPECT_TRUE(list[0].DepthConnected);
  // Compared as strings because comparing the arrays themselves would compare addresses. The
  // expected text is what SetUp copied from the simulator's interfaces.
  EXPECT_EQ(std::u16string(objects.details.ColorDevice.DevicePath),
            std::u16string(list[0].ColorDevice.DevicePath));
  EXPECT_EQ(std::u16string(objects.details.DepthDevice.FriendlyName),
            std::u16string(list[0].DepthDevice.FriendlyName));
  EXPECT_NE('\0', list[0].DeviceID[0]);
  EXPECT_FALSE(list[1].ColorConnected);
}

}  // namespace
