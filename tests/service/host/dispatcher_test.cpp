// The task dispatcher: which tasks it keeps, tasks that throw, tasks side by side, and a
// destruction that waits for every task, those dispatched while it waits included.
#include "service/host/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/service/sync_helpers.h"
#include "tests/support/event_recorder.h"

namespace {

using tstest::Gate;
using tstest::ReadyInTime;

// Whether `ended` tasks have ended within the hang guard.
bool AllEnded(std::atomic<int>& ended, int n) {
  return tstest::Eventually([&] { return ended.load() >= n; }, 10000, 1);
}

// A task's future is ready a moment after its last statement: the checks dispatch no-ops until
// the ended tasks have been seen ended.
bool HoldsAfterADispatch(Dispatcher& dispatcher, size_t held) {
  return tstest::Eventually([&] {
    dispatcher.Dispatch([] {});
    return dispatcher.HeldForTesting() == held;
  });
}

TEST(Dispatcher, KeepsOnlyTasksNotSeenFinished) {
  Dispatcher dispatcher;
  Gate release;
  dispatcher.Dispatch([&] { release.Wait(); });
  EXPECT_EQ(dispatcher.HeldForTesting(), 1u) << "a dispatch on an empty dispatcher";
  // The running task stays, ahead of the new one; the ended ones go.
  EXPECT_TRUE(HoldsAfterADispatch(dispatcher, 2));
  release.Open();
  EXPECT_TRUE(HoldsAfterADispatch(dispatcher, 1));
}

TEST(Dispatcher, ThrowingTaskChangesNothingForTheCallerOrTheOthers) {
  Dispatcher dispatcher;
  std::atomic<int> ended{0};
  EXPECT_NO_THROW(dispatcher.Dispatch([] { throw std::runtime_error("task failed"); }));
  EXPECT_NO_THROW(dispatcher.Dispatch(std::function<void()>()));  // fails inside its task
  dispatcher.Dispatch([&] { ++ended; });
  ASSERT_TRUE(AllEnded(ended, 1));
  EXPECT_TRUE(HoldsAfterADispatch(dispatcher, 1)) << "the failed tasks' entries stayed";
}

TEST(Dispatcher, LongTaskDoesNotDelayTheNextOne) {
  Dispatcher dispatcher;
  Gate firstRunning, secondRan;
  dispatcher.Dispatch([&] {
    firstRunning.Open();
    secondRan.Wait();  // ends only once the second has run beside it
  });
  ASSERT_TRUE(firstRunning.Wait());
  dispatcher.Dispatch([&] { secondRan.Open(); });
  EXPECT_TRUE(secondRan.Wait());
}

TEST(Dispatcher, DestructionWaitsForEveryTaskIncludingThoseDispatchedMeanwhile) {
  std::atomic<int> ended{0};
  Gate release, destroying;
  auto dispatcher = std::make_unique<Dispatcher>();
  Dispatcher* d = dispatcher.get();
  // Each task dispatches the next, as tasks reach the platform initialisation that dispatches.
  std::function<void(int)> chain = [&](int left) {
    d->Dispatch([&, left] {
      if (left == 3) {
        release.Wait();
        destroying.Wait();
      }
      if (left > 0) chain(left - 1);
      ++ended;
    });
  };
  chain(3);
  auto destroy = std::async(std::launch::async, [&] {
    destroying.Open();
    dispatcher.reset();
    return ended.load();
  });
  release.Open();
  ASSERT_TRUE(ReadyInTime(destroy));
  EXPECT_EQ(destroy.get(), 4) << "the destructor returned before the tasks dispatched meanwhile";
}

TEST(Dispatcher, DestructionWithoutTasksReturnsAtOnce) {
  auto destroy = std::async(std::launch::async, [] { Dispatcher dispatcher; });
  EXPECT_TRUE(ReadyInTime(destroy));
}

// ThreadSanitizer's case: dispatches from several threads and from tasks, then destruction.
TEST(Dispatcher, DispatchesFromManyThreadsAreAllWaitedFor) {
  std::atomic<int> ended{0};
  {
    Dispatcher dispatcher;
    std::vector<std::future<void>> callers;
    for (int t = 0; t < 4; ++t)
      callers.push_back(std::async(std::launch::async, [&] {
        for (int i = 0; i < 25; ++i)
          dispatcher.Dispatch([&] {
            dispatcher.Dispatch([&] { ++ended; });
            ++ended;
          });
      }));
    for (auto& c : callers) ASSERT_TRUE(ReadyInTime(c));
  }
  EXPECT_EQ(ended, 200);
}

}  // namespace
