// The fake slots' in-use flags: a wait for a busy part lets go of the camera mutex until the part
// is free and returns holding it; the call log hands over what was asked, in order.
#include "tests/support/host_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/support/event_recorder.h"

namespace {

TEST(PartsInUse, FlagsOfOnePartAndOfBoth) {
  std::recursive_mutex camera;
  tstest::PartsInUse parts(camera);
  parts.MarkInUse(1);
  EXPECT_FALSE(parts.IsInUse(0));
  EXPECT_TRUE(parts.IsInUse(1));
  EXPECT_TRUE(parts.IsInUse(2));
  parts.MarkInUse(2);
  parts.MarkNotInUse(1);
  EXPECT_TRUE(parts.IsInUse(0));
  EXPECT_FALSE(parts.IsInUse(1));
  parts.MarkNotInUse(2);
  EXPECT_TRUE(parts.Settled());
}

TEST(PartsInUse, AWaitForABusyPartLetsGoOfTheMutexAndReturnsHoldingIt) {
  std::recursive_mutex camera;
  tstest::PartsInUse parts(camera);
  parts.MarkInUse(0);
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    parts.WaitUntilNotInUse(2);
    returned = true;
    camera.unlock();
  });
  // While the waiter waits, the mutex is free for the thread that ends the part's use.
  ASSERT_TRUE(tstest::Eventually(
      [&] {
        if (!camera.try_lock()) return false;
        camera.unlock();
        return true;
      },
      10000));
  EXPECT_FALSE(returned);
  {
    std::lock_guard<std::recursive_mutex> held(camera);
    parts.MarkNotInUse(0);
    EXPECT_FALSE(returned);  // it cannot return without the mutex
  }
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(parts.Settled());
}

TEST(PartsInUse, SettledIsFalseWhileTheMutexIsHeldElsewhere) {
  std::recursive_mutex camera;
  tstest::PartsInUse parts(camera);
  std::mutex gate;
  gate.lock();
  std::thread holder([&] {
    std::lock_guard<std::recursive_mutex> held(camera);
    std::lock_guard<std::mutex> wait(gate);
  });
  ASSERT_TRUE(tstest::Eventually([&] { return !parts.Settled(); }, 10000));
  gate.unlock();
  holder.join();
  EXPECT_TRUE(parts.Settled());
}

TEST(CallLog, HandsOverTheCallsInOrderAndCountsThem) {
  tstest::CallLog log;
  EXPECT_EQ(log.Record("Start", 3), 3);
  log.Record(std::string("Stop"), 0);
  log.Record(std::string("Start"), 0);
  EXPECT_EQ(log.Count("Start"), 2u);
  EXPECT_EQ(log.Take(), (std::vector<std::string>{"Start", "Stop", "Start"}));
  EXPECT_EQ(log.Count("Start"), 0u);
  EXPECT_TRUE(log.Take().empty());
}

}  // namespace
