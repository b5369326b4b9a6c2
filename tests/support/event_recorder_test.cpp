// The bounded waits of the test support: events recorded on other threads wake the waiter, a wait
// that is not satisfied ends at its bound with false.
#include "tests/support/event_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(EventRecorder, EventsOfAnotherThreadWakeTheWaiterInOrder) {
  tstest::EventRecorder<int> recorder;
  std::thread producer([&] {
    for (int i = 0; i < 3; ++i) recorder.Record(i);
  });
  EXPECT_TRUE(recorder.WaitForCount(3, 10000));
  producer.join();
  EXPECT_EQ(recorder.Events(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(recorder.Size(), 3u);
}

TEST(EventRecorder, MatchesCountOnlyTheEventsTheyMatch) {
  tstest::EventRecorder<int> recorder;
  auto even = [](int e) { return e % 2 == 0; };
  std::thread producer([&] {
    for (int i = 0; i < 5; ++i) recorder.Record(i);
  });
  EXPECT_TRUE(recorder.WaitForMatches(even, 3, 10000));
  producer.join();
  EXPECT_EQ(recorder.Count(even), 3u);
  // A fourth even event never comes: the wait ends at its bound.
  EXPECT_FALSE(recorder.WaitForMatches(even, 4, 20));
}

TEST(EventRecorder, TakeHandsOverTheEventsAndStartsAgain) {
  tstest::EventRecorder<int> recorder;
  recorder.Record(7);
  EXPECT_EQ(recorder.Take(), std::vector<int>{7});
  EXPECT_EQ(recorder.Size(), 0u);
  EXPECT_FALSE(recorder.WaitForCount(1, 20));
  recorder.Record(8);
  EXPECT_TRUE(recorder.WaitForCount(1, 20));
}

TEST(Eventually, HoldsOnceAnotherThreadMakesTheConditionTrue) {
  std::atomic<bool> done{false};
  std::thread setter([&] { done = true; });
  EXPECT_TRUE(tstest::Eventually([&] { return done.load(); }, 10000));
  setter.join();
}

TEST(Eventually, FailsAtItsBoundWhenTheConditionNeverHolds) {
  int polls = 0;
  EXPECT_FALSE(tstest::Eventually([&] { return ++polls < 0; }, 20, 1));
  EXPECT_GT(polls, 1);  // polled more than once before giving up
}

}  // namespace
