// The device platform registry over fake capture devices and fake device-list callbacks: the
// visibility of the restricted OEM's cameras, subscriptions, who is told of which change and in
// what order, pause and resume, and the registry's end.
#include "service/host/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "service/libnox/calibration_only_device.h"
#include "tests/service/sync_helpers.h"

namespace {

// Set only between a fixture's SetUp and TearDown. Fakes check for null, so one destroyed outside
// that span records nothing.
std::vector<std::string>* trace = nullptr;  // what the fakes did, in order

// A device that records its stream calls and its destruction in the trace, and can be told through
// failOn to throw at one step.
class FakeDevice : public nox::CalibrationOnlyDevice {
 public:
  // In the initializer the parameter hides the member, so the move takes the argument; the body
  // uses only info_.
  FakeDevice(std::string name, int32_t oemId) : name(std::move(name)) { info_.oemID = oemId; }
  ~FakeDevice() override {
    if (trace) trace->push_back("~" + name);
  }
  _DeviceBaseInfo GetDeviceInfo() const override { return info_; }
  // These three are not overrides: the registry is a template over the device type and is
  // instantiated here with FakeDevice.
  void PauseStreams() { Step("pause"); }
  void ResumeStreams() { Step("resume"); }
  void Resumed() { Step("resumed"); }

  std::string name;
  std::string failOn;

 private:
  // Records the step before throwing, so a failed attempt still shows in the trace, as "pause B"
  // does when B fails to pause.
  void Step(const std::string& what) {
    if (trace) trace->push_back(what + " " + name);
    if (what == failOn) throw nox::CameraStatusException(what, -201);
  }
  _DeviceBaseInfo info_{};
};

using Registry = nox::DeviceRegistry<FakeDevice>;

// A client's callback: counts its references (never deletes itself) and its notifications.
class FakeCallback final : public IJv3dDeviceListChangedCallback {
 public:
  // COM requires the out pointer to be null when the interface is refused.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Releases are traced only on request, so tests that compare the order of notifications do not
    // see them.
    if (trace && traceRelease) trace->push_back("release " + name);
    return --refs;
  }
  // Counts and records the call before running onCall, so both hold even when the hook
  // unsubscribes this callback. The returned result lets a test play a subscriber that fails.
  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
    ++calls;
    if (trace) trace->push_back(name);
    if (onCall) onCall();
    return result;
  }

  // Starts at 1 for the test's own reference, so a count of 1 means that nobody else holds the
  // callback. It is atomic because a test unsubscribes from another thread.
  std::atomic<ULONG> refs{1};
  // A plain int is enough, since tests read it only after the notifying call has returned or its
  // future has been joined.
  int calls = 0;
  HRESULT result = S_OK;
  std::string name;
  bool traceRelease = false;
  std::function<void()> onCall;
};

// As the COM camera object subscribes: a reference added, released by the deleter.
std::shared_ptr<IJv3dDeviceListChangedCallback> Share(FakeCallback* callback) {
  // Null becomes an empty pointer, which lets the subscription cases pass null to the registry.
  if (!callback) return {};
  callback->AddRef();
  // However often the pointer is copied, it stands for one COM reference, released when the last
  // copy goes. Two calls for the same callback give separate owners of the same raw pointer.
  return {callback, [](IJv3dDeviceListChangedCallback* p) { p->Release(); }};
}

// Turns a status exception into its number, and no exception into 0. Other exception types pass
// through and fail the test; what is written only when a status exception is caught.
int StatusOf(const std::function<void()>& call, std::string* what = nullptr) {
  try {
    call();
  } catch (const nox::CameraStatusException& e) {
    if (what) *what = e.what();
    return e.Status();
  }
  return 0;
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { trace = &trace_; }
  // Cleared before trace_ is destroyed, so the global never points at a dead vector.
  void TearDown() override { trace = nullptr; }
  // OEM id 7 is an ordinary one, visible even with an unblock id of 0.
  std::shared_ptr<FakeDevice> Device(const std::string& name, int32_t oem = 7) {
    return std::make_shared<FakeDevice>(name, oem);
  }
  std::vector<std::string> trace_;
};

struct VisibilityCase {
  const char* name;
  std::vector<int32_t> oemIds;  // devices "0", "1", ... in this order
  // Passed to both the count and the lookup, which have to agree on what is visible.
  int unblock;
  std::vector<std::string> visible;
};

class PlatformVisibility : public PlatformTest,
                           public ::testing::WithParamInterface<VisibilityCase> {};

// Indexes count visible devices only. For ids 7, hidden, 7 and unblock 0 the count is 2 and index
// 1 yields device "2", not the hidden "1".
TEST_P(PlatformVisibility, CountsAndIndexesTheVisibleDevicesInOrder) {
  const VisibilityCase& c = GetParam();
  Registry registry;
  for (size_t i = 0; i < c.oemIds.size(); ++i)
    registry.AddDevice(Device(std::to_string(i), c.oemIds[i]));
  EXPECT_EQ(registry.QueryDeviceNum(c.unblock), static_cast<int>(c.visible.size()));
  for (unsigned i = 0; i < c.visible.size(); ++i) {
    auto device = std::dynamic_pointer_cast<FakeDevice>(registry.GetDevice(i, c.unblock));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, c.visible[i]) << i;
  }
  try {
    // One past the last visible index must throw even when the registry holds more devices: in
    // MiddleHidden, index 2 is refused although three were added.
    registry.GetDevice(static_cast<unsigned>(c.visible.size()), c.unblock);
    ADD_FAILURE() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector<T> subscript");
  }
  // The mutex was released by the throw.
  EXPECT_EQ(registry.QueryDeviceNum(c.unblock), static_cast<int>(c.visible.size()));
}

// The rows below need this to differ from 7, the ordinary id, and from 0 and -1, unblock values
// that must not reveal the hidden cameras.
constexpr int32_t kHidden = nox::kRestrictedOemId;

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformVisibility,
    ::testing::Values(VisibilityCase{"EmptyOrdinary", {}, 0, {}},
                      VisibilityCase{"EmptyUnblocked", {}, kHidden, {}},
                      VisibilityCase{"MiddleHidden", {7, kHidden, 7}, 0, {"0", "2"}},
                      VisibilityCase{"MiddleUnblocked", {7, kHidden, 7}, kHidden, {"0", "1", "2"}},
                      VisibilityCase{"OtherUnblockIdSeesNoMore", {kHidden, 7}, 7, {"1"}},
                      VisibilityCase{"AllHidden", {kHidden, kHidden}, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestrictedOemId, IsTheBuildSetting) { EXPECT_EQ(nox::kRestrictedOemId, TS_RESTRICTED_OEM_ID); }

struct SubscriptionStep {
  bool subscribe;
  int callback;  // index into the fixture's callbacks, -1 for null
  int status;    // 0 or -101
};
struct SubscriptionCase {
  const char* name;
  std::vector<SubscriptionStep> steps;
  // Indexes of the callbacks that the closing notification should reach; the others must hear
  // nothing.
  std::vector<int> subscribedAtEnd;
};

class PlatformSubscriptions : public PlatformTest,
                              public ::testing::WithParamInterface<SubscriptionCase> {};

// Runs the steps, checking the status of each, then sends one notification to find out who is
// really subscribed. A refused second subscription must therefore not cause a second call.
TEST_P(PlatformSubscriptions, RefusalsLeaveTheMapAsItWas) {
  // Declared outside the registry's scope so that the callbacks outlive it and their counts can be
  // checked after its end.
  FakeCallback callbacks[2];
  {
    Registry registry;
    for (const auto& step : GetParam().steps) {
      FakeCallback* cb = step.callback < 0 ? nullptr : &callbacks[step.callback];
      std::string what;
      const int status = StatusOf(
          [&] {
            if (step.subscribe) {
              registry.SubscribeToDeviceListChanged(Share(cb));
            } else {
              registry.UnsubscribeToDeviceListChanged(Share(cb));
            }
          },
          &what);
      EXPECT_EQ(status, step.status);
      if (status) {
        // Subscribe and unsubscribe refusals share the status -101, so the site in the message is
        // what tells them apart.
        const std::string site = step.subscribe ? "\"Platform\"(95) " : "\"Platform\"(108) ";
        EXPECT_NE(what.find(" @ " + site), std::string::npos) << what;
      }
    }
    registry.NotifyDeviceListChanged();
    for (int i = 0; i < 2; ++i) {
      const bool expected =
          std::count(GetParam().subscribedAtEnd.begin(), GetParam().subscribedAtEnd.end(), i) > 0;
      EXPECT_EQ(callbacks[i].calls, expected ? 1 : 0) << i;
      // One reference of the registry per subscription, none for refusals.
      EXPECT_EQ(callbacks[i].refs, expected ? 2u : 1u) << i;
    }
  }
  // The registry is gone here and must have given back the references of those still subscribed.
  for (auto& cb : callbacks) EXPECT_EQ(cb.refs, 1u);
}

// Each step reads subscribe, callback index, expected status. In "Twice" the second step wraps the
// same callback in a new shared pointer and is still refused, so a subscription is identified by
// the raw pointer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformSubscriptions,
    ::testing::Values(
        SubscriptionCase{"Twice", {{true, 0, 0}, {true, 0, -101}}, {0}},
        SubscriptionCase{"Null", {{true, -1, -101}}, {}},
        SubscriptionCase{"NeverSubscribed", {{true, 0, 0}, {false, 1, -101}}, {0}},
        SubscriptionCase{"UnsubscribeNull", {{false, -1, -101}}, {}},
        SubscriptionCase{"UnsubscribedTwice", {{true, 0, 0}, {false, 0, 0}, {false, 0, -101}}, {}},
        SubscriptionCase{
            "Resubscribed", {{true, 1, 0}, {false, 1, 0}, {true, 1, 0}, {true, 0, 0}}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  int devicesBefore;
  std::function<void(Registry&)> change;
  // Counts calls from the change alone, since the devices before it are added ahead of the
  // subscription.
  int notifications;
  std::vector<std::string> left;
};

class PlatformChanges : public PlatformTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PlatformChanges, SubscribersHearOfEveryChangeOnce) {
  const ChangeCase& c = GetParam();
  // Comes before the registry so that it is destroyed after it; the registry still holds a
  // reference when the test ends.
  FakeCallback callback;
  Registry registry;
  // Names the devices "A", "B", "C" in order, which the rows use to pick what to remove and to
  // state what is left.
  for (int i = 0; i < c.devicesBefore; ++i) registry.AddDevice(Device(std::string(1, 'A' + i)));
  registry.SubscribeToDeviceListChanged(Share(&callback));
  c.change(registry);
  EXPECT_EQ(callback.calls, c.notifications);
  std::vector<std::string> left;
  for (int i = 0; i < registry.QueryDeviceNum(0); ++i) {
    left.push_back(std::dynamic_pointer_cast<FakeDevice>(registry.GetDevice(i, 0))->name);
  }
  EXPECT_EQ(left, c.left);
}

// Captures the name by value because the predicate outlives the argument, often a temporary.
auto NameIs(const std::string& name) {
  return [name](std::shared_ptr<FakeDevice>& d) { return d->name == name; };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlatformChanges,
    ::testing::Values(
        ChangeCase{"Add",
                   1,
                   [](Registry& r) { r.AddDevice(std::make_shared<FakeDevice>("Z", 7)); },
                   1,
                   {"A", "Z"}},
        ChangeCase{
            "RemoveNothing", 2, [](Registry& r) { r.RemoveDevice(NameIs("Q")); }, 0, {"A", "B"}},
        ChangeCase{"RemoveMiddleKeepsOrder",
                   3,
                   [](Registry& r) { r.RemoveDevice(NameIs("B")); },
                   1,
                   {"A", "C"}},
        ChangeCase{"RemoveSeveralOnce",
                   3,
                   [](Registry& r) {
                     // Matches both A and C, yet one notification is expected: it is sent per call
                     // that changed the list, not per device removed.
                     r.RemoveDevice([](std::shared_ptr<FakeDevice>& d) { return d->name != "B"; });
                   },
                   1,
                   {"B"}},
        ChangeCase{"RemoveAllEmpty", 0, [](Registry& r) { r.RemoveAllDevices(); }, 0, {}},
        ChangeCase{"RemoveAll", 2, [](Registry& r) { r.RemoveAllDevices(); }, 1, {}},
        ChangeCase{"PauseResume",
                   2,
                   [](Registry& r) {
                     // Pausing and resuming leave the list unchanged, so subscribers are not told.
                     r.PauseAllDevices();
                     r.ResumeAllDevices();
                   },
                   0,
                   {"A", "B"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, AscendingPointerOrderAndAFailingSubscriberStays) {
  FakeCallback callbacks[3];
  for (int i = 0; i < 3; ++i) callbacks[i].name = "cb" + std::to_string(i);
  callbacks[1].result = RPC_E_DISCONNECTED;
  Registry registry;
  // Subscribes in reverse. Array elements have ascending addresses, so hearing cb0 first shows
  // that the order follows the pointers and not the time of subscription.
  for (int i = 2; i >= 0; --i) registry.SubscribeToDeviceListChanged(Share(&callbacks[i]));
  registry.AddDevice(Device("A"));
  registry.RemoveAllDevices();
  // cb1 returned a failure in the first round and is still called in the second. "~A" stands
  // before the second round, so the removed device is already destroyed when subscribers are told.
  EXPECT_EQ(trace_, (std::vector<std::string>{"cb0", "cb1", "cb2", "~A", "cb0", "cb1", "cb2"}));
}

// Guards against notifying with a lock held that the count or the unsubscribe needs: both are
// called from other threads while the notification is still running.
TEST_F(PlatformTest, SubscriberSeesTheNewListAndMayUnsubscribeFromItsNotification) {
  Registry registry;
  FakeCallback callback;
  auto shared = Share(&callback);
  int seen = -1;
  callback.onCall = [&] {
    // Another RPC thread asks for the count while this notification runs.
    auto count = std::async(std::launch::async, [&] { return registry.QueryDeviceNum(0); });
    // An assertion that fails here leaves only the lambda, not the test. The wait is bounded so
    // that a blocked registry is reported as a failure.
    ASSERT_TRUE(tstest::ReadyInTime(count));
    seen = count.get();
    auto unsubscribe =
        std::async(std::launch::async, [&] { registry.UnsubscribeToDeviceListChanged(shared); });
    ASSERT_TRUE(tstest::ReadyInTime(unsubscribe));
    unsubscribe.get();
  };
  registry.SubscribeToDeviceListChanged(shared);
  // Runs on its own thread so that the test can put a time limit on the whole addition,
  // notification included.
  auto added = std::async(std::launch::async, [&] { registry.AddDevice(Device("A")); });
  ASSERT_TRUE(tstest::ReadyInTime(added));
  added.get();
  // The count taken during the notification already includes A, so the list changes before
  // subscribers hear of it.
  EXPECT_EQ(seen, 1);
  registry.AddDevice(Device("B"));
  // The addition of B brings no further call, because the callback unsubscribed during the first.
  EXPECT_EQ(callback.calls, 1);
  shared.reset();
  // With the test's shared pointer dropped, a count of 1 shows that the registry kept no copy
  // after the unsubscribe.
  EXPECT_EQ(callback.refs, 1u);
}

TEST_F(PlatformTest, PauseAndResumeWalkTheListAndStopAtAFailure) {
  Registry registry;
  // The test keeps its own pointers, so that failOn can be changed after the devices are
  // registered.
  auto a = Device("A");
  auto b = Device("B");
  auto c = Device("C");
  registry.AddDevice(a);
  registry.AddDevice(b);
  registry.AddDevice(c);
  registry.PauseAllDevices();
  registry.ResumeAllDevices();
  // Each device gets its resume and resumed steps together before the next one starts, rather than
  // in two passes over the list.
  EXPECT_EQ(trace_,
            (std::vector<std::string>{"pause A", "pause B", "pause C", "resume A", "resumed A",
                                      "resume B", "resumed B", "resume C", "resumed C"}));
  // From here B fails. Each walk stops at it: C is never reached, A keeps the step it already
  // took, and B gets no "resumed" because its resume threw.
  trace_.clear();
  b->failOn = "pause";
  EXPECT_EQ(StatusOf([&] { registry.PauseAllDevices(); }), -201);
  b->failOn = "resume";
  EXPECT_EQ(StatusOf([&] { registry.ResumeAllDevices(); }), -201);
  EXPECT_EQ(trace_,
            (std::vector<std::string>{"pause A", "pause B", "resume A", "resumed A", "resume B"}));
  // The devices mutex was released by both throws.
  EXPECT_EQ(registry.QueryDeviceNum(0), 3);
}

// The order matters to a client: its callback is let go while the devices still exist, and it gets
// no notification about their removal.
TEST_F(PlatformTest, EndReleasesSubscribersBeforeDevicesAndTellsNobody) {
  FakeCallback callback;
  callback.name = "cb";
  callback.traceRelease = true;
  {
    Registry registry;
    registry.AddDevice(Device("A"));  // the registry is the device's last owner
    registry.SubscribeToDeviceListChanged(Share(&callback));
    EXPECT_EQ(callback.refs, 2u);
    // Leaves in the trace only what the registry's destruction records at the end of this scope.
    trace_.clear();
  }
  EXPECT_EQ(callback.refs, 1u);
  EXPECT_EQ(callback.calls, 0);
  EXPECT_EQ(trace_, (std::vector<std::string>{"release cb", "~A"}));
}

}  // namespace
