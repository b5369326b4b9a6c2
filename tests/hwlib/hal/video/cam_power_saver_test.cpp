// The idle power saver, on its own and in the close/open cycle of the Media Foundation HAL, with
// the test clock standing in for the 3 s.
#include <thread>

#include "hwlib/hal/video/cam_power_saver.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using videotest::Eventually;

namespace {

// Records the releases the saver makes.
struct Releases {
  // The callback can run on the monitor thread while a test polls size(), so both take this lock.
  // Tests index into the vector directly only after size() has shown that the entry is there.
  std::mutex mutex;
  std::vector<bool> immediate;
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return immediate.size();
  }
};

class CamPowerSaverTest : public ::testing::Test {
 protected:
  CamPowerSaverTest()
      : saver(ColorTimer, 0, [this](bool immediate) {
          std::lock_guard<std::mutex> lock(releases.mutex);
          releases.immediate.push_back(immediate);
        }) {}

  // Lets the monitor thread reach its timed wait before the clock moves.
  void Advance(uint64_t ms) {
    // Time that passes before the thread has begun its wait would not count towards that wait, and
    // the expected expiry would not come. A failed ASSERT leaves only this helper, not the test
    // that called it.
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
    clock.Advance(ms);
  }

  // Members are destroyed in reverse order, so the saver goes first, while the clock it waits on
  // and the list its callback writes to still exist.
  tstest::TestClockScope clock;
  Releases releases;
  CamPowerSaver saver;
};

TEST_F(CamPowerSaverTest, ReleasesAfterTheIdleTime) {
  saver.StartTimer();
  Advance(2999);
  // A short real sleep gives a mistaken release the chance to show up before its absence is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, releases.size());
  clock.Advance(1);
  ASSERT_TRUE(Eventually([&] { return releases.size() == 1; }));
  // The flag tells a timed release (false) from one asked for through ImmediateClose (true).
  EXPECT_FALSE(releases.immediate[0]);
}

TEST_F(CamPowerSaverTest, ReopeningWithinTheIdleTimeKeepsThePart) {
  saver.StartTimer();
  Advance(1000);
  saver.CancelTimer();
  // No pending wait means the monitor thread has taken in the cancel; moving the clock earlier
  // could still expire the old wait.
  ASSERT_TRUE(Eventually([&] { return clock.clock().PendingWaits() == 0; }));
  clock.Advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, releases.size());
}

// The closes are at 0 and 2000. At 4000 the first is more than 3000 old but the second only 2000,
// so nothing is released until 5000.
TEST_F(CamPowerSaverTest, TheIdleTimeCountsFromTheLatestClose) {
  saver.StartTimer();
  Advance(2000);
  saver.StartTimer();
  // The restarted wait begins at the new close.
  ASSERT_TRUE(Eventually([&] { return clock.clock().PendingWaits() == 1; }));
  // One pending wait could still be the old one, so the thread gets a moment to begin the new
  // wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  clock.Advance(2000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(0u, releases.size());
  clock.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return releases.size() == 1; }));
}

TEST_F(CamPowerSaverTest, ImmediateCloseReleasesAtOnceWhileTimingOrIdle) {
  saver.StartTimer();
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  saver.ImmediateClose();  // returns after the release
  ASSERT_EQ(1u, releases.size());
  EXPECT_TRUE(releases.immediate[0]);
  // With no timer running the call still releases, and it does so again although a release was
  // already made.
  saver.ImmediateClose();
  ASSERT_EQ(2u, releases.size());
  EXPECT_TRUE(releases.immediate[1]);
  clock.Advance(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(2u, releases.size());  // the timer was dropped by the immediate close
}

TEST_F(CamPowerSaverTest, ExitWhileTimingReleasesNothing) {
  saver.StartTimer();
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  saver.Exit();
  clock.Advance(10000);
  EXPECT_EQ(0u, releases.size());
  EXPECT_EQ("DepthTimer", ToString(DepthTimer));
  // A value without an enumerator is printed with its number.
  EXPECT_EQ("(TimerType)7", ToString(static_cast<TimerType>(7)));
}

// The close/open cycle of a part in the Media Foundation HAL.
class PowerSaverCycleTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    // Installed before MakeHal, so that the HAL starts out on the test clock.
    clock = std::make_unique<tstest::TestClockScope>();
    MakeHal();
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  }
  void TearDown() override {
    VideoFixture::TearDown();
    // Removed last, so that the base class's teardown still runs with the test clock in place.
    clock.reset();
  }
  std::unique_ptr<tstest::TestClockScope> clock;
};

TEST_F(PowerSaverCycleTest, ReopeningWithin3sKeepsTheDeviceAndAfter3sItIsReleased) {
  videotest::LogCapture log;
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Color, false));
  ASSERT_TRUE(clock->WaitForPendingWaits(1));
  clock->Advance(2000);
  // The status shows that the device was still held, and the open also cancels the running timer:
  // the 5000 ms that follow release nothing.
  EXPECT_EQ(zantoCameraAlreadyInitialized, hal->InitCamera(StreamType_Color));
  EXPECT_TRUE(hal->IsColorOpen());
  ASSERT_TRUE(Eventually([&] { return clock->clock().PendingWaits() == 0; }));
  clock->Advance(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(hal->IsColorOpen());
  EXPECT_EQ(0u, log.Count("PowerMonitorThread: moved to S2 duo to WAIT_TIMEOUT"));

  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Color, false));
  // During the idle time the slot still counts as in use, although the close has already reported
  // success.
  EXPECT_TRUE(slot->IsInUse(CamType_Color));
  ASSERT_TRUE(clock->WaitForPendingWaits(1));
  clock->Advance(3000);
  ASSERT_TRUE(Eventually([&] { return !hal->IsColorOpen(); }));
  // Log texts are compared literally, so these strings must match the HAL's messages letter for
  // letter.
  EXPECT_EQ(1u, log.Count("PowerMonitorThread: moved to S2 duo to WAIT_TIMEOUT"));
  EXPECT_EQ(1u, log.Count("Ended killing Color devices."));
  EXPECT_EQ(nullptr, hal->ColorExtension());
  // Released parts open afresh.
  EXPECT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  hal->CloseCamera(true);
}

TEST_F(PowerSaverCycleTest, APartStreamingAgainWhenTheTimeRunsOutStaysOpen) {
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Color, false));
  // Set after the close has started the timer, so the streaming state has to be looked at when the
  // time runs out, not when the part was closed.
  handler->colorStreaming = true;
  ASSERT_TRUE(clock->WaitForPendingWaits(1));
  clock->Advance(3000);
  // Shows that the wait really ended, so the part is open because it streams and not because the
  // timer is still running.
  ASSERT_TRUE(Eventually([&] { return clock->clock().PendingWaits() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(hal->IsColorOpen());
  handler->colorStreaming = false;
  hal->CloseCamera(true);
}

TEST_F(PowerSaverCycleTest, AnImmediateCloseReleasesBeforeItReturns) {
  videotest::LogCapture log;
  ASSERT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Color, true));
  // Checked without polling, since the release must be complete when CloseCamera returns.
  EXPECT_FALSE(hal->IsColorOpen());
  EXPECT_EQ(1u, log.Count("CamPowerSaver::ImmediateClose() called with cam = ColorTimer"));
  EXPECT_EQ(
      0u,
      log.Count("PowerMonitorThread: moved to S2 duo to ImmediateClose"));  // the saver was idle
  EXPECT_EQ(1u, log.Count("Ended killing Color devices."));
  EXPECT_EQ(zantoSuccess,
            hal->CloseCamera(StreamType_ColorAndDepth, true));  // nothing left to close
}

}  // namespace
