// The running device manager's hidden window with camsim in this process and in a process of its
// own: a generation-1.0 camera's interfaces arriving in any order and with delays, its removal,
// DFU mode, the handleDeviceEvents flag, and a refused notification registration. Threads start
// at real speed; the seconds of waits and removals then pass 20 times faster.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/legacy/device/event_recorder.h"
#include "tests/hwlib/legacy/device/shiftable_clock.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using devtest::Where;
using legacytest::EventRecorder;

constexpr int kClockFactor = 20;
constexpr uint16_t kGen10Product = 0x0A66;

class Notifications : public testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    camsim = std::make_unique<devtest::CamsimDriver>(GetParam(), kClockFactor);
  }
  void TearDown() override {
    // The threads' 2000 ms end bounds run at real speed too.
    clock.SetFactor(1);
    Manager::DeleteInstance();
    camsim.reset();
  }
  // What the first API object does, its threads started at real speed.
  TZANTO_STATUS StartManager() {
    manager = Manager::Instance();
    EXPECT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &events}), zantoSuccess);
    for (int index : manager->SlotIndices()) {
      TZANTODeviceDetails details;
      if (manager->GetDeviceDetails(index, details)) manager->WaitForMissingParts(index, false);
    }
    const TZANTO_STATUS status = manager->BeginThreads();
    clock.SetFactor(kClockFactor);
    return status;
  }
  template <class F>
  bool Eventually(F condition, int realMs = 20000) {
    return tstest::Eventually(condition, static_cast<uint64_t>(realMs));
  }
  // Lets the pump handle what is queued: some seconds of the test clock.
  void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(15000 / kClockFactor)); }
  bool HasPart(int index, int part) {
    TZANTODeviceDetails details;
    if (!manager->GetDeviceDetails(index, details)) return false;
    return part == 0   ? details.ColorConnected
           : part == 2 ? details.DepthConnected
                       : details.HWMonitorConnected;
  }

  legacytest::ShiftableClock clock;
  legacytest::ClockScope clockScope{clock};
  EventRecorder events;
  std::unique_ptr<devtest::CamsimDriver> camsim;
  Manager* manager = nullptr;
};

struct OrderCase {
  const char* name;
  const char* order;
  int delayMs;  // test clock
};

struct OrderParam {
  Where where;
  OrderCase order;
};

class ArrivalInAnyOrder : public Notifications {};

const OrderCase kOrders[] = {
    {"ColorDepthHwmAtOnce", "color,depth,hwm", 0},
    {"HwmDepthColor1sApart", "hwm,depth,color", 1000},
    {"DepthHwmColor2sApart", "depth,hwm,color", 2000},
    {"ColorHwmDepth3sApart", "color,hwm,depth", 3000},
};

TEST_P(ArrivalInAnyOrder, RaisesOneConnectedAndRemovalOneDisconnected) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  camsim->Unplug(camera);
  ASSERT_EQ(StartManager(), zantoSuccess);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
  for (const OrderCase& order : kOrders) {
    SCOPED_TRACE(order.name);
    const size_t connected = events.Count(DeviceConnected);
    const size_t disconnected = events.Count(DeviceDisconnected);
    camsim->SetArrival(camera, order.order, order.delayMs);
    camsim->Plug(camera);
    ASSERT_TRUE(events.WaitFor(DeviceConnected, connected + 1));
    // Every part's arrival is handled; none raises a second event.
    EXPECT_TRUE(Eventually([&] { return HasPart(0, 0) && HasPart(0, 2) && HasPart(0, 4); }));
    Settle();
    EXPECT_EQ(events.Count(DeviceConnected), connected + 1);
    EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);

    camsim->Unplug(camera);
    ASSERT_TRUE(events.WaitFor(DeviceDisconnected, disconnected + 1));
    Settle();
    EXPECT_EQ(events.Count(DeviceDisconnected), disconnected + 1);
    EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
    EXPECT_FALSE(manager->SlotHasDetails(0));
  }
}

// A video interface's notification names it by its capture-class path; Media Foundation lists and
// opens it by another. A camera that came back keeps the listed paths and its parts open again.
TEST_P(Notifications, ACameraThatCameBackKeepsTheListedPathsAndOpensAgain) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  ASSERT_EQ(StartManager(), zantoSuccess);
  TZANTODeviceDetails listed[1];
  ASSERT_EQ(manager->GetListOfZANTODevices(listed, 1), zantoSuccess);
  ASSERT_TRUE(listed[0].ColorConnected && listed[0].DepthConnected);
  const std::u16string colourPath = listed[0].ColorDevice.DevicePath;
  const std::u16string depthPath = listed[0].DepthDevice.DevicePath;
  camsim->Unplug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  camsim->Plug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
  ASSERT_TRUE(Eventually([&] { return HasPart(0, 0) && HasPart(0, 2) && HasPart(0, 4); }));
  Settle();  // the later parts' own arrivals too
  TZANTODeviceDetails details;
  ASSERT_TRUE(manager->GetDeviceDetails(0, details));
  EXPECT_EQ(colourPath, std::u16string(details.ColorDevice.DevicePath));
  EXPECT_EQ(depthPath, std::u16string(details.DepthDevice.DevicePath));
  CompositeZANTOHal* hal = manager->GetHal(0);
  ASSERT_NE(hal, nullptr);
  EXPECT_EQ(hal->InitCamera(StreamType_Color), zantoSuccess);
  EXPECT_EQ(hal->InitCamera(StreamType_Depth), zantoSuccess);
  hal->CloseCamera(StreamType_ColorAndDepth, true);
}

// The pump handles notifications one after another, each removal after a settling wait, so it can
// meet a part's arrival from before the camera went behind the removals of its other parts, and
// then that part's own removal. No pump runs here: the test hands the manager that order. The
// arrival its removal undid announces no camera; the camera's next arrivals announce it once.
TEST_P(Notifications, AnArrivalUndoneByItsOwnRemovalAnnouncesNoCamera) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  clock.SetFactor(kClockFactor);
  manager = Manager::Instance();
  ASSERT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &events}), zantoSuccess);
  ASSERT_TRUE(manager->SlotHasDetails(0));
  const std::u16string colour = devtest::CamsimDriver::NotifiedPath(camera, 0);
  const std::u16string depth = devtest::CamsimDriver::NotifiedPath(camera, 2);
  const std::u16string hwm = devtest::CamsimDriver::NotifiedPath(camera, 4);

  manager->OnDeviceDisconnected(hwm.c_str());
  manager->OnDeviceConnected(depth.c_str());  // delayed: the camera is going
  manager->OnDeviceDisconnected(depth.c_str());
  manager->OnDeviceDisconnected(colour.c_str());
  EXPECT_EQ(events.Count(DeviceDisconnected), 1u);
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  EXPECT_FALSE(manager->SlotHasDetails(0));

  for (const std::u16string& path : {colour, depth, hwm}) manager->OnDeviceConnected(path.c_str());
  EXPECT_EQ(events.Count(DeviceConnected), 1u);
  EXPECT_TRUE(HasPart(0, 0) && HasPart(0, 2) && HasPart(0, 4));
}

// A callback that holds the pump thread in its event `held` until released (10 s at most).
struct HoldingCallback {
  static void Callback(TZANTOEventDetails* details) {
    auto* self = static_cast<HoldingCallback*>(details->Context);
    if (details->EventType != self->held) return;
    self->entered = true;
    tstest::Eventually([self] { return self->released.load(); }, 10000);
  }
  TZANTOEventType held = DeviceConnected;
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

// The teardown's wait for the pump has a bound; a pump still busy after it (here in a callback)
// goes on to read the enumeration layer and the slots. The teardown waits for it before it frees
// them, and what is queued behind the teardown is not handled.
TEST_P(Notifications, TheTeardownWaitsForAPumpBusyPastItsBound) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  camsim->Unplug(camera);
  ASSERT_EQ(StartManager(), zantoSuccess);
  HoldingCallback holding;
  ASSERT_EQ(manager->RegisterEventCallback({&HoldingCallback::Callback, &holding}), zantoSuccess);
  camsim->Plug(camera);
  ASSERT_TRUE(Eventually([&] { return holding.entered.load(); }));

  std::atomic<bool> tornDown{false};
  const platform::Nanoseconds begun = clock.Monotonic();
  std::thread teardown([&] {
    Manager::DeleteInstance();
    tornDown = true;
  });
  // Well past the teardown's 2000 ms bound on the test clock.
  const bool pastBound =
      Eventually([&] { return clock.Monotonic() - begun > std::chrono::milliseconds(4000); });
  EXPECT_FALSE(tornDown.load());
  holding.released = true;
  teardown.join();
  EXPECT_TRUE(pastBound);
  EXPECT_TRUE(tornDown.load());
  manager = nullptr;
}

// A DFU-mode camera's arrival reaches the firmware update on the pump thread, which reads its
// host there (the update recommendation goes out through it). A teardown begun meanwhile keeps
// the host until the pump has ended.
TEST_P(Notifications, TheFirmwareUpdateKeepsItsHostUntilThePumpHasEnded) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  ASSERT_EQ(StartManager(), zantoSuccess);
  HoldingCallback holding;
  holding.held = FirmwareUpdateRecommended;
  ASSERT_EQ(manager->RegisterEventCallback({&HoldingCallback::Callback, &holding}), zantoSuccess);
  camsim->Reenumerate(camera, true);
  ASSERT_TRUE(Eventually([&] { return holding.entered.load(); }));

  const platform::Nanoseconds begun = clock.Monotonic();
  std::thread teardown([] { Manager::DeleteInstance(); });
  const bool pastBound =
      Eventually([&] { return clock.Monotonic() - begun > std::chrono::milliseconds(4000); });
  // Still attached: its callback is registered with the manager (the pair is unique).
  EXPECT_EQ(manager->RegisterEventCallback({&DFU::DfuEventCallback, nullptr}), zantoAlreadyExist)
      << "the firmware update lost its host while its notification ran";
  holding.released = true;
  teardown.join();
  EXPECT_TRUE(pastBound);
  manager = nullptr;
}

TEST_P(Notifications, ACameraInDfuModeRaisesEvent4) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  ASSERT_EQ(StartManager(), zantoSuccess);
  ASSERT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
  camsim->Reenumerate(camera, true);
  ASSERT_TRUE(events.WaitFor(DFUDeviceConnected, 1));
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  for (const auto& seen : events.Events()) {
    if (seen.type == DFUDeviceConnected) {
      EXPECT_TRUE(seen.deviceId.empty());
      EXPECT_EQ(seen.reserved2, -1);
    }
  }
  EXPECT_TRUE(manager->IsDfuDevicePresent());
  // No update expects it: the firmware-update service recommends one (event 2).
  EXPECT_TRUE(events.WaitFor(FirmwareUpdateRecommended, 1));
  camsim->Reenumerate(camera, false);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
}

TEST_P(Notifications, WithHandleDeviceEventsFalseOnlyTheDfuCameraIsReported) {
  const std::string camera = camsim->AddCamera(kGen10Product);
  ASSERT_EQ(StartManager(), zantoSuccess);
  manager->SetHandleDeviceEvents(false);
  camsim->Unplug(camera);
  Settle();
  camsim->AddCamera(kGen10Product);
  Settle();
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
  EXPECT_TRUE(manager->SlotHasDetails(0));
  EXPECT_FALSE(manager->SlotExists(1));
  camsim->Plug(camera);
  camsim->Reenumerate(camera, true);
  EXPECT_TRUE(events.WaitFor(DFUDeviceConnected, 1));
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  EXPECT_EQ(events.Count(DeviceDisconnected), 0u);
}

// A refused registration used to end the process; the library now logs it, BeginThreads answers
// 1010 and the cameras present still work.
TEST_P(Notifications, ARefusedRegistrationFailsBeginThreadsAndTheProcessGoesOn) {
  camsim->AddCamera(kGen10Product);
  camsim->RefuseRegistrations(true);
  EXPECT_EQ(StartManager(), zantoFailure);
  TZANTODeviceDetails details;
  EXPECT_EQ(manager->GetSelectedZANTODevice(0, &details), zantoSuccess);
  EXPECT_TRUE(details.HWMonitorConnected);
  camsim->RefuseRegistrations(false);
  camsim->AddCamera(kGen10Product);
  Settle();
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

// Cameras of the current generation are not this library's.
TEST_P(Notifications, ACurrentGenerationCameraIsIgnored) {
  ASSERT_EQ(StartManager(), zantoSuccess);
  camsim->AddCamera(0x0AA3);
  Settle();
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
}

std::string WhereName(const testing::TestParamInfo<Where>& info) {
  return devtest::WhereName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Camsim, Notifications,
                         testing::Values(Where::InProcess, Where::OwnProcess), WhereName);
INSTANTIATE_TEST_SUITE_P(Camsim, ArrivalInAnyOrder,
                         testing::Values(Where::InProcess, Where::OwnProcess), WhereName);

}  // namespace
