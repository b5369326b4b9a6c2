// The device manager's start-up against the simulated camera: slot 0 and the other cameras from
// the enumeration, their generation from the firmware major version, the enumeration count.
#include <gtest/gtest.h>

#include "camsim/simulator.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/support/camsim_state.h"

using namespace Zanto;

namespace {

// These tests prepare the simulator first and then call Manager::Instance(), which enumerates the
// cameras and fills the slots without BeginThreads. What is plugged in or set before that call
// therefore decides the slots, the generation and the count that the tests read back. TearDown
// deletes the singletons while the simulator and log still exist, so the next test starts with a
// fresh manager.
class ManagerStartup : public testing::Test {
 protected:
  void TearDown() override {
    Manager::DeleteInstance();
    DFU::DestroyInstance();
  }
  camsim::Simulator sim;
  LogCapture log;
};

TEST_F(ManagerStartup, WithoutACameraSlotZeroIsLiveAndEmpty) {
  Manager* manager = Manager::Instance();
  CameraObject* zero = manager->GetCamera(0);
  // A fatal check, since the lines below dereference the pointer.
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->m_deviceDetails, nullptr);
  EXPECT_EQ(zero->m_live.load(), 1);
  EXPECT_NE(zero->m_hal, nullptr);
  EXPECT_NE(zero->StreamHandler(), nullptr);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
  EXPECT_TRUE(log.Has("INFO", "NumOfDevices - 0"));
  // Only slot 0 exists without a camera; an unfilled higher slot is null.
  EXPECT_EQ(manager->GetCamera(1), nullptr);
}

struct GenerationCase {
  const char* name;
  const char* firmware;
  TZANTOGeneration generation;
};

class ManagerGeneration : public ManagerStartup,
                          public testing::WithParamInterface<GenerationCase> {};

TEST_P(ManagerGeneration, ComesFromTheFirmwareMajorVersion) {
  const std::string camera = sim.AddCamera(0x0AA3);
  // The version has to be in place before the manager starts, because the generation is read from
  // the details filled in then.
  tstest::SetState(sim, camera, "firmware_version", GetParam().firmware);
  Manager* manager = Manager::Instance();
  TZANTODeviceDetails details;
  ASSERT_EQ(manager->GetSelectedZANTODevice(0, &details), zantoSuccess);
  EXPECT_EQ(details.Generation, GetParam().generation);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

INSTANTIATE_TEST_SUITE_P(Majors, ManagerGeneration,
                         testing::Values(GenerationCase{"major2", "2.40.0.0", Generation_1_0},
                                         GenerationCase{"major3", "3.6.0.4", Generation_1_5},
                                         GenerationCase{"major4", "4.0.0.0", Generation_1_5},
                                         GenerationCase{"major255", "255.1.0.0", Generation_1_5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerStartup, ThreeCamerasFillSlotsInEnumerationOrder) {
  for (int i = 0; i < 3; ++i) sim.AddCamera(0x0AA3);
  Manager* manager = Manager::Instance();
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 3);
  for (int i = 0; i < 3; ++i) {
    CameraObject* slot = manager->GetCamera(i);
    ASSERT_NE(slot, nullptr) << i;
    ASSERT_NE(slot->m_deviceDetails, nullptr) << i;
    // With three cameras the slots carry indexes 0, 1 and 2, so a device's Index equals its slot
    // number.
    EXPECT_EQ(slot->m_deviceDetails->Index, i);
    EXPECT_EQ(slot->m_deviceDetails->Generation, Generation_1_5);
  }
}

}  // namespace
