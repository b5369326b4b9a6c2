// The client-streaming notifications: the first call at subscription, unchanged pictures,
// released and failing subscribers, and queries that never see half an update nor wait for a
// subscriber.
#include "service/libnox/client_streaming_notification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_capture.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/sync_helpers.h"

namespace {

using Info = nox::ClientsNotification::DeviceStreamingInfo;
using tstest::Gate;
using tstest::ReadyInTime;

// A picture whose every field is `k`: a torn copy shows as fields that differ.
Info Uniform(int32_t k) {
  Info info;
  info.deviceModel = k;
  info.numOfStreams = k;
  for (auto& s : info.streams) s = {k, k, k};
  return info;
}

// Keeps each notified deviceModel in arrival order, so one list comparison checks the number,
// order and content of the calls. The tests pass it by reference inside a lambda, because its
// mutex makes it impossible to copy into a std::function.
struct Recorder {
  std::mutex mutex;
  std::vector<int32_t> models;
  void operator()(const Info& info) {
    std::lock_guard<std::mutex> lock(mutex);
    models.push_back(info.deviceModel);
  }
  std::vector<int32_t> Models() {
    std::lock_guard<std::mutex> lock(mutex);
    return models;
  }
};

class NotificationTest : public ::testing::Test {
 protected:
  // Selects records at exactly warning level and keeps their order, so both a missing report and a
  // repeated one break the comparison with the expected list.
  std::vector<std::string> Died() {
    std::vector<std::string> texts;
    for (const auto& r : capture_.Records())
      if (r.level == qvrlog::kWarn) texts.push_back(r.message);
    return texts;
  }
  // Declared before notification_, so it is built first and destroyed last and outlives the object
  // whose messages it collects.
  tstest::CapturingLogger capture_{qvrlog::kWarn};
  nox::CaptureDeviceClientNotifiation notification_;
};

TEST_F(NotificationTest, SubscriberGetsTheCurrentPictureBeforeSubscribeReturns) {
  Recorder first, later;
  // The handle must stay in a variable: a subscription lasts only as long as its handle, so
  // dropping the result here would end it before the update.
  const auto a = notification_.SubscribeClientStreamingUpdate([&](Info i) { first(i); });
  EXPECT_EQ(first.Models(), (std::vector<int32_t>{0})) << "all zero before the first update";
  notification_.OnClientStreamingUpdate(Uniform(5));
  const auto b = notification_.SubscribeClientStreamingUpdate([&](Info i) { later(i); });
  EXPECT_EQ(later.Models(), (std::vector<int32_t>{5}));
  EXPECT_EQ(first.Models(), (std::vector<int32_t>{0, 5}));
}

TEST_F(NotificationTest, IdenticalPictureNotifiesOnce) {
  Recorder r;
  const auto a = notification_.SubscribeClientStreamingUpdate([&](Info i) { r(i); });
  // Differs from the starting all-zero picture only in the two fields set below, which is enough
  // to count as a change.
  Info info = Uniform(0);
  info.deviceModel = QVRCapture::DEVICE_MODEL_M410;
  info.numOfStreams = 3;
  notification_.OnClientStreamingUpdate(info);
  notification_.OnClientStreamingUpdate(info);
  EXPECT_EQ(r.Models().size(), 2u);  // the subscription's call and one update
  const Info copy = notification_.QueryDeviceStreamingInfo();
  // Compares raw bytes, so every stream entry is covered without naming its fields.
  EXPECT_EQ(std::memcmp(&copy, &info, sizeof info), 0);
}

TEST_F(NotificationTest, ReleasedSubscriberIsReportedOnceAndTheOthersStillHear) {
  Recorder kept;
  auto released = notification_.SubscribeClientStreamingUpdate([](Info) {});
  const auto stays = notification_.SubscribeClientStreamingUpdate([&](Info i) { kept(i); });
  // Leaves an entry whose subscriber is gone. Update 1 reports and drops it; update 2 no longer
  // finds it, hence a single warning for two updates.
  released.reset();
  notification_.OnClientStreamingUpdate(Uniform(1));
  notification_.OnClientStreamingUpdate(Uniform(2));
  EXPECT_EQ(Died(), (std::vector<std::string>{"Client died: bad_weak_ptr"}));
  EXPECT_EQ(kept.Models(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(NotificationTest, RaisingSubscriberIsDroppedAndALaterOneStillNotified) {
  Recorder later;
  int calls = 0;
  const auto raising = notification_.SubscribeClientStreamingUpdate([&](Info) {
    // Call 1 happens inside the subscription and has to succeed. Call 2, from Uniform(1), throws,
    // and Uniform(2) must not reach this function, so the count ends at 2.
    if (++calls > 1) throw std::runtime_error("RPC server unavailable");
  });
  const auto stays = notification_.SubscribeClientStreamingUpdate([&](Info i) { later(i); });
  notification_.OnClientStreamingUpdate(Uniform(1));
  notification_.OnClientStreamingUpdate(Uniform(2));
  EXPECT_EQ(calls, 2) << "dropped after its failure, though its handle is held";
  EXPECT_EQ(Died(), (std::vector<std::string>{"Client died: RPC server unavailable"}));
  EXPECT_EQ(later.Models(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(NotificationTest, EmptySubscriberFunctionLeavesSubscribe) {
  // Calling an empty std::function throws bad_function_call, and the call made at subscription is
  // where that happens. The exception reaches the caller, who therefore gets no handle.
  EXPECT_THROW(notification_.SubscribeClientStreamingUpdate({}), std::bad_function_call);
  notification_.OnClientStreamingUpdate(Uniform(1));  // its entry has already expired
  EXPECT_TRUE(Died().empty());
}

// A subscriber held inside an update (as one calling into a slow client process) does not hold
// up a query, which already sees the new picture.
TEST_F(NotificationTest, QueryDoesNotWaitForTheSubscribersOfAnUpdate) {
  Gate inside, release;
  const auto slow = notification_.SubscribeClientStreamingUpdate([&](Info i) {
    // The subscription's own call brings model 0 and must return at once; waiting there would
    // block the test thread, which is the one that opens the gate.
    if (i.deviceModel != 3) return;
    inside.Open();
    release.Wait();
  });
  auto update =
      std::async(std::launch::async, [&] { notification_.OnClientStreamingUpdate(Uniform(3)); });
  // Starts the query only once the update is known to be inside the subscriber; otherwise the
  // query could finish before the update began and prove nothing.
  ASSERT_TRUE(inside.Wait());
  auto query =
      std::async(std::launch::async, [&] { return notification_.QueryDeviceStreamingInfo(); });
  const bool inTime = ReadyInTime(query);
  // Opened before the assertion on purpose. A failing ASSERT leaves the function, and the future
  // of std::async waits in its destructor, so a subscriber still held at the gate would hang the
  // test.
  release.Open();
  ASSERT_TRUE(inTime);
  EXPECT_EQ(query.get().deviceModel, 3);
  EXPECT_TRUE(ReadyInTime(update));
}

// ThreadSanitizer's case as well: queries against a stream of updates see whole pictures only.
TEST_F(NotificationTest, QueryNeverSeesHalfAnUpdate) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::future<void>> readers;
  for (int t = 0; t < 3; ++t)
    readers.push_back(std::async(std::launch::async, [&] {
      while (!done) {
        const Info info = notification_.QueryDeviceStreamingInfo();
        // Every field is compared with deviceModel, so a copy mixing updates 7 and 8 counts as
        // torn. The all-zero picture seen before the first update passes, since its fields agree
        // too.
        for (const auto& s : info.streams)
          if (s.streamType != info.deviceModel || s.numOfClients != info.deviceModel ||
              s.numOfSDKClients != info.deviceModel || info.numOfStreams != info.deviceModel)
            ++torn;
      }
    }));
  // Counts from 1 so that each picture differs from the one before, the initial zeros included,
  // and none is skipped as unchanged.
  for (int k = 1; k <= 2000; ++k) notification_.OnClientStreamingUpdate(Uniform(k));
  done = true;
  for (auto& r : readers) ASSERT_TRUE(ReadyInTime(r));
  EXPECT_EQ(torn, 0);
}

}  // namespace
