// The device manager over a scripted world (no camsim): start-up slots, the callback list, and
// what arrivals and removals of a camera's three interfaces do, in every order, with and without
// the handleDeviceEvents flag; the connect that arrives while a removal is under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/legacy/device/event_recorder.h"
#include "tests/hwlib/legacy/device/fake_camera_layer.h"
#include "tests/support/test_support.h"

namespace {

using legacytest::EventRecorder;
using legacytest::FakeCamera;
using legacytest::PathOf;

// Drives the manager synchronously: Connect and Disconnect hand it notifications on the test's own
// thread, so results can be checked as soon as the call returns. The fake world decides what a
// listing finds, the notifications decide when the manager looks, and the recorder keeps the
// events that come out. A camera set before Start is present from the beginning; one set
// afterwards needs a Connect to be noticed. Start has to come before the other helpers, because
// they use the manager pointer it sets.
constexpr const char* kCamera = "3a4b5c6d";
constexpr const char* kOther = "11112222";
// The interface numbers PathOf puts into a path: 0 is colour, 2 is depth and 4 is the command
// channel.
constexpr int kInterfaces[] = {0, 2, 4};

class ManagerEvents : public testing::Test {
 protected:
  // Called by each test rather than from SetUp, so that a test can fill the world before Instance
  // creates the manager and lists the cameras.
  Manager* Start() {
    manager = Manager::Instance();
    EXPECT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &events}), zantoSuccess);
    return manager;
  }
  void Connect(const std::string& id, int interfaceNumber) {
    manager->OnEventCallback(DeviceConnected, PathOf(id, interfaceNumber).c_str());
  }
  void Disconnect(const std::string& id, int interfaceNumber) {
    manager->OnEventCallback(DeviceDisconnected, PathOf(id, interfaceNumber).c_str());
  }
  TZANTODeviceDetails Details(int index) {
    TZANTODeviceDetails details;
    EXPECT_TRUE(manager->GetDeviceDetails(index, details));
    return details;
  }

  // Must stay declared before fakeHal: members are destroyed in reverse order, and fakeHal's
  // destructor deletes the manager, whose layers hold a reference to this world.
  legacytest::FakeWorld world;
  legacytest::FakeHalScope fakeHal{world};
  EventRecorder events;
  Manager* manager = nullptr;
};

TEST_F(ManagerEvents, WithoutACameraSlotZeroExistsWithoutARecord) {
  Start();
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
  EXPECT_TRUE(manager->SlotExists(0));
  EXPECT_FALSE(manager->SlotHasDetails(0));
  // Slot 0 has its camera objects, so it can be taken.
  EXPECT_TRUE(manager->AcquireCamera(0));
  manager->ReleaseCamera(0);
}

TEST_F(ManagerEvents, CamerasPresentAtStartTakeSlotsInOrder) {
  world.Set({kCamera, true, true, true});
  world.Set({kOther, true, true, true});
  Start();
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 2);
  EXPECT_STREQ(Details(0).DeviceID, kCamera);
  EXPECT_STREQ(Details(1).DeviceID, kOther);
  EXPECT_EQ(Details(1).Index, 1);
}

TEST_F(ManagerEvents, CallbackPairsAreUniqueAndRemovedOneAtATime) {
  Start();
  int other = 0;
  // Start has already registered this pair. The same function with another context counts as a
  // different pair, which is why the next registration succeeds.
  EXPECT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &events}), zantoAlreadyExist);
  EXPECT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &other}), zantoSuccess);
  EXPECT_EQ(manager->UnRegisterEventCallback(&EventRecorder::Callback, &other), zantoSuccess);
  EXPECT_EQ(manager->UnRegisterEventCallback(&EventRecorder::Callback, &other),
            zantoObjectNotExist);
  EXPECT_EQ(manager->UnRegisterEventCallback(nullptr, nullptr), zantoObjectNotExist);
}

// Delivery runs on a copy of the list: a callback may unregister itself (or register another)
// while the event goes round, and every entry registered at the start gets it, in order.
std::vector<int>* g_order = nullptr;
// Removes itself during its first event. The context it passes on is the null it was registered
// with, since both halves of the pair must match.
void First(TZANTOEventDetails* details) {
  g_order->push_back(1);
  Manager::Current()->UnRegisterEventCallback(&First, details->Context);
}
void Second(TZANTOEventDetails*) { g_order->push_back(2); }

TEST_F(ManagerEvents, CallbacksRunInRegistrationOrderOnASnapshot) {
  Start();
  std::vector<int> order;
  g_order = &order;
  ASSERT_EQ(manager->RegisterEventCallback({&First, nullptr}), zantoSuccess);
  ASSERT_EQ(manager->RegisterEventCallback({&Second, nullptr}), zantoSuccess);
  // The first event reaches First and Second, giving 1, 2; the second finds First gone and adds
  // one more 2. This event type is delivered without a device path.
  manager->OnEventCallback(DFUDeviceConnected, nullptr);
  manager->OnEventCallback(DFUDeviceConnected, nullptr);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
  const auto seen = events.Events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].type, DFUDeviceConnected);
  EXPECT_EQ(seen[0].context, &events);
  EXPECT_EQ(seen[0].reserved2, -1);
  EXPECT_EQ(seen[0].deviceId, "");
  g_order = nullptr;
}

void Counting(TZANTOEventDetails* details) { ++*static_cast<std::atomic<int>*>(details->Context); }

// Registration and removal on importer threads while events go round on another.
TEST_F(ManagerEvents, TheCallbackListTakesChangesWhileEventsAreDelivered) {
  Start();
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop) manager->OnEventCallback(FirmwareUpdateRecommended, nullptr);
  });
  // These counters have to live until the notifier is joined: a delivery working on an earlier
  // copy of the list can still call Counting for a pair that has just been unregistered.
  std::array<std::atomic<int>, 8> contexts{};
  for (int round = 0; round < 200; ++round) {
    for (auto& c : contexts)
      EXPECT_EQ(manager->RegisterEventCallback({&Counting, &c}), zantoSuccess);
    for (auto& c : contexts)
      EXPECT_EQ(manager->UnRegisterEventCallback(&Counting, &c), zantoSuccess);
  }
  // Makes sure that at least one event was really delivered before the notifier is told to stop.
  EXPECT_TRUE(events.WaitFor(FirmwareUpdateRecommended, 1));
  stop = true;
  notifier.join();
}

struct OrderCase {
  const char* name;
  std::array<int, 3> interfaces;  // arrival (or removal) order
};

class ArrivalOrder : public ManagerEvents, public testing::WithParamInterface<OrderCase> {};

TEST_P(ArrivalOrder, OneCameraRaisesOneConnectedAndOneDisconnected) {
  Start();
  // Set after Start, so the camera is unknown to the manager until the first Connect.
  world.Set({kCamera, true, true, true});
  for (int interfaceNumber : GetParam().interfaces) Connect(kCamera, interfaceNumber);
  ASSERT_EQ(events.Count(DeviceConnected), 1u);
  const auto connected = events.Events()[0];
  EXPECT_EQ(connected.deviceId, kCamera);
  // The first interface's synchronous wait found the other two before the event went out.
  EXPECT_TRUE(connected.color && connected.depth && connected.hwm);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);

  // Parts leave in the reverse of their arrival: an arrival of 0, 4, 2 is removed as 2, 4, 0. The
  // first two removals must stay silent and the third raises the event.
  std::array<int, 3> removal = GetParam().interfaces;
  std::reverse(removal.begin(), removal.end());
  Disconnect(kCamera, removal[0]);
  Disconnect(kCamera, removal[1]);
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
  Disconnect(kCamera, removal[2]);
  ASSERT_EQ(events.Count(DeviceDisconnected), 1u);
  EXPECT_EQ(events.Events().back().deviceId, kCamera);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
  // Slot 0 is emptied, not erased: calls addressed to it find no camera.
  EXPECT_TRUE(manager->SlotExists(0));
  EXPECT_FALSE(manager->SlotHasDetails(0));
  // Differs from a start without a camera, where the equally empty slot 0 can be taken.
  EXPECT_FALSE(manager->AcquireCamera(0));
}

const OrderCase kOrders[] = {
    {"colour depth command channel", {0, 2, 4}}, {"colour command channel depth", {0, 4, 2}},
    {"depth colour command channel", {2, 0, 4}}, {"depth command channel colour", {2, 4, 0}},
    {"command channel colour depth", {4, 0, 2}}, {"command channel depth colour", {4, 2, 0}},
};

INSTANTIATE_TEST_SUITE_P(Orders, ArrivalOrder, testing::ValuesIn(kOrders),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

struct RemovalCase {
  const char* name;
  int interfaceNumber;
  bool color, depth, hwm;  // connected afterwards
};

class PartRemoval : public ManagerEvents, public testing::WithParamInterface<RemovalCase> {};

TEST_P(PartRemoval, ClearsThePartsThatGoWithIt) {
  world.Set({kCamera, true, true, true});
  Start();
  Disconnect(kCamera, GetParam().interfaceNumber);
  const TZANTODeviceDetails details = Details(0);
  EXPECT_EQ(details.ColorConnected, GetParam().color);
  EXPECT_EQ(details.DepthConnected, GetParam().depth);
  EXPECT_EQ(details.HWMonitorConnected, GetParam().hwm);
  // Removal still waits for all three interfaces.
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
}

// A removal clears its own part and those that depend on it: 0 clears everything, 2 clears depth
// and the command channel, 4 only itself. In the first case no part is left connected, yet the
// slot keeps its record and no event goes out until the other two removals have come.
const RemovalCase kRemovals[] = {
    {"colour takes all three", 0, false, false, false},
    {"depth takes the command channel", 2, true, false, false},
    {"command channel alone", 4, true, true, false},
};

INSTANTIATE_TEST_SUITE_P(Removals, PartRemoval, testing::ValuesIn(kRemovals),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(ManagerEvents, ASecondCameraTakesANewSlotWhichItsRemovalErases) {
  world.Set({kCamera, true, true, true});
  Start();
  world.Set({kOther, true, true, true});
  // One notification is enough, since the world already lists all three parts of the camera.
  Connect(kOther, 4);
  ASSERT_EQ(events.Count(DeviceConnected), 1u);
  EXPECT_STREQ(Details(1).DeviceID, kOther);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 2);
  for (int interfaceNumber : kInterfaces) Disconnect(kOther, interfaceNumber);
  EXPECT_EQ(events.Count(DeviceDisconnected), 1u);
  // Slots above 0 disappear with their camera, while slot 0 stays behind empty.
  EXPECT_FALSE(manager->SlotExists(1));
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

// An arrival between the first and the last removal of the same camera waits, and is handled
// after the removal, as a new camera.
TEST_F(ManagerEvents, AConnectDuringARemovalIsHandledAfterIt) {
  world.Set({kCamera, true, true, true});
  Start();
  Disconnect(kCamera, 0);
  // The removal of interface 0 has begun the camera's departure, so this arrival is held back and
  // raises nothing yet.
  Connect(kCamera, 0);
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  Disconnect(kCamera, 2);
  // The third removal completes the departure. When this call returns, the disconnect has been
  // raised and the held arrival handled, without another Connect from the test.
  Disconnect(kCamera, 4);
  ASSERT_EQ(events.Count(DeviceDisconnected), 1u);
  ASSERT_EQ(events.Count(DeviceConnected), 1u);
  const auto seen = events.Events();
  EXPECT_EQ(seen[0].type, DeviceDisconnected);
  EXPECT_EQ(seen[1].type, DeviceConnected);
  EXPECT_TRUE(manager->SlotHasDetails(0));
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

TEST_F(ManagerEvents, WithHandleDeviceEventsFalseArrivalAndRemovalChangeNothing) {
  world.Set({kCamera, true, true, true});
  Start();
  manager->SetHandleDeviceEvents(false);
  world.Set({kOther, true, true, true});
  for (int interfaceNumber : kInterfaces) Connect(kOther, interfaceNumber);
  // The camera known since the start is the one removed here, so both directions are tested: its
  // record and flags stay, and the newcomer gets no slot.
  for (int interfaceNumber : kInterfaces) Disconnect(kCamera, interfaceNumber);
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
  EXPECT_TRUE(Details(0).ColorConnected);
  EXPECT_FALSE(manager->SlotExists(1));
  // The DFU-mode camera is still reported.
  manager->OnEventCallback(DFUDeviceConnected, nullptr);
  EXPECT_EQ(events.Count(DFUDeviceConnected), 1u);
}

struct ForeignCase {
  const char* name;
  const char16_t* path;
};

class ForeignPath : public ManagerEvents, public testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignPath, IsIgnored) {
  Start();
  manager->OnEventCallback(DeviceConnected, GetParam().path);
  manager->OnEventCallback(DeviceDisconnected, GetParam().path);
  EXPECT_TRUE(events.Events().empty());
  EXPECT_FALSE(manager->SlotHasDetails(0));
}

// Compared with the vid_7a3c and pid_0a66 that PathOf writes, the first path changes only the
// vendor and the second only the product, so neither number may match alone. A null path must be
// ignored for arrivals and removals alike.
const ForeignCase kForeign[] = {
    {"other vendor", u"\\\\?\\usb#vid_8086&pid_0a66&mi_00#6&3a4b5c6d&0&0000#{x}"},
    {"other product", u"\\\\?\\usb#vid_7a3c&pid_0aa3&mi_00#6&3a4b5c6d&0&0000#{x}"},
    {"no path", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Paths, ForeignPath, testing::ValuesIn(kForeign),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
