// The asynchronous callback queue: delivery order, waiting and non-waiting posts, Stop while a
// callback runs, a throwing callback, and posts racing Stop. Waits are bounded by the hang guard.
#include "service/common/async_callback_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/service/capturing_logger.h"
#include "tests/support/event_recorder.h"
#include "tests/service/sync_helpers.h"

namespace {

using tstest::Gate;
using tstest::ReadyInTime;

// What the callback saw, in order, and whether two callbacks ever overlapped.
struct Seen {
  std::mutex mutex;
  std::vector<int> values;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  void Add(int v) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(v);
    }
    inside.fetch_sub(1);
  }
  std::vector<int> Values() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
};

TEST(AsyncCallbackQueue, ValuePostedRightAfterConstructionIsDelivered) {
  Seen seen;
  kolva::AsyncCallbackQueue<int> queue([&](int v) { seen.Add(v); });
  queue.Post(7, false);
  queue.Post(8, true);
  EXPECT_EQ(seen.Values(), (std::vector<int>{7, 8}));
}

TEST(AsyncCallbackQueue, PostsOfSeveralThreadsArriveOneAtATimeInEachPostersOrder) {
  constexpr int kThreads = 3, kEach = 200;
  Seen seen;
  kolva::AsyncCallbackQueue<int> queue([&](int v) { seen.Add(v); });
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.Post(t * 1000 + i, i % 7 == 0);
    });
  for (auto& p : posters) p.join();
  queue.Post(-1, true);
  const auto values = seen.Values();
  ASSERT_EQ(values.size(), size_t{kThreads * kEach + 1});
  EXPECT_FALSE(seen.overlapped);
  int next[kThreads] = {};
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    const int t = values[i] / 1000;
    EXPECT_EQ(values[i] % 1000, next[t]++) << "poster " << t;
  }
  EXPECT_EQ(values.back(), -1);
}

TEST(AsyncCallbackQueue, WaitingPostReturnsAfterItsCallbackAndOtherPostsDoNotWait) {
  Gate entered, release;
  std::atomic<bool> finished{false};
  kolva::AsyncCallbackQueue<int> queue([&](int v) {
    if (v != 1) return;
    entered.Open();
    release.Wait();
    finished = true;
  });
  auto waiting = std::async(std::launch::async, [&] {
    queue.Post(1, true);
    return finished.load();
  });
  ASSERT_TRUE(entered.Wait());
  auto notWaiting = std::async(std::launch::async, [&] { queue.Post(2, false); });
  EXPECT_TRUE(ReadyInTime(notWaiting)) << "a post without waiting blocked on a callback";
  EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  release.Open();
  ASSERT_TRUE(ReadyInTime(waiting));
  EXPECT_TRUE(waiting.get()) << "the waiting post returned before its callback";
}

TEST(AsyncCallbackQueue, CallbackPostingToItsOwnQueueSeesItAfterItReturns) {
  Seen seen;
  kolva::AsyncCallbackQueue<int>* self = nullptr;
  kolva::AsyncCallbackQueue<int> queue([&](int v) {
    if (v == 1) self->Post(2, false);
    seen.Add(v);
    seen.Add(-v);
  });
  self = &queue;
  queue.Post(1, true);  // 2 is queued when this returns
  queue.Post(3, true);
  EXPECT_EQ(seen.Values(), (std::vector<int>{1, -1, 2, -2, 3, -3}));
}

TEST(AsyncCallbackQueue, StopWhileACallbackRunsLetsItFinishAndDropsTheRest) {
  Gate entered, release;
  Seen seen;
  kolva::AsyncCallbackQueue<int> queue([&](int v) {
    if (v == 1) {
      entered.Open();
      release.Wait();
    }
    seen.Add(v);
  });
  queue.Post(1, false);
  ASSERT_TRUE(entered.Wait());
  queue.Post(2, false);
  // A waiting post queued behind the running callback is let go when the queue stops.
  auto waiter = std::async(std::launch::async, [&] { queue.Post(3, true); });
  auto stop = std::async(std::launch::async, [&] { queue.Stop(); });
  // Stop has taken effect once a waiting post returns while the callback is still held (one
  // made before that stays queued until the worker ends).
  std::vector<std::future<void>> probes;
  ASSERT_TRUE(tstest::Eventually([&] {
    probes.push_back(std::async(std::launch::async, [&] { queue.Post(100, true); }));
    return probes.back().wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
  }));
  EXPECT_NE(stop.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  release.Open();
  EXPECT_TRUE(ReadyInTime(stop));
  EXPECT_TRUE(ReadyInTime(waiter)) << "a waiting post outlived the stop of its queue";
  EXPECT_EQ(seen.Values(), (std::vector<int>{1}));
}

TEST(AsyncCallbackQueue, PostsAfterStopReturnAtOnceAndNeverRun) {
  Seen seen;
  kolva::AsyncCallbackQueue<int> queue([&](int v) { seen.Add(v); });
  queue.Stop();
  for (bool wait : {false, true}) {
    auto post = std::async(std::launch::async, [&] { queue.Post(5, wait); });
    EXPECT_TRUE(ReadyInTime(post)) << "wait " << wait;
  }
  queue.Stop();  // a second Stop after a normal end returns at once
  EXPECT_TRUE(seen.Values().empty());
}

TEST(AsyncCallbackQueue, ThrowingCallbackEndsDeliveryAndComesBackOnEveryStop) {
  tstest::CapturingLogger capture(qvrlog::kError);
  Seen seen;
  {
    kolva::AsyncCallbackQueue<int> queue([&](int v) {
      seen.Add(v);
      if (v == 1) throw std::runtime_error("callback failed");
    });
    queue.Post(1, true);  // released although its callback threw
    // Accepted but never delivered; a waiting post does not block on the dead worker.
    auto late = std::async(std::launch::async, [&] {
      queue.Post(2, false);
      queue.Post(3, true);
    });
    EXPECT_TRUE(ReadyInTime(late));
    for (int i = 0; i < 2; ++i) {
      try {
        queue.Stop();
        ADD_FAILURE() << "Stop " << i << " did not rethrow";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "callback failed");
      }
    }
  }  // the destructor's Stop logs the kept exception instead of throwing
  EXPECT_EQ(seen.Values(), (std::vector<int>{1}));
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, qvrlog::kError);
  EXPECT_EQ(records[0].message, "callback failed");
}

TEST(AsyncCallbackQueue, WaitingPostsQueuedBehindAThrowingCallbackAreLetGo) {
  Gate entered, release;
  kolva::AsyncCallbackQueue<int> queue([&](int v) {
    if (v != 1) return;
    entered.Open();
    release.Wait();
    throw std::runtime_error("late failure");
  });
  queue.Post(1, false);
  ASSERT_TRUE(entered.Wait());
  auto waiter = std::async(std::launch::async, [&] { queue.Post(2, true); });
  release.Open();
  EXPECT_TRUE(ReadyInTime(waiter));
  EXPECT_THROW(queue.Stop(), std::runtime_error);
}

// ThreadSanitizer's case: posts of every kind while another thread stops the queue; every
// poster returns and nothing is delivered after Stop returned.
TEST(AsyncCallbackQueue, PostsRacingStopAllReturn) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> stopped{false};
    std::atomic<int> lateDeliveries{0};
    kolva::AsyncCallbackQueue<int> queue([&](int) {
      if (stopped) ++lateDeliveries;
    });
    std::vector<std::future<void>> posters;
    for (int t = 0; t < 4; ++t)
      posters.push_back(std::async(std::launch::async, [&, t] {
        for (int i = 0; i < 50; ++i) queue.Post(i, (i + t) % 3 == 0);
      }));
    queue.Stop();
    stopped = true;
    for (auto& p : posters) ASSERT_TRUE(ReadyInTime(p)) << "round " << round;
    EXPECT_EQ(lateDeliveries, 0);
  }
}

}  // namespace
