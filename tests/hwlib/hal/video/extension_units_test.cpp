// Extension-unit requests on the controller thread: a request that hangs in the camera is carried
// on by a new thread while the hung one is abandoned, and its late answer harms nothing.
#include <thread>

#include "hwlib/hal/video/extension_units.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using videotest::Eventually;

namespace {

class ExtensionUnitTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    MakeHal();
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  }
  void TearDown() override {
    // Faults go first, so that a request still hanging in the camera can end before the HAL is
    // closed.
    videotest::ClearVideoFaults(camera);
    if (hal) hal->CloseCamera(true);
    VideoFixture::TearDown();
  }
};

TEST_F(ExtensionUnitTest, AHungRequestIsCarriedOnByANewControllerThread) {
  // The stored 3 is what the repeated request must bring back, which proves that the answer came
  // from the camera.
  videotest::SetState(sim, camera, "xu.2.2", "3");
  videotest::SetVideoFault(camera, "xu_hang", 2, 1, 2);  // the next request for control 2 hangs
  const unsigned long startedBefore = MFExtension::ControllerThreadsStarted();
  const unsigned long hungThread = MFExtension::ControllerThreadId();
  float value = 0;
  TZANTO_STATUS status = zantoFailure;
  {
    // The test clock covers only the timed-out attempt; the caller is joined before the scope
    // ends, so it never waits on a clock that has gone.
    tstest::TestClockScope clock;
    std::thread caller([&] { status = hal->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value); });
    // Both conditions are needed before the clock moves: the request must be stuck in the camera,
    // and the caller must have begun its timed wait. One step of kAttemptMs then ends the first
    // attempt, and the second succeeds because only one hang was set.
    ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["xu_hangs"] == 1; }));
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
    clock.Advance(MFExtension::kAttemptMs);
    caller.join();
  }
  EXPECT_EQ(zantoSuccess, status);
  EXPECT_EQ(3.0f, value);
  EXPECT_EQ(startedBefore + 1, MFExtension::ControllerThreadsStarted());
  EXPECT_NE(hungThread, MFExtension::ControllerThreadId());

  // The hung request's answer arrives after its caller has gone; then the next request is served.
  videotest::ClearVideoFaults(camera);
  ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["xu_hangs_ended"] == 1; }));
  // Gives the late answer time to do damage before the next requests check that the new thread
  // still works.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_MF_ACCURACY, 1));
  EXPECT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  EXPECT_EQ(1.0f, value);
}

TEST_F(ExtensionUnitTest, ARequestThatNeverAnswersFailsAfterTenAttempts) {
  videotest::SetVideoFault(camera, "xu_hang", 2, -1, 1);
  const unsigned long startedBefore = MFExtension::ControllerThreadsStarted();
  // Status and value start out as the opposite of what is expected, so the call itself must write
  // the failure and the 0.
  TZANTO_STATUS status = zantoSuccess;
  signed char value = 1;
  {
    tstest::TestClockScope clock;
    // Written by the caller thread and read by the loop below, hence atomic.
    std::atomic<bool> done{false};
    std::thread caller([&] {
      value = hal->DepthExtension()->GetGeneralProperty8(1, &status);
      done = true;
    });
    // Each attempt waits 500 ms of clock time; keep the clock moving until the caller gives up.
    for (int step = 0; step < 200 && !done; ++step) {
      // Moves only while a wait is pending, so that no step is spent between two attempts. Ten
      // attempts of 500 ms take 5000 ms of clock time but little real time.
      if (clock.clock().PendingWaits() > 0) clock.Advance(MFExtension::kAttemptMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    caller.join();
  }
  EXPECT_EQ(zantoFailure, status);
  EXPECT_EQ(0, value);
  // Every attempt that times out costs a controller thread, the last one included, so the count
  // rises by the full number of attempts.
  EXPECT_EQ(startedBefore + MFExtension::kAttempts, MFExtension::ControllerThreadsStarted());
  videotest::ClearVideoFaults(camera);
  // Waits until each hung request has ended, so that no abandoned thread is still inside the
  // camera when the teardown starts.
  ASSERT_TRUE(Eventually([&] {
    auto counters = videotest::Counters(camera);
    return counters["xu_hangs"] >= 1 && counters["xu_hangs_ended"] == counters["xu_hangs"];
  }));
}

TEST_F(ExtensionUnitTest, AFailedRequestReportsFailure) {
  videotest::SetVideoFault(camera, "xu_fail", 2, 1, -1);
  float value = 0;
  // A request that fails, unlike one that hangs, is not repeated: the single fault reaches the
  // caller, and the next call succeeds.
  EXPECT_EQ(zantoFailure, hal->DepthExtension()->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  EXPECT_EQ(zantoSuccess, hal->DepthExtension()->QueryProperty(ZANTO_PROPERTY_MF_ACCURACY, value));
  bool isAuto = true;
  EXPECT_EQ(zantoNotImplemented,
            hal->DepthExtension()->QueryPropertyAuto(ZANTO_PROPERTY_MF_ACCURACY, isAuto, value));
  EXPECT_EQ(zantoPropertyNotAutoCapable,
            hal->DepthExtension()->SetPropertyAuto(ZANTO_PROPERTY_MF_ACCURACY, isAuto, 0));
  RangeF32 range{};
  float step = 0, def = 0;
  // Starts as true because the query is expected not to write it; false would hide nothing but
  // would change the check below.
  bool autoCapable = true;
  ASSERT_EQ(zantoSuccess, hal->DepthExtension()->QueryPropertyInfo(ZANTO_PROPERTY_MF_DYNAMIC_FPS,
                                                                   range, step, def, autoCapable));
  EXPECT_EQ(1000.0f, range.max);
  EXPECT_EQ(60.0f, def);
  EXPECT_TRUE(autoCapable);  // left as it was
}

class Generation10UnitTest : public ExtensionUnitTest {
 protected:
  uint16_t ProductId() const override { return 0x0A66; }
};

TEST_F(Generation10UnitTest, PowerLineAutoModeLivesInTheColourUnit) {
  // The base class opens only the depth part, and the colour unit needs the colour device open.
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  MFExtension* unit = hal->ColorExtension();
  ASSERT_NE(nullptr, unit);
  // Only a stored 1 means auto; 2 is the case that tells this from a test for nonzero.
  for (const auto& [stored, expected] :
       std::vector<std::pair<const char*, bool>>{{"1", true}, {"0", false}, {"2", false}}) {
    videotest::SetState(sim, camera, "xu.0.2", stored);
    // Starts as the opposite of the expected value, so a query that succeeds without writing it is
    // caught.
    bool isAuto = !expected;
    float value = 0;
    EXPECT_EQ(zantoSuccess,
              unit->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
    EXPECT_EQ(expected, isAuto) << stored;
  }
  float value = 0;
  EXPECT_EQ(zantoNotImplemented,
            unit->SetProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 3.7f));
  EXPECT_EQ(zantoNotImplemented,
            unit->QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, value));
  bool isAuto = false;
  // Two refusals are kept apart: NotImplemented for the set and the plain query above,
  // NotSupported for the auto query of a property such as gain.
  EXPECT_EQ(zantoNotSupported, unit->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, isAuto, value));
}

}  // namespace
