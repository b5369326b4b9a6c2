// The waits for a camera's missing parts on the test clock: a synchronous wait polls every
// 1500 ms and gives up at 5000 ms; asynchronous waits poll on threads of their own until the
// part comes or the stop-waiting flag is set; the command channel is waited for first.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/legacy/device/fake_camera_layer.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using legacytest::FakeCamera;

constexpr const char* kCamera = "3a4b5c6d";
constexpr int kPollMs = 1500;

class PartWaits : public testing::Test {
 protected:
  // A camera at slot 0 whose command channel (and what `present` says) is there.
  Manager* StartWith(FakeCamera present) {
    world.Set(present);
    return Manager::Instance();
  }
  // The poll an advance woke has listed the cameras (or the wait ended), so the next look at
  // the clock's waits sees the wait after it.
  void AwaitPoll(int listingsBefore, std::future<void>& waited) {
    while (world.Listings() == listingsBefore &&
           waited.wait_for(1ms) != std::future_status::ready) {
    }
  }
  TZANTODeviceDetails Details(Manager* manager) {
    TZANTODeviceDetails details;
    EXPECT_TRUE(manager->GetDeviceDetails(0, details));
    return details;
  }

  tstest::TestClockScope clock;
  legacytest::FakeWorld world;
  legacytest::FakeHalScope fakeHal{world};
};

struct SyncCase {
  const char* name;
  int colorAfterPolls;  // -1: never
  int depthAfterPolls;
  int polls;  // clock steps until the wait returns
  bool color, depth;
};

class SynchronousWait : public PartWaits, public testing::WithParamInterface<SyncCase> {};

TEST_P(SynchronousWait, PollsEvery1500MsAndGivesUpAt5000Ms) {
  Manager* manager = StartWith({kCamera, false, false, true});
  const SyncCase& c = GetParam();
  auto present = [&](int step) {
    world.Set({kCamera, c.colorAfterPolls >= 0 && step >= c.colorAfterPolls,
               c.depthAfterPolls >= 0 && step >= c.depthAfterPolls, true});
  };
  present(0);
  auto waited = std::async(std::launch::async, [&] { manager->WaitForMissingParts(0, true); });
  int steps = 0;
  while (waited.wait_for(10ms) != std::future_status::ready) {
    ASSERT_LT(steps, 20);
    if (clock.clock().PendingWaits() == 0) continue;
    present(++steps);
    const int listings = world.Listings();
    clock.Advance(kPollMs);
    AwaitPoll(listings, waited);
  }
  EXPECT_EQ(steps, c.polls);
  EXPECT_EQ(Details(manager).ColorConnected, c.color);
  EXPECT_EQ(Details(manager).DepthConnected, c.depth);
}

const SyncCase kSyncCases[] = {
    // Each part: polls at 0, 1500, 3000, 4500 and 6000 ms, then it gives up.
    {"neither part comes", -1, -1, 8, false, false},
    {"both are there", 0, 0, 0, true, true},
    {"colour at the third poll", 2, 0, 2, true, true},
    {"depth at the fourth poll", 0, 3, 3, true, true},
    {"colour never depth at once", -1, 0, 4, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, SynchronousWait, testing::ValuesIn(kSyncCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(PartWaits, AsynchronousWaitsRunUntilThePartComesOrTheyAreStopped) {
  Manager* manager = StartWith({kCamera, false, false, true});
  manager->WaitForMissingParts(0, false);
  EXPECT_EQ(manager->RunningPartWaits(), 2);
  // Other threads wait on the clock too, so the count of its waits does not tell that both polls
  // wait: the clock moves a poll period at a time until the condition holds.
  auto advanceUntil = [&](auto condition) {
    for (int step = 0; step < 200 && !condition(); ++step) {
      clock.Advance(kPollMs);
      for (int i = 0; i < 20 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    }
    return condition();
  };
  // Long past a synchronous wait's limit (ten polls of each), both still poll.
  const int listings = world.Listings();
  ASSERT_TRUE(advanceUntil([&] { return world.Listings() >= listings + 20; }));
  EXPECT_EQ(manager->RunningPartWaits(), 2);
  world.Set({kCamera, true, false, true});
  ASSERT_TRUE(advanceUntil([&] { return manager->RunningPartWaits() == 1; }));
  EXPECT_TRUE(Details(manager).ColorConnected);

  manager->StopWaitingForMissingCameras();
  ASSERT_TRUE(advanceUntil([&] { return manager->RunningPartWaits() == 0; }));
  EXPECT_FALSE(Details(manager).DepthConnected);
}

TEST_F(PartWaits, TheManagerGoingEndsTheAsynchronousWaits) {
  Manager* manager = StartWith({kCamera, false, false, true});
  manager->WaitForMissingParts(0, false);
  ASSERT_TRUE(clock.WaitForPendingWaits(2));
  auto deleted = std::async(std::launch::async, [] { Manager::DeleteInstance(); });
  EXPECT_EQ(deleted.wait_for(10s), std::future_status::ready);
}

// The command channel is waited for first, at most 5000 ms; without it the video parts are not
// waited for.
TEST_F(PartWaits, AMissingCommandChannelIsWaitedForFirst) {
  world.Set({kCamera, true, false, false});
  Manager* manager = Manager::Instance();
  auto waited = std::async(std::launch::async, [&] { manager->WaitForMissingParts(0, true); });
  int steps = 0;
  while (waited.wait_for(10ms) != std::future_status::ready) {
    ASSERT_LT(steps, 20);
    if (clock.clock().PendingWaits() == 0) continue;
    ++steps;
    const int listings = world.Listings();
    clock.Advance(kPollMs);
    AwaitPoll(listings, waited);
  }
  // Polls at 0, 1500, 3000, 4500 and 6000 ms.
  EXPECT_EQ(steps, 4);
  EXPECT_FALSE(Details(manager).HWMonitorConnected);
  EXPECT_FALSE(Details(manager).DepthConnected);
}

}  // namespace
