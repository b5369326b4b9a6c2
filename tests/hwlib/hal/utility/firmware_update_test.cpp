// The firmware update end to end on the simulated camera, under the running device manager (its
// pump thread reports the DFU-mode device and the camera coming back): camera 0 with its WinUSB
// command channel, DFU mode by the firmware command or the ACPI lines, the download, the camera
// coming back, and the OEM controls written into it.
#include "hwlib/hal/utility/firmware_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "camsim/acpi.h"
#include "camsim/dfu.h"
#include "camsim/dfu_image.h"
#include "camsim/simulator.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "platform/device/client.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/hal/utility/hal_doubles.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/camsim_state.h"

namespace {

using namespace Zanto;

constexpr uint16_t kImageVersion = 0x30E1;  // 3.7.1
constexpr const char* kOpcodeGoToDfu = "128";

class FirmwareUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    sim = std::make_unique<camsim::Simulator>();
    camera = sim->AddCamera(0x0AA3);
    WriteImage(camsim::dfu_image::Make(kImageVersion, 3000));
    Set(camsim::dfu::kTransferSize, "512");

    // The device manager as the library runs it: camera 0 from the enumeration, the pump thread
    // with its device notifications, the DFU checks and the arrival of the camera coming back.
    manager = Manager::Instance();
    ASSERT_NE(manager->GetCamera(0)->m_deviceDetails, nullptr);
    {
      hwutil_test::RealSpeed starting(clock);
      ASSERT_EQ(manager->BeginThreads(), zantoSuccess);
    }
    // The OEM property ranges come from the stream handler's property cache, not built yet.
    host = std::make_unique<hwutil_test::TestDfuHost>(
        manager, [this](Property, RangeF32& range, float& step, float& def, bool& a) {
          range = {-100000.0f, 100000.0f};
          step = 1;
          def = 10;
          a = false;
          return propertyStatus;
        });
    dfu = DFU::GetInstance();
    dfu->AttachHost(host.get());
  }

  void TearDown() override {
    clock.SetFactor(1);  // the manager's threads end at real speed (a 2000 ms bound)
    Manager::DeleteInstance();
    DFU::DestroyInstance();
    host.reset();
    sim.reset();
    // No wait of the update ran out: the manager reported the DFU device and the camera's return.
    for (const char* line :
         {"DFU TryEnterDfuWithHWCommand Timeout", "DFU: EnterDfuWithACPI timeout"}) {
      if (!expectTimeOut) {
        EXPECT_FALSE(Logged("INFO", line) || Logged("WARN", line)) << line;
      }
    }
  }

  void WriteImage(const std::vector<uint8_t>& image) {
    mkdir("SignedFirmwareImage", 0755);
    std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  void Set(const std::string& key, const std::string& value) {
    tstest::SetState(*sim, camera, key, value);
  }
  std::string Get(const std::string& key) { return tstest::GetState(*sim, camera, key); }
  OEMInfo Info(uint32_t oemId = 1) {
    OEMInfo info{};
    info.OemId = oemId;
    info.UvcExposureTimeAbsoluteControl = -4;
    info.UvcGammaControl = 220;
    info.EuLaserPower = 16;
    return info;
  }
  bool Logged(const std::string& level, const std::string& text) { return log.Has(level, text); }

  hwutil_test::FastClock clock{5};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  std::unique_ptr<camsim::Simulator> sim;
  std::string camera;
  Manager* manager = nullptr;
  std::unique_ptr<hwutil_test::TestDfuHost> host;
  bool expectTimeOut = false;  // the tests of a camera that does not answer
  DFU* dfu = nullptr;
  TZANTO_STATUS propertyStatus = zantoSuccess;
};

std::vector<std::pair<int, int>> g_progress;
void Progress(int sent, int total) { g_progress.emplace_back(sent, total); }

TEST_F(FirmwareUpdate, NormalUpdateChangesTheVersionForGood) {
  g_progress.clear();
  EXPECT_EQ(dfu->UpdateFirmware(&Progress, Info()), zantoSuccess);
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  EXPECT_EQ(Get("mode"), "normal");
  EXPECT_EQ(g_progress.size(), 6u);  // 3000 bytes in blocks of 512
  EXPECT_EQ(g_progress.front(), std::make_pair(0, 3000));
  for (const char* line :
       {"DFU Log message 30: UpdateFirmware called", "DFU Log message 11: GotoDFU called",
        "DFU Log message 19: TryEnterDfuWithHWCommand called",
        "DFU Log message 15_2: TryEnterDfuWithHWCommand succeded.", "Signed Image version = 3.7.1",
        "FW_lastVersion = 3.6.0", "OEM_Id =  0x01", "DFU: Calling WriteDefaultVendorControlSet"})
    EXPECT_TRUE(Logged("INFO", line)) << line;
  EXPECT_EQ(WaitForSingleObject(dfu->dfuExpectedEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // The OEM controls went into the camera's vendor control set.
  OEMInfo back{};
  ASSERT_EQ(Manager::Instance()->GetCamera(0)->m_hal->ReadDefaultVendorControlSet(back),
            zantoSuccess);
  EXPECT_EQ(back.OemId, 1u);
  EXPECT_EQ(back.UvcExposureTimeAbsoluteControl, -4);

  // The new version is the camera's state: it survives a restart of camsim.
  sim.reset();
  sim = std::make_unique<camsim::Simulator>();
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  ASSERT_EQ(Manager::Instance()->GetCamera(0)->m_hal->GetFWData(fw, hw), zantoSuccess);
  EXPECT_EQ(fw.major, 3);
  EXPECT_EQ(fw.minor, 7);
  EXPECT_EQ(fw.patch, 1);
}

TEST_F(FirmwareUpdate, OemMismatchStopsBeforeDfuMode) {
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info(2)), zantoDFUFailedOEMIDMissMatch);
  EXPECT_TRUE(Logged(
      "INFO", "DFU: CameraOemId != UserOemId. (not in recovery mode) Aborting DFU procedure."));
  EXPECT_EQ(Get("mode"), "normal");
  EXPECT_EQ(Get("firmware_version"), "3.6.0.4");
  EXPECT_EQ(WaitForSingleObject(dfu->dfuExpectedEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(FirmwareUpdate, OemOverrideIdGoesOnWhateverTheCameraHolds) {
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info(dfu::kDefaultOemIdOverride)), zantoSuccess);
  EXPECT_TRUE(Logged("INFO", "DFU: OEM ID called with magic word 0x5A5A5A5A "));
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
}

// The override id is a setting; the built-in value is only its default.
TEST_F(FirmwareUpdate, OemOverrideIdComesFromTheConfiguration) {
  std::ofstream("config.xml")
      << "<Root><DFU><OemIdOverride>0x11223344</OemIdOverride></DFU></Root>\n";
  DFU::DestroyInstance();
  dfu = DFU::GetInstance();
  dfu->AttachHost(host.get());
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info(dfu::kDefaultOemIdOverride)),
            zantoDFUFailedOEMIDMissMatch);
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info(0x11223344)), zantoSuccess);
  EXPECT_TRUE(Logged("INFO", "DFU: OEM ID called with magic word 0x11223344 "));
}

TEST_F(FirmwareUpdate, OutOfRangeOemValueStopsANormalUpdate) {
  propertyStatus = zantoSuccess;
  OEMInfo info = Info();
  info.UvcBrightnessControl = -1;  // 4294967295 as unsigned
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, info), zantoDFUBadOEMInfoData);
  EXPECT_TRUE(Logged(
      "WARN",
      "DFU: OEM Info found to be corrupted. This is not recovery mode thus aborting procedure."));
  EXPECT_EQ(Get("mode"), "normal");
}

TEST_F(FirmwareUpdate, DfuTimeOutFallsBackToTheAcpiLines) {
  camsim::Fault fault;
  fault.kind = camsim::Fault::Kind::NoAnswer;
  fault.opcode = std::atoi(kOpcodeGoToDfu);
  sim->SetFault(camera, fault);  // the camera takes GoToDFU but never shows in DFU mode
  Set(camsim::acpi::kPresent, "1");
  expectTimeOut = true;
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoSuccess);
  EXPECT_TRUE(Logged("INFO", "DFU TryEnterDfuWithHWCommand Timeout"));
  EXPECT_TRUE(Logged("INFO", "DFU: EnterDfuWithACPI succeded"));
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  EXPECT_EQ(Get("mode"), "normal");
  EXPECT_TRUE(dfu->enteredDfuWithAcpi);
}

TEST_F(FirmwareUpdate, DfuTimeOutWithoutAcpiDeviceFails) {
  camsim::Fault fault;
  fault.kind = camsim::Fault::Kind::NoAnswer;
  fault.opcode = std::atoi(kOpcodeGoToDfu);
  sim->SetFault(camera, fault);
  expectTimeOut = true;
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zanto_Acpi_ERROR_ACPIDeviceNotFound);
  EXPECT_TRUE(Logged("WARN", "DFU: GotoDFU failed. Aborting DFU procedure."));
}

TEST_F(FirmwareUpdate, RecoveryOfACameraFoundInDfuMode) {
  sim->Reenumerate(camera, camsim::Mode::Dfu);
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info(7)), zantoSuccess);  // no OEM id check in recovery
  for (const char* line :
       {"DFU: WinUsb device missing. Assuming recovery mode. Trying to reset with ACPI.",
        "DFU: ACPI failed. proceeding with other options.",
        "DFU: GetFWData failed while in recovery mode. Ignoring the failure"})
    EXPECT_TRUE(Logged("WARN", line)) << line;
  EXPECT_TRUE(Logged("INFO", "DFU: IsDFUConnected is true when not expected."));
  EXPECT_TRUE(dfu->recoveryMode);
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  EXPECT_EQ(Get("mode"), "normal");
}

TEST_F(FirmwareUpdate, CameraThatNeverComesBack) {
  Set(camsim::dfu::kFault, "never_back");
  Set(camsim::acpi::kPresent, "1");
  expectTimeOut = true;
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoDeviceNotConnected);
  EXPECT_TRUE(Logged("INFO", "DFU: After DFU, Waiting for Device and got timeout."));
  EXPECT_TRUE(Logged("INFO", "DFU: Trying reset with ACPI."));
  EXPECT_TRUE(Logged("WARN", "DFU: Reset with ACPI did not work."));
}

// A camera connection reported before the update must not pass for the camera coming back.
TEST_F(FirmwareUpdate, StaleArrivalDoesNotSatisfyTheWaitAfterTheDownload) {
  SetEvent(DFU::deviceArrivedEvent);
  Set(camsim::dfu::kFault, "never_back");
  expectTimeOut = true;
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoDeviceNotConnected);
  EXPECT_TRUE(Logged("INFO", "DFU: After DFU, Waiting for Device and got timeout."));
}

// What the host can tell of an image it refuses before the camera is touched: no DFU mode, no
// request to the DFU-mode device, the firmware as it was.
struct RefusedImage {
  const char* name;
  int64_t size;  // -1: no file
};

class FirmwareUpdateRefusedImage : public FirmwareUpdate,
                                   public ::testing::WithParamInterface<RefusedImage> {};

TEST_P(FirmwareUpdateRefusedImage, FailsBeforeTheCameraIsTouched) {
  const char* path = "SignedFirmwareImage/SignedFirmwareImage.bin";
  std::remove(path);
  if (GetParam().size >= 0) {
    std::ofstream(path, std::ios::binary).put('\x5A');
    std::filesystem::resize_file(path, static_cast<uintmax_t>(GetParam().size));  // sparse
  }
  camsim::dfu::ClearRequests(camera);
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoFirmwareUpdateFailed);
  EXPECT_TRUE(Logged("WARN", "DFU: DFU_LoadFile failed. Aborting DFU procedure."));
  EXPECT_FALSE(Logged("INFO", "DFU Log message 11: GotoDFU called"));
  EXPECT_TRUE(camsim::dfu::Requests(camera).empty());
  EXPECT_EQ(Get("mode"), "normal");
  EXPECT_EQ(Get("firmware_version"), "3.6.0.4");
  int major = 0, minor = 0, patch = 0;
  EXPECT_EQ(dfu->GetAttachedFirmwareVersionNumber(major, minor, patch), zantoFailure);
}

INSTANTIATE_TEST_SUITE_P(
    Images, FirmwareUpdateRefusedImage,
    ::testing::Values(RefusedImage{"Missing", -1}, RefusedImage{"Empty", 0},
                      RefusedImage{"ShortOfItsVersionWord", kMinFirmwareImageBytes - 1},
                      RefusedImage{"LargerThanAnyFirmware", kMaxFirmwareImageBytes + 1},
                      RefusedImage{"HalfAGigabyte", int64_t{512} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

// An image the host cannot tell from a good one, refused by the camera's own check: the update
// fails (the camera answers the download with an error status) and the camera keeps its old
// firmware, waiting in DFU mode for the next update.
struct CameraRefusal {
  const char* name;
  std::function<std::vector<uint8_t>()> image;
};

class FirmwareUpdateCameraRefusal : public FirmwareUpdate,
                                    public ::testing::WithParamInterface<CameraRefusal> {};

TEST_P(FirmwareUpdateCameraRefusal, FailsAndTheCameraKeepsItsFirmware) {
  WriteImage(GetParam().image());
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoFirmwareUpdateFailed);
  EXPECT_TRUE(Logged("WARN", "DFU: DFU_DownloadFirmware failed. Aborting DFU procedure."));
  EXPECT_EQ(Get("firmware_version"), "3.6.0.4");
  EXPECT_EQ(Get("mode"), "dfu");
  // The next update, with a good image, starts from the DFU-mode camera.
  WriteImage(camsim::dfu_image::Make(kImageVersion, 3000));
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoSuccess);
  EXPECT_EQ(Get("firmware_version"), "3.7.1.0");
  EXPECT_EQ(Get("mode"), "normal");
}

std::vector<uint8_t> CorruptChecksum() {
  std::vector<uint8_t> image = camsim::dfu_image::Make(kImageVersion, 3000);
  image[1500] ^= 0x40;
  return image;
}
std::vector<uint8_t> HalfImage() {
  std::vector<uint8_t> image = camsim::dfu_image::Make(kImageVersion, 3000);
  image.resize(1500);
  return image;
}
std::vector<uint8_t> Garbage() {
  std::vector<uint8_t> image(3000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 17);
  return image;
}

INSTANTIATE_TEST_SUITE_P(Images, FirmwareUpdateCameraRefusal,
                         ::testing::Values(CameraRefusal{"CorruptChecksum", CorruptChecksum},
                                           CameraRefusal{"HalfImage", HalfImage},
                                           CameraRefusal{"Garbage", Garbage}),
                         [](const auto& info) { return std::string(info.param.name); });

// A camera that reports a good download and comes back at its old firmware: not an update.
TEST_F(FirmwareUpdate, ACameraBackAtItsOldFirmwareIsAFailedUpdate) {
  Set(camsim::dfu::kFault, "old_firmware");
  EXPECT_EQ(dfu->UpdateFirmware(nullptr, Info()), zantoFirmwareUpdateFailed);
  EXPECT_TRUE(Logged("WARN",
                     "DFU: The camera came back at firmware 3.6.0, not the image's 3.7.1. Aborting "
                     "DFU procedure."));
  EXPECT_FALSE(Logged("INFO", "DFU: Calling WriteDefaultVendorControlSet"));
  EXPECT_EQ(Get("firmware_version"), "3.6.0.4");
  EXPECT_EQ(Get("mode"), "normal");
}

TEST_F(FirmwareUpdate, AttachedImageVersion) {
  int major = -1, minor = -1, patch = -1;
  ASSERT_EQ(dfu->GetAttachedFirmwareVersionNumber(major, minor, patch), zantoSuccess);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 7);
  EXPECT_EQ(patch, 1);
  std::remove("SignedFirmwareImage/SignedFirmwareImage.bin");
  EXPECT_EQ(dfu->GetAttachedFirmwareVersionNumber(major, minor, patch), zantoFailure);
  EXPECT_EQ(major, 3);
}

TEST_F(FirmwareUpdate, DfuDeviceOutsideAnUpdateIsReported) {
  sim->Reenumerate(camera, camsim::Mode::Dfu);
  for (int i = 0;
       i < 200 && !Logged("INFO", "DFU Log message 3: DFU device appeared when not expected."); ++i)
    usleep(5000);
  EXPECT_TRUE(Logged("INFO", "DFU Log message 3: DFU device appeared when not expected."));
  EXPECT_TRUE(dfu->IsDFUConnected());
}

TEST_F(FirmwareUpdate, DriverInstallationResult) {
  EXPECT_EQ(dfu->installDriver(nullptr), zantoSuccess);
  EXPECT_EQ(Get(camsim::acpi::kPresent), "1");
  EXPECT_TRUE(
      Logged("INFO", "Driver.\\KolvaDFUACPI Package\\KolvaDFUACPI.infsuccessfully installed"));
  Set(camsim::acpi::kInstallError, "1168");
  EXPECT_EQ(dfu->installDriver(nullptr), zantoInstallDriverFailed);
  EXPECT_TRUE(Logged("ERROR", "Fail to install Driver. GetLastError returned1168"));
}

}  // namespace
