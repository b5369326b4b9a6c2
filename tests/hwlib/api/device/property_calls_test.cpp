// The property, profile and dynamic-frame-rate rows on a camera slot: the slot is acquired and
// released around each, a slot that is missing, being torn down or without a camera answers with
// the frame's statuses, and the dynamic-frame-rate rows acquire it like the others.
#include "hwlib/api/device/property_calls.h"

#include <gtest/gtest.h>

#include <memory>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "tests/hwlib/api/base/log_capture.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace {

using namespace Zanto;
using streamtest::FakeHal;

// Calls the camera_calls functions by slot index against a fake hardware layer, and checks the
// returned status, the value and the log lines. The fixture puts one slot into the manager with
// one known property and one profile. Tests then change the slot's state to reach each kind of
// refusal. The user count is read after the calls, because a call that kept its hold would leave
// it above 0.
constexpr int kIndex = 3;

class PropertyCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    manager = Manager::Instance();
    TZANTODeviceDetails details;
    details.Generation = Generation_1_5;
    auto owned = std::make_unique<CameraObject>(&details);
    // Taken before the move below, which leaves the unique_ptr empty.
    slot = owned.get();
    auto hal = new FakeHal;
    fake = hal;
    // The 7 is the current value, which the first query reads back.
    hal->props[ZANTO_PROPERTY_COLOR_BRIGHTNESS] = {{-64, 64}, 1, 0, false, 7, false};
    hal->props.modes = {TZANTOCameraProfile{StreamType_Color, Res_640x480, DepthFormat_None,
                                            IntensityAddition_None, ColorFormat_YUY2, 30}};
    slot->m_hal = MakeOwned<CompositeZANTOHal>(hal);
    manager->PlaceCamera(kIndex, std::move(owned));
    // Runs once the slot has both its hardware layer and its index.
    slot->CreateStreamHandler();
  }
  void TearDown() override { Manager::DeleteInstance(); }

  Manager* manager = nullptr;
  // Neither this pointer nor the next owns its object; both are good only until TearDown deletes
  // the manager.
  CameraObject* slot = nullptr;
  FakeHal* fake = nullptr;
};

TEST_F(PropertyCalls, EachRowHoldsTheSlotOnlyForTheCall) {
  float value = 0;
  EXPECT_EQ(zantoSuccess,
            camera_calls::QueryProperty(*manager, kIndex, ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  EXPECT_EQ(7, value);
  EXPECT_EQ(zantoSuccess,
            camera_calls::SetProperty(*manager, kIndex, ZANTO_PROPERTY_COLOR_BRIGHTNESS, 9));
  // The count shares its return value with the error case: 1 is the single profile of the fixture,
  // -1 a failure.
  EXPECT_EQ(1, camera_calls::GetNumberOfCameraProfiles(*manager, kIndex));
  // The list is written into the caller's storage; one entry is enough because the count above is
  // 1.
  TZANTOCameraProfile profile{};
  LogCapture log;
  EXPECT_EQ(zantoSuccess, camera_calls::GetListOfCameraProfiles(*manager, kIndex, &profile));
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL::GetListOfCameraProfiles called"));
  EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::GetListOfCameraProfiles ended"));
  EXPECT_EQ(30, profile.fps);
  AllProperties all;
  EXPECT_NE(zantoSuccess, camera_calls::ReadAllProperties(*manager, kIndex, all));
  EXPECT_TRUE(log.Has("WARN", "Returning with status zantoNotSupported"));
  // The failed ReadAllProperties has given its hold back as well.
  EXPECT_EQ(0, slot->m_userCount.load());
}

TEST_F(PropertyCalls, ASlotWithoutACameraAnswersNotConnected) {
  // The slot stays live and can still be acquired; only its device record is gone. That is why the
  // answer differs from that of a slot that cannot be acquired.
  slot->SetDeviceDetails(nullptr);
  float value = 0;
  LogCapture log;
  EXPECT_EQ(zantoDeviceNotConnected,
            camera_calls::QueryProperty(*manager, kIndex, ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  EXPECT_EQ(-1, camera_calls::GetNumberOfCameraProfiles(*manager, kIndex));
  // This status is returned without the warning that zantoNotSupported gets in the test above.
  EXPECT_FALSE(log.Has("WARN", "Returning with status zantoDeviceNotConnected"));
  EXPECT_EQ(0, slot->m_userCount.load());
}

TEST_F(PropertyCalls, ASlotThatCannotBeAcquiredAnswersObjectNotExist) {
  {
    // The lock covers only the change of m_live and is released before the calls below try to
    // acquire the slot.
    std::lock_guard<std::mutex> lock(slot->m_usersLock);
    slot->m_live = 0;  // being torn down
  }
  float value = 0;
  EXPECT_EQ(zantoObjectNotExist,
            camera_calls::QueryProperty(*manager, kIndex, ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  EXPECT_EQ(-1, camera_calls::GetNumberOfCameraProfiles(*manager, kIndex));
  EXPECT_EQ(zantoObjectNotExist, camera_calls::SetDynamicFps(*manager, kIndex, 30));
  // Slot 4 was never filled, and it answers with the same status as a slot being torn down.
  EXPECT_EQ(zantoObjectNotExist, camera_calls::QueryProperty(
                                     *manager, kIndex + 1, ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  // The refused SetDynamicFps wrote nothing to the hardware layer.
  EXPECT_TRUE(fake->props.TakeWrites().empty());
}

TEST_F(PropertyCalls, TheDynamicRateRecordIsZeroFilledAndLoggedWhenTheSlotCannotBeAcquired) {
  {
    std::lock_guard<std::mutex> lock(slot->m_usersLock);
    slot->m_live = 0;
  }
  LogCapture log;
  // The record is returned by value with no status beside it, so a failure shows only in its
  // contents and in the log.
  const DynamicFpsData data = camera_calls::GetCurrDynamicFpsData(*manager, kIndex);
  EXPECT_EQ(0, data.count);
  for (int v : data.fpsList) EXPECT_EQ(0, v);
  EXPECT_TRUE(log.Has("WARN", "Returning with status zantoObjectNotExist"));
  EXPECT_EQ(0, slot->m_userCount.load());
}

TEST_F(PropertyCalls, TheDynamicRateRowsReachTheHandlerWithTheSlotHeld) {
  // Nothing streams: the handler's empty list and its refusal.
  const DynamicFpsData data = camera_calls::GetCurrDynamicFpsData(*manager, kIndex);
  EXPECT_EQ(0, data.count);
  // Entries of -1 come from the handler's own empty list, whereas a slot that cannot be acquired
  // gives zeros.
  for (int v : data.fpsList) EXPECT_EQ(-1, v);
  // A zantoFailure here, not zantoObjectNotExist, shows that the call got past acquiring the slot.
  EXPECT_EQ(zantoFailure, camera_calls::SetDynamicFps(*manager, kIndex, 30));
  EXPECT_EQ(0, slot->m_userCount.load());
}

}  // namespace
