// The firmware update through the older object, end to end on a generation-1.0 camera of camsim
// in this process: DFU mode by the firmware command, the download of the image beside the program,
// the camera coming back (reported by the running device manager) and the OEM controls written
// into it, checked against the ranges camera 0's stream layer reads from the camera. Threads start
// at real speed; the update's waits then pass five times faster.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <utility>
#include <vector>

#include "camsim/dfu.h"
#include "camsim/dfu_image.h"
#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/legacy/device/shiftable_clock.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

constexpr uint16_t kImageVersion = 0x30E1;  // 3.7.1

std::vector<std::pair<int, int>> g_progress;
void Progress(int sent, int total) { g_progress.emplace_back(sent, total); }

class FirmwareUpdate : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    camera = sim.AddCamera(0x0A66);
    const auto image = camsim::dfu_image::Make(kImageVersion, 3000);
    mkdir("SignedFirmwareImage", 0755);
    std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
    tstest::SetState(sim, camera, camsim::dfu::kTransferSize, "512");
  }
  void TearDown() override { clock.SetFactor(1); }
  // Default control values of the camera's own ranges, read through the object: a record every
  // range check passes.
  static OEMInfo InRange(CZANTO_DLL& dll, uint32_t oemId) {
    OEMInfo info{};
    info.OemId = oemId;
    auto def = [&](Property p) {
      RangeF32 range{};
      float step = 0, value = 0;
      bool autoCapable = false;
      EXPECT_EQ(dll.QueryPropertyInfo(p, range, step, value, autoCapable), zantoSuccess) << p;
      return static_cast<int32_t>(value);
    };
    info.UvcExposureTimeAbsoluteControl = def(ZANTO_PROPERTY_COLOR_EXPOSURE);
    info.UvcBrightnessControl = def(ZANTO_PROPERTY_COLOR_BRIGHTNESS);
    info.UvcContrastControl = def(ZANTO_PROPERTY_COLOR_CONTRAST);
    info.UvcGainControl = def(ZANTO_PROPERTY_COLOR_GAIN);
    info.UvcGammaControl = def(ZANTO_PROPERTY_COLOR_GAMMA);
    info.UvcHueControl = def(ZANTO_PROPERTY_COLOR_HUE);
    info.UvcSaturationControl = def(ZANTO_PROPERTY_COLOR_SATURATION);
    info.UvcSharpnessControl = def(ZANTO_PROPERTY_COLOR_SHARPNESS);
    info.UvcWhiteBalanceTemperatureControl = def(ZANTO_PROPERTY_COLOR_WHITE_BALANCE);
    info.UvcPowerLineFrequencyControl = def(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY);
    info.UvcBacklightCompensationControl = def(ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION);
    info.EuLaserPower = def(ZANTO_PROPERTY_MF_LASER_POWER);
    info.EuDepthAccuracy = def(ZANTO_PROPERTY_MF_ACCURACY);
    info.EuMotionVsRangeTrade = def(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE);
    info.EuFilterOption = def(ZANTO_PROPERTY_MF_FILTER_OPTION);
    info.EuConfidenceThreshold = def(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD);
    return info;
  }
  std::string Get(const std::string& key) { return tstest::GetState(sim, camera, key); }

  legacytest::ShiftableClock clock;
  legacytest::ClockScope clockScope{clock};
  camsim::Simulator sim;
  std::string camera;
};

TEST_F(FirmwareUpdate, TheOlderObjectUpdatesTheCameraForGood) {
  CZANTO_DLL dll;
  clock.SetFactor(5);
  FWRevisionInfo before{};
  DLLRevisionInfo library{};
  HWRevisionInfo hardware{};
  ASSERT_EQ(dll.GetRevision(before, library, hardware), zantoSuccess);
  const OEMInfo info = InRange(dll, static_cast<uint32_t>(hardware.oemId));
  g_progress.clear();
  ASSERT_EQ(dll.UpdateFirmware(&Progress, info), zantoSuccess);
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  EXPECT_EQ(Get("mode"), "normal");
  EXPECT_EQ(g_progress.size(), 6u);  // 3000 bytes in blocks of 512
  int major = 0, minor = 0, build = 0;
  ASSERT_EQ(dll.GetAttachedFirmwareVersionNumber(major, minor, build), zantoSuccess);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 7);
  EXPECT_EQ(build, 1);
}

TEST_F(FirmwareUpdate, AnOemIdOfAnotherMakerStopsTheUpdate) {
  CZANTO_DLL dll;
  clock.SetFactor(5);
  const OEMInfo info = InRange(dll, 0x77);
  EXPECT_EQ(dll.UpdateFirmware(&Progress, info), zantoDFUFailedOEMIDMissMatch);
  EXPECT_EQ(Get("mode"), "normal");
}

}  // namespace
