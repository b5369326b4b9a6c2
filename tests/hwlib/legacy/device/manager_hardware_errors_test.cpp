// Firmware errors of the media layer reach the device manager's subscribers through the camera
// slot: event 5 for the depth part, 6 for colour, with the slot's device record and the error's
// category. camsim in this process.
#include <gtest/gtest.h>

#include "camsim/simulator.h"
#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/legacy/device/event_recorder.h"
#include "tests/platform/mf/video_test_helpers.h"
#include "tests/support/test_support.h"

namespace {

using legacytest::EventRecorder;

struct ErrorCase {
  const char* name;
  int interfaceNumber;
  TZANTOEventType type;
};

class HardwareErrors : public testing::TestWithParam<ErrorCase> {
 protected:
  void TearDown() override { Manager::DeleteInstance(); }
  camsim::Simulator camsim;
  EventRecorder events;
};

TEST_P(HardwareErrors, ReachTheSubscribersWithTheSlotsRecord) {
  const std::string camera = camsim.AddCamera(0x0A66);
  Manager* manager = Manager::Instance();
  ASSERT_EQ(manager->RegisterEventCallback({&EventRecorder::Callback, &events}), zantoSuccess);
  TZANTODeviceDetails details;
  ASSERT_TRUE(manager->GetDeviceDetails(0, details));
  ASSERT_NE(manager->GetHal(0), nullptr);
  ASSERT_EQ(manager->GetHal(0)->InitCamera(StreamType_ColorAndDepth), zantoSuccess);
  ASSERT_EQ(videotest::RaiseFirmwareError(camera, GetParam().interfaceNumber, 4), 1);
  ASSERT_TRUE(events.WaitFor(GetParam().type, 1));
  const auto seen = events.Events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].deviceId, details.DeviceID);
  EXPECT_EQ(seen[0].category, 1);
  EXPECT_EQ(seen[0].reserved2, -1);
  EXPECT_EQ(seen[0].context, &events);
  manager->GetHal(0)->CloseCamera(StreamType_ColorAndDepth, true);
}

const ErrorCase kErrors[] = {
    {"depth error", 2, DepthCameraHWError},
    {"colour error", 0, ColorCameraHWError},
};

INSTANTIATE_TEST_SUITE_P(Parts, HardwareErrors, testing::ValuesIn(kErrors),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
