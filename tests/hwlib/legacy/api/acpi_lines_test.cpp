// The ACPI power and DFU lines behind the exported object (camsim's ACPI control device in this
// process): opening without a camera brings one into DFU mode where the control device exists,
// and the internal object's sequences answer 4200 where it does not.
#include <gtest/gtest.h>

#include <string>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/legacy/api/zanto_dll_internal.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

class AcpiLines : public testing::Test {
 protected:
  // A camera the lines drive, away (unplugged), with or without the control device.
  void CameraAway(bool controlDevice) {
    camera = camsim.AddCamera(0x0A66);
    camsim.Unplug(camera);
    tstest::SetState(camsim, camera, "acpi.present", controlDevice ? "1" : "0");
  }
  camsim::Simulator camsim;
  std::string camera;
};

TEST_F(AcpiLines, OpeningWithoutACameraBringsOneIntoDfuModeThroughTheLines) {
  CameraAway(true);
  CZANTO_DLL_INTERNAL dll;
  EXPECT_FALSE(dll.IsDFUConnected());
  // The internal object opens with the flag true.
  EXPECT_EQ(dll.InitCamera(StreamType_ColorAndDepth), zantoCamInRecoveryFlashtoolRecommended);
  EXPECT_TRUE(dll.IsDFUConnected());
}

TEST_F(AcpiLines, WithoutTheControlDeviceOpeningFindsNoCamera) {
  CameraAway(false);
  CZANTO_DLL dll;
  EXPECT_EQ(dll.InitCamera(StreamType_ColorAndDepth, true), zantoDeviceNotConnected);
}

struct SequenceCase {
  const char* name;
  TZANTO_STATUS (CZANTO_DLL_INTERNAL::*sequence)();
};

class AcpiSequence : public AcpiLines, public testing::WithParamInterface<SequenceCase> {};

TEST_P(AcpiSequence, AnswersWhetherTheControlDeviceIsThere) {
  CameraAway(false);
  CZANTO_DLL_INTERNAL dll;
  EXPECT_EQ((dll.*GetParam().sequence)(), zanto_Acpi_ERROR_ACPIDeviceNotFound);
  tstest::SetState(camsim, camera, "acpi.present", "1");
  EXPECT_EQ((dll.*GetParam().sequence)(), zantoSuccess);
}

const SequenceCase kSequences[] = {
    {"reset camera", &CZANTO_DLL_INTERNAL::AcpiCommandResetCamera},
    {"power off", &CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOff},
    {"power on", &CZANTO_DLL_INTERNAL::AcpiCommandSetCameraPowerOn},
    {"enter dfu mode", &CZANTO_DLL_INTERNAL::AcpiCommandEnterDfuMode},
    {"exit dfu mode", &CZANTO_DLL_INTERNAL::AcpiCommandExitDfuMode},
};

INSTANTIATE_TEST_SUITE_P(Sequences, AcpiSequence, testing::ValuesIn(kSequences),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
