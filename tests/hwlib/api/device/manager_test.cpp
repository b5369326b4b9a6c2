// The device manager as the hardware layers reach it: camera slots, users, the camera mutex and the
// per-part in-use bookkeeping, event callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "hwlib/api/device/manager.h"
#include "platform/win32/windows.h"
#include "tests/hwlib/base/log_capture.h"

using namespace Zanto;

namespace {

// Each test works on a fresh Manager singleton or on a CameraObject of its own, and reads the
// public state of the slot directly. Slots enter the manager through PlaceCamera, apart from slot
// 0, and users are then counted by AcquireCamera and ReleaseCamera. The callback test gathers its
// results in a global, because the registered callback is a plain function pointer that can
// capture nothing. That global has to be reset before an event whose results are compared.
class ManagerTest : public testing::Test {
 protected:
  // Drops the slots, the registrations and changes such as a cleared m_live, so none of them
  // reaches the next test.
  void TearDown() override { Manager::DeleteInstance(); }
};

TEST_F(ManagerTest, CameraZeroExistsFromTheStart) {
  Manager* manager = Manager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Manager::Instance(), manager);
  CameraObject* zero = manager->GetCamera(0);
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->m_index, 0);
  EXPECT_EQ(zero->m_deviceDetails, nullptr);
  EXPECT_EQ(manager->GetCameraMutex(0), &zero->m_cameraMutex);
  // Asking for an empty slot gives null and does not create the slot.
  EXPECT_EQ(manager->GetCamera(1), nullptr);
  EXPECT_EQ(manager->GetCameraMutex(1), nullptr);
  EXPECT_EQ(manager->GetCameraHal(1), nullptr);
}

TEST_F(ManagerTest, SlotsHoldACopyOfTheirDeviceRecord) {
  TZANTODeviceDetails details;
  std::strcpy(details.DeviceID, "6&abc&0");
  details.Generation = Generation_1_5;
  // The object is built without an index; it gets index 2 from being placed there.
  Manager::Instance()->PlaceCamera(2, std::make_unique<CameraObject>(&details));
  CameraObject* camera = Manager::Instance()->GetCamera(2);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->m_index, 2);
  ASSERT_NE(camera->m_deviceDetails, nullptr);
  EXPECT_STREQ(camera->m_deviceDetails->DeviceID, "6&abc&0");
  EXPECT_EQ(camera->m_deviceDetails->Generation, Generation_1_5);
  // Placing null empties the slot. The manager owned the object, so the raw pointer taken above is
  // not used past this point.
  Manager::Instance()->PlaceCamera(2, nullptr);
  EXPECT_EQ(Manager::Instance()->GetCamera(2), nullptr);
}

TEST_F(ManagerTest, AcquireCountsUsersOfAnExistingSlot) {
  Manager* manager = Manager::Instance();
  EXPECT_FALSE(manager->AcquireCamera(5));
  ASSERT_TRUE(manager->AcquireCamera(0));
  ASSERT_TRUE(manager->AcquireCamera(0));
  CameraObject* zero = manager->GetCamera(0);
  EXPECT_EQ(zero->m_userCount.load(), 2);
  // A timeout of 0 polls the event without blocking: it stays unsignalled while the slot has
  // users, and the second release below signals it.
  EXPECT_EQ(WaitForSingleObject(zero->m_noUsersEvent, 0), WAIT_TIMEOUT);
  manager->ReleaseCamera(0);
  manager->ReleaseCamera(0);
  EXPECT_EQ(zero->m_userCount.load(), 0);
  EXPECT_EQ(WaitForSingleObject(zero->m_noUsersEvent, 0), WAIT_OBJECT_0);
  // Clearing m_live refuses new users even though the slot still exists and its count is 0.
  zero->m_live = 0;
  EXPECT_FALSE(manager->AcquireCamera(0));
}

TEST_F(ManagerTest, WaitUntilNotInUseReturnsHoldingTheMutexOnceThePartIsIdle) {
  CameraObject camera;
  camera.MarkInUse(CamType_Depth);
  EXPECT_TRUE(camera.IsInUse(CamType_Depth));
  EXPECT_FALSE(camera.IsInUse(CamType_Color));
  // The combined type counts as in use when either part is, so depth alone is enough.
  EXPECT_TRUE(camera.IsInUse(CamType_Both));

  std::atomic<bool> returned{false};
  // The wait returns with the mutex owned by the waiting thread, so the same thread has to unlock
  // it.
  std::thread waiter([&] {
    camera.WaitUntilNotInUse(CamType_Both);
    returned = true;
    camera.m_cameraMutex.unlock();
  });
  // Gives the waiter time to block. If the thread starts late the flag is still false, so a slow
  // machine cannot fail the next check.
  Sleep(20);
  EXPECT_FALSE(returned.load());
  // Colour was never marked, so releasing depth makes both parts idle and wakes the waiter;
  // without that wake-up the join would hang.
  camera.MarkNotInUse(CamType_Depth);
  waiter.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(WaitForSingleObject(camera.m_depthIdleEvent, 0), WAIT_OBJECT_0);

  // An idle part returns at once, with the mutex held.
  camera.WaitUntilNotInUse(CamType_Color);
  camera.m_cameraMutex.unlock();
}

TEST_F(ManagerTest, FirmwareErrorTypeNeedsAMapper) {
  CameraObject camera;
  FWErrorType type{};
  EXPECT_EQ(camera.GetFWErrorType(3.7f, type), zantoFailure);
}

// The starting values 99 and 'x' differ from the expected 0, -1 and '\0', so a callback that never
// ran cannot pass the checks.
struct Received {
  std::vector<void*> contexts;
  std::vector<TZANTOEventType> types;
  int reserved1 = 99;
  int reserved2 = 99;
  char firstDeviceIdByte = 'x';
};
Received g_received;

// Contexts and types pile up over the calls, while the other fields keep only what the last call
// delivered.
void Collect(TZANTOEventDetails* details) {
  g_received.contexts.push_back(details->Context);
  g_received.types.push_back(details->EventType);
  g_received.reserved1 = details->Reserved1;
  g_received.reserved2 = details->Reserved2;
  g_received.firstDeviceIdByte = details->DeviceDetails.DeviceID[0];
}

TEST_F(ManagerTest, CallbacksRunInRegistrationOrderWithTheirOwnContexts) {
  g_received = Received{};
  Manager* manager = Manager::Instance();
  int a = 0, b = 0;
  EXPECT_EQ(manager->RegisterEventCallback({&Collect, &a}), zantoSuccess);
  EXPECT_EQ(manager->RegisterEventCallback({&Collect, &b}), zantoSuccess);
  LogCapture capture;
  // A duplicate is the same function with the same context: Collect was accepted with &b but is
  // refused a second time with &a.
  EXPECT_EQ(manager->RegisterEventCallback({&Collect, &a}), zantoAlreadyExist);
  EXPECT_TRUE(capture.Has("WARN", "Trying to register to the same callback twice!"));
  // This registration takes no context, so its calls arrive with a null one. The event
  // registrations of the same function do not make it a duplicate.
  EXPECT_EQ(manager->RegisterDfuEventCallback(&Collect), zantoSuccess);
  EXPECT_EQ(manager->RegisterDfuEventCallback(&Collect), zantoAlreadyExist);

  manager->OnEventCallback(DFUDeviceConnected, u"\\\\?\\usb#vid_7a3c&pid_0a69");
  EXPECT_EQ(g_received.contexts, (std::vector<void*>{&a, &b, nullptr}));
  // Collect runs three times, for &a, &b and the DFU registration, while the log below counts four
  // subscribers.
  EXPECT_EQ(g_received.types, (std::vector<TZANTOEventType>(3, DFUDeviceConnected)));
  EXPECT_EQ(g_received.reserved1, 0);
  EXPECT_EQ(g_received.reserved2, -1);
  // The path given with the event does not show up as the device ID, which arrives empty.
  EXPECT_EQ(g_received.firstDeviceIdByte, '\0');
  // The firmware update's own subscription, made when the manager started, is the first.
  EXPECT_TRUE(capture.Has("INFO", "NotifyAllCallbacks will call 4 subsribers"));

  // Removal goes by function and context together, so the registration with &b stays and still
  // receives the next event.
  EXPECT_EQ(manager->UnRegisterEventCallback(&Collect, &a), zantoSuccess);
  EXPECT_EQ(manager->UnRegisterEventCallback(&Collect, &a), zantoObjectNotExist);
  g_received = Received{};
  manager->OnEventCallback(FirmwareUpdateRecommended, u"NA");
  EXPECT_EQ(g_received.contexts, (std::vector<void*>{&b, nullptr}));
  // Types the manager does not forward raise nothing.
  g_received = Received{};
  manager->OnEventCallback(static_cast<TZANTOEventType>(42), nullptr);
  EXPECT_TRUE(g_received.contexts.empty());
}

}  // namespace
