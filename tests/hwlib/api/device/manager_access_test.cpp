// Camera access and subscribers of the running manager: subscribers are called on a copy of the
// list, so one may call back into the library or unregister itself; a slot's teardown waits for
// the API user that holds it; one manager however many threads ask for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "camsim/simulator.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/api/device/event_recorder.h"
#include "tests/hwlib/hal/utility/test_clocks.h"

using namespace Zanto;

namespace {

constexpr int kClockFactor = 20;

class ManagerAccess : public testing::Test {
 protected:
  void TearDown() override {
    // The manager's threads end within a bound of 2000 ms, which twenty times fast would be a
    // tenth of a second of real time on a loaded machine.
    clock.SetFactor(1);
    Manager::DeleteInstance();
    DFU::DestroyInstance();
  }
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  camsim::Simulator sim;
  LogCapture log;
};

struct Reentrant {
  std::atomic<int> calls{0};
  std::atomic<int> countSeen{-1};
  TZANTO_STATUS unregistered = zantoFailure;
  TZANTO_STATUS registered = zantoFailure;
};
Reentrant g_reentrant;
devtest::EventRecorder g_later;

void UnregistersItself(TZANTOEventDetails* details) {
  ++g_reentrant.calls;
  Manager* manager = Manager::Instance();
  g_reentrant.countSeen = manager->GetNumberOfConnectedZANTODevices();
  g_reentrant.unregistered = manager->UnRegisterEventCallback(&UnregistersItself, details->Context);
  g_reentrant.registered =
      manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &g_later});
}

TEST_F(ManagerAccess, ASubscriberMayCallBackAndUnregisterItselfFromItsCallback) {
  Manager* manager = Manager::Instance();
  devtest::EventRecorder first;
  ASSERT_EQ(manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &first}),
            zantoSuccess);
  ASSERT_EQ(manager->RegisterEventCallback({&UnregistersItself, nullptr}), zantoSuccess);
  manager->OnEventCallback(DFUDeviceConnected, nullptr);
  EXPECT_EQ(g_reentrant.calls, 1);
  EXPECT_EQ(g_reentrant.unregistered, zantoSuccess);
  EXPECT_EQ(g_reentrant.registered, zantoSuccess);
  EXPECT_EQ(g_reentrant.countSeen, 0);
  EXPECT_EQ(first.Count(DFUDeviceConnected), 1u);
  // The one registered during the notification comes in from the next one on.
  EXPECT_EQ(g_later.Count(DFUDeviceConnected), 0u);
  manager->OnEventCallback(DFUDeviceConnected, nullptr);
  EXPECT_EQ(g_reentrant.calls, 1);
  EXPECT_EQ(g_later.Count(DFUDeviceConnected), 1u);
  EXPECT_EQ(first.Count(DFUDeviceConnected), 2u);
}

void Quiet(TZANTOEventDetails*) {}

TEST_F(ManagerAccess, SubscribersChangeWhileAnotherThreadNotifies) {
  Manager* manager = Manager::Instance();
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    while (!stop) manager->OnEventCallback(CalibrationTableUpdateRecommended, nullptr);
  });
  int contexts[64];
  for (int round = 0; round < 20; ++round) {
    for (int& c : contexts) EXPECT_EQ(manager->RegisterEventCallback({&Quiet, &c}), zantoSuccess);
    for (int& c : contexts) EXPECT_EQ(manager->UnRegisterEventCallback(&Quiet, &c), zantoSuccess);
  }
  stop = true;
  notifier.join();
}

TEST_F(ManagerAccess, ASlotsTeardownWaitsForTheApiUserThatHoldsIt) {
  sim.AddCamera();
  const std::string second = sim.AddCamera();
  Manager* manager = Manager::Instance();
  devtest::EventRecorder events;
  manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &events});
  {
    hwutil_test::RealSpeed starting(clock);
    ASSERT_EQ(manager->BeginThreads(), zantoSuccess);
  }
  ASSERT_TRUE(manager->AcquireCamera(1));
  sim.Unplug(second);
  // Once the pump has begun the slot's removal, the slot takes no new user while it goes; until
  // then a user taken here is given back at once. (A fixed wait left the second user held on a
  // loaded machine, and the removal waited for it for ever.)
  bool refused = false;
  for (int waited = 0; waited < 15000 && !refused; waited += 5) {
    if (manager->AcquireCamera(1)) {
      manager->ReleaseCamera(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
  EXPECT_NE(manager->GetCamera(1), nullptr);
  manager->ReleaseCamera(1);
  EXPECT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  EXPECT_EQ(manager->GetCamera(1), nullptr);
}

TEST_F(ManagerAccess, ThreadsAskingAtOnceGetOneManager) {
  sim.AddCamera();
  std::vector<std::thread> threads;
  std::vector<Manager*> seen(8, nullptr);
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = Manager::Instance(); });
  }
  for (auto& t : threads) t.join();
  for (Manager* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(log.Count("INFO", "Manager::Initialize called"), 1u);
}

// A pump that starts later than BeginThreads waits (here its wait is over at once) still gets
// its window closed at shutdown: the thread ends and its notifications are given back. A pump
// that made its window before the wait began is not late, so the start is tried again until one
// is (the wait is two microseconds of real time, so that is nearly always the first try).
TEST_F(ManagerAccess, ShutdownClosesAPumpThatStartedAfterBeginThreadsGaveUp) {
  sim.AddCamera();
  const std::string late = "Manager::BeginThreads Events Thread didn't start";
  bool pumpWasLate = false;
  for (int attempt = 0; attempt < 50 && !pumpWasLate; ++attempt) {
    Manager* manager = Manager::Instance();
    const size_t before = log.Count("ERROR", late);
    clock.SetFactor(1000000);
    manager->BeginThreads();
    clock.SetFactor(1);
    pumpWasLate = log.Count("ERROR", late) > before;
    Manager::DeleteInstance();
  }
  ASSERT_TRUE(pumpWasLate) << "the pump made its window before every wait began";
  EXPECT_FALSE(log.Has("ERROR", "Manager::~Manager Events Thread didn't killed\n"));
}

TEST_F(ManagerAccess, ShutdownEndsBothThreadsAndANewManagerStartsThemAgain) {
  sim.AddCamera();
  {
    hwutil_test::RealSpeed starting(clock);
    ASSERT_EQ(Manager::Instance()->BeginThreads(), zantoSuccess);
  }
  {
    hwutil_test::RealSpeed ending(clock);
    Manager::DeleteInstance();
  }
  EXPECT_FALSE(log.Has("ERROR", "Manager::~Manager Message Thread didn't killed\n"));
  EXPECT_FALSE(log.Has("ERROR", "Manager::~Manager Events Thread didn't killed\n"));
  Manager* again = Manager::Instance();
  {
    hwutil_test::RealSpeed starting(clock);
    EXPECT_EQ(again->BeginThreads(), zantoSuccess);
  }
  EXPECT_EQ(again->GetNumberOfConnectedZANTODevices(), 1);
}

TEST_F(ManagerAccess, SelectionFindsTheSlotByDeviceId) {
  sim.AddCamera();
  sim.AddCamera();
  Manager* manager = Manager::Instance();
  TZANTODeviceDetails second;
  ASSERT_EQ(manager->GetSelectedZANTODevice(1, &second), zantoSuccess);
  int index = -1;
  EXPECT_EQ(manager->SelectZANTODevice(&second, index), zantoSuccess);
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(log.Has("INFO", "Manager::SelectZANTODevice - Camera at index:  1 was created."));
  EXPECT_NE(manager->GetCamera(1)->StreamHandler(), nullptr);
  TZANTODeviceDetails unknown;
  std::snprintf(unknown.DeviceID, sizeof unknown.DeviceID, "%s", "nobody");
  index = -1;
  EXPECT_EQ(manager->SelectZANTODevice(&unknown, index), zantoDeviceNotConnected);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(manager->SelectZANTODevice(nullptr, index), zantoNullArgument);
  EXPECT_EQ(manager->GetSelectedZANTODevice(-1, &unknown), zantoFailure);
}

}  // namespace
