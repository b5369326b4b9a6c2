// The firmware update through the older object, end to end on a generation-1.0 camera of camsim
// in this process: DFU mode by the firmware command, the download of the image beside the program,
// the camera coming back (reported by the running device manager) and the OEM controls written
// into it. The OEM property ranges come from camera 0's stream layer, stood in here. Threads start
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
#include "hwlib/legacy/device/camera_streams.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/legacy/device/shiftable_clock.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

constexpr uint16_t kImageVersion = 0x30E1;  // 3.7.1

// A stream layer that only answers the property ranges: wide enough for every OEM value.
class RangesOnly final : public CameraStreams {
 public:
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoNotImplemented; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoNotImplemented; }
  void FinishClose(int) override {}
  TZANTO_STATUS SetRestrictedAbilities(bool) override { return zantoNotImplemented; }
  TZANTO_STATUS RegisterStream(ImageCallback, MemoryInitCallback, GetBufferCallback,
                               FreeBufferCallback, const TZANTOStreamProfile&, int&) override {
    return zantoNotImplemented;
  }
  TZANTO_STATUS UnRegisterStream(int) override { return zantoNotImplemented; }
  TZANTO_STATUS GetFrame(int) override { return zantoNotImplemented; }
  TZANTO_STATUS ReleaseFrame(TZANTOStreamWrapper*) override { return zantoNotImplemented; }
  int GetNumberOfCameraProfiles() override { return -1; }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile*) override {
    return zantoNotImplemented;
  }
  TZANTO_STATUS SetDynamicFps(int) override { return zantoNotImplemented; }
  DynamicFpsData GetCurrDynamicFpsData() override { return DynamicFpsData{}; }
  TZANTO_STATUS QueryProperty(Property, float&) override { return zantoNotImplemented; }
  TZANTO_STATUS QueryPropertyAuto(Property, bool&, float&) override { return zantoNotImplemented; }
  TZANTO_STATUS SetProperty(Property, float) override { return zantoNotImplemented; }
  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32& range, float& step, float& defaultValue,
                                  bool& autoCapable) override {
    range = {-100000.0f, 100000.0f};
    step = 1;
    defaultValue = 10;
    autoCapable = false;
    return zantoSuccess;
  }
  TZANTO_STATUS SetPropertyAuto(Property, bool, float) override { return zantoNotImplemented; }
  TZANTO_STATUS ReadAllProperties(AllProperties&) override { return zantoNotImplemented; }
  TZANTO_STATUS WriteAllProperties(const AllProperties&) override { return zantoNotImplemented; }
  Projection* GetProjection() override { return nullptr; }
  bool ProjectionHasCalibration() override { return false; }
  TZANTO_STATUS QueryProjectionProperty(Property, float&) override { return zantoNotSupported; }
  StreamSink* GetStreamSink() override { return nullptr; }
};

class RangesLayer final : public StreamLayer {
 public:
  std::unique_ptr<CameraStreams> MakeCameraStreams(CameraSlot&) override {
    return std::make_unique<RangesOnly>();
  }
  TZANTO_STATUS Mirror(MirrorKind, TZANTOStreamWrapper*, void*, int) override {
    return zantoNotImplemented;
  }
};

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
    SetStreamLayer(&layer);
  }
  void TearDown() override {
    clock.SetFactor(1);
    SetStreamLayer(nullptr);
  }
  std::string Get(const std::string& key) { return tstest::GetState(sim, camera, key); }

  legacytest::ShiftableClock clock;
  legacytest::ClockScope clockScope{clock};
  camsim::Simulator sim;
  std::string camera;
  RangesLayer layer;
};

TEST_F(FirmwareUpdate, TheOlderObjectUpdatesTheCameraForGood) {
  CZANTO_DLL dll;
  clock.SetFactor(5);
  FWRevisionInfo before{};
  DLLRevisionInfo library{};
  HWRevisionInfo hardware{};
  ASSERT_EQ(dll.GetRevision(before, library, hardware), zantoSuccess);
  OEMInfo info{};
  info.OemId = static_cast<uint32_t>(hardware.oemId);
  info.UvcExposureTimeAbsoluteControl = -4;
  info.EuLaserPower = 16;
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
  OEMInfo info{};
  info.OemId = 0x77;
  EXPECT_EQ(dll.UpdateFirmware(&Progress, info), zantoDFUFailedOEMIDMissMatch);
  EXPECT_EQ(Get("mode"), "normal");
}

}  // namespace
