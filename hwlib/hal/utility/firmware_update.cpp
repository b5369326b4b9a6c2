/*
 * Updates the firmware of camera 0: checks the image, brings the camera into DFU mode by hardware
 * command or ACPI, downloads, waits for the camera's return, compares its version with the image's
 * and writes the OEM settings. Three events tie the update to the notifications: dfuExpectedEvent
 * marks the time in which a DFU device is no surprise, dfuConnectedEvent follows that device's
 * presence, and deviceArrivedEvent reports the camera's return. One process-wide object does this
 * work, and it reaches the camera only through the attached host; without a host, camera calls
 * count as zantoObjectNotExist.
 */
#include "hwlib/hal/utility/firmware_update.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <new>
#include <sstream>

#include "hwlib/base/generation_log.h"
#include "hwlib/base/scope_exit_action.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/base/xml_document.h"
#include "hwlib/hal/utility/generation_composite.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "platform/newdev/newdev.h"

using namespace Zanto;

HANDLE DFU::deviceArrivedEvent = nullptr;

namespace {

// The guard goes from 0 to 1 when a thread claims the creation of the instance. g_ready turns true
// only after g_instance holds the pointer, so a thread that sees it set can load the pointer.
std::atomic<int32_t> g_guard{0};
std::atomic<bool> g_ready{false};
std::atomic<DFU*> g_instance{nullptr};

// A version word holds the major number in its top 4 bits, the minor in the next 7 and the third
// number in the low 5. For example 0x1234 gives 1, 0x91 & 0x7F = 17 and 0x14 = 20, so "1.17.20".
std::string VersionText(uint16_t word) {
  std::ostringstream out;
  out << (word >> 12) << "." << ((word >> 5) & 0x7F) << "." << (word & 0x1F);
  return out.str();
}

// The firmware version's third number: `patch` in the current generation's record, `build` in
// the older one's (both GVD byte 1).
template <typename F>
int32_t ThirdVersionNumber(const F& firmware) {
  // The test has to sit in a template: only there is the branch not taken left uninstantiated, so
  // a record with just one of the two fields still compiles.
  if constexpr (requires { firmware.patch; }) {
    return firmware.patch;
  } else {
    return firmware.build;
  }
}

// True when the camera's firmware is the version a version word names.
bool RunsVersion(const FWRevisionInfo& firmware, uint16_t word) {
  // All three numbers must be equal; a newer version fails as an older one does. The word 0x1234
  // matches 1.17.20 but neither 1.17.19 nor 1.17.21.
  return firmware.major == (word >> 12) && firmware.minor == ((word >> 5) & 0x7F) &&
         ThirdVersionNumber(firmware) == (word & 0x1F);
}

// The image the update loaded, released with the update.
struct LoadedImage {
  FirmwareImage image;
  // Runs on each return of UpdateFirmware, so no exit path frees the image itself. The data must
  // come from the malloc family; null is accepted by std::free.
  ~LoadedImage() { std::free(image.data); }
};

}  // namespace

DFU* DFU::GetInstance() {
  int32_t expected = 0;
  // Only the thread that moves the guard from 0 to 1 constructs the object. The others poll in 1
  // ms sleeps until it is published.
  if (g_guard.compare_exchange_strong(expected, 1)) {
    DFU* created = new DFU();
    g_instance.store(created);
    g_ready.store(true);
    return created;
  }
  while (!g_ready.load()) Sleep(1);
  return g_instance.load();
}

void DFU::DestroyInstance() {
  if (!g_ready.load()) return;
  DFU* instance = g_instance.exchange(nullptr);
  delete instance;
  // The guard is released last. Were it released first, another thread could create a new instance
  // and set g_ready, which this line would then clear, leaving later callers of GetInstance
  // waiting.
  g_ready.store(false);
  g_guard.store(0);
}

DFU::DFU() {
  ZLOG_INFO("DFU Log message 1: In Constructor");
  // Auto-reset: one successful wait uses up the arrival. The two events below are manual-reset and
  // keep their state however often they are waited on, until ResetEvent clears them.
  deviceArrivedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  dfuConnectedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  dfuExpectedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (dfuConnectedEvent == nullptr || dfuExpectedEvent == nullptr)
    ZLOG_ERROR("CreateEvent failed during DFU ctor!");
  ResetEvent(dfuConnectedEvent);
  ResetEvent(dfuExpectedEvent);
  enteredDfuWithAcpi = false;

  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  uint32_t value = 0;
  if (config.Load() && config.GetUInt("DFU", "OemIdOverride", value)) oemIdOverride = value;
}

DFU::~DFU() {
  // Detaching comes first, so the host is told to drop the callback before the event handles it
  // uses are closed.
  AttachHost(nullptr);
  for (HANDLE* event : {&dfuConnectedEvent, &dfuExpectedEvent, &deviceArrivedEvent}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
}

TZANTO_STATUS DFU::AttachHost(DfuHost* newHost) {
  // The old host is unregistered before it is replaced; null only detaches. A new host stays
  // attached even when its registration fails, so Camera0 still goes through it and the caller
  // learns of the failure from the status.
  if (host != nullptr) host->UnRegisterEventCallback(&DFU::DfuEventCallback, nullptr);
  host = newHost;
  if (host == nullptr) return zantoSuccess;
  const TZANTO_STATUS status = host->RegisterDfuEventCallback(&DFU::DfuEventCallback);
  if (status != zantoSuccess) ZLOG_ERROR("DFU could not register to events!");
  return status;
}

CompositeZANTOHal* DFU::Camera0() { return host != nullptr ? host->CameraZeroHal() : nullptr; }

// Registered as a plain function pointer without an object, which is why the event it sets is
// static.
void DFU::DfuEventCallback(TZANTOEventDetails* details) {
  if (details != nullptr && details->EventType == DeviceConnected && deviceArrivedEvent != nullptr)
    SetEvent(deviceArrivedEvent);
}

void DFU::DFUConnectedNotification() {
  ZLOG_INFO("DFU Log message 5: DFUConnectedNotification");
  // The result is ignored on purpose of the event below: an unexpected device is reported to the
  // host, but it is connected all the same.
  CheckDFUExpectedAndReportIfNot();
  SetEvent(dfuConnectedEvent);
}

void DFU::DFUDisConnectedNotification() {
  ZLOG_INFO("DFU Log message 7: DFUDisConnectedNotification");
  // The event does not reset itself. Left set, it would let a later wait for DFU mode succeed on a
  // device that is already gone.
  ResetEvent(dfuConnectedEvent);
}

TZANTO_STATUS DFU::CheckDFUExpectedAndReportIfNot() {
  ZLOG_INFO("DFU Log message 2: CheckDFUExpectedAndReportIfNot");
  // A timeout of 0 only polls, and the manual-reset event stays set for the next check.
  if (WaitForSingleObject(dfuExpectedEvent, 0) != WAIT_OBJECT_0) {
    ZLOG_INFO("DFU Log message 3: DFU device appeared when not expected.");
    if (host != nullptr) host->OnEventCallback(FirmwareUpdateRecommended, u"NA");
    ZLOG_RETURNING(zantoDFUmodeDetectedWhileNotExpected);
    return zantoDFUmodeDetectedWhileNotExpected;
  }
  ZLOG_INFO("DFU Log message 4");
  return zantoSuccess;
}

bool DFU::IsDFUConnected() {
  ZLOG_INFO("DFU Log message 27: IsDFUConnected called");
  // Looks for the device itself instead of reading dfuConnectedEvent, so callers can use it when a
  // notification did not come.
  const bool present = IsDfuDevicePresent();
  if (present) ZLOG_INFO("DFU Log message 29: IsDfUdevice true");
  return present;
}

TZANTO_STATUS DFU::installDriver(WCHAR*) {
  // The argument is ignored; the package is the fixed one. With a null reboot pointer Windows
  // itself asks the user for a restart when the driver needs one.
  if (DiInstallDriverW(nullptr, dfu::kAcpiDriverPackage, 0, nullptr)) {
    ZLOG_INFO("Driver" << WideToUtf8(dfu::kAcpiDriverPackage) << "successfully installed");
    return zantoSuccess;
  }
  // Read before any logging, since later calls may overwrite the thread's last error.
  const DWORD error = GetLastError();
  SwitchLogOnForErrors();
  ZLOG_ERROR("Fail to install Driver. GetLastError returned" << error);
  ZLOG_DEBUG("Returning with status " << zantoInstallDriverFailed);
  return zantoInstallDriverFailed;
}

TZANTO_STATUS DFU::TryEnterDfuWithHWCommand() {
  ZLOG_INFO("DFU Log message 19: TryEnterDfuWithHWCommand called");
  CompositeZANTOHal* hal = Camera0();
  const TZANTO_STATUS status = hal != nullptr ? hal->GoToDFU() : zantoObjectNotExist;
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  return zantoSuccess;
}

// Succeeds at once when a DFU device is already present. Otherwise it sends the hardware command
// and waits for the connection, turning to ACPI only when that wait brings no device. A command
// that fails outright is returned without trying ACPI.
TZANTO_STATUS DFU::GotoDFU() {
  ZLOG_INFO("DFU Log message 11: GotoDFU called");
  enteredDfuWithAcpi = false;
  if (IsDFUConnected()) {
    ZLOG_INFO("DFU: IsDFUConnected is true when not expected.");
    return zantoSuccess;
  }
  const TZANTO_STATUS status = TryEnterDfuWithHWCommand();
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  switch (WaitForSingleObject(dfuConnectedEvent, dfu::kDfuConnectWaitMs)) {
    case WAIT_OBJECT_0:
      ZLOG_INFO("DFU Log message 15_2: TryEnterDfuWithHWCommand succeded.");
      return zantoSuccess;
    case WAIT_TIMEOUT:
      ZLOG_INFO("DFU TryEnterDfuWithHWCommand Timeout");
      // The device may be there although its notification did not arrive in time, so its presence
      // is checked before ACPI is used.
      if (IsDFUConnected()) return zantoSuccess;
      return GoToDfuWithACPI();
    default:
      return GoToDfuWithACPI();
  }
}

TZANTO_STATUS DFU::GoToDfuWithACPI() {
  const TZANTO_STATUS status = acpi.EnterDfuMode();
  // EnterDfuMode only starts the change; success is reported once the DFU device is seen, by its
  // event or, after a timeout, by a direct look. UpdateFirmware reads enteredDfuWithAcpi after the
  // download to decide whether to call ExitDfuMode.
  enteredDfuWithAcpi = true;
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  switch (WaitForSingleObject(dfuConnectedEvent, dfu::kDfuConnectWaitMs)) {
    case WAIT_OBJECT_0:
      ZLOG_INFO("DFU: EnterDfuWithACPI succeded");
      return zantoSuccess;
    case WAIT_TIMEOUT:
      ZLOG_WARN("DFU: EnterDfuWithACPI timeout");
      if (IsDFUConnected()) return zantoSuccess;
      ZLOG_RETURNING(zantoDFUTimeOutWhileTryingEnteringDFUMode);
      return zantoDFUTimeOutWhileTryingEnteringDFUMode;
    default:
      return zantoFirmwareUpdateFailed;
  }
}

// The returned status does not tell by itself whether the firmware changed: the OEM steps at the
// end can fail after the new version is already running. Progress goes to the callback stored
// before the download.
TZANTO_STATUS DFU::UpdateFirmware(ProgressCallback progress, OEMInfo info) {
  ZLOG_INFO("DFU Log message 30: UpdateFirmware called");
  SetEvent(dfuExpectedEvent);
  // The DFU-expected event is reset on every way out of the update.
  ScopeExitAction resetExpected([this] { ResetEvent(dfuExpectedEvent); });
  bool recovery = false;

  // The image first, before the camera is touched: a file that is missing, cannot hold its
  // version word or is larger than any firmware must not take the camera into DFU mode. What the
  // image holds beyond that only the camera can tell.
  LoadedImage loaded;
  // Kept until the end, where it is compared with the version the returned camera reports.
  uint16_t imageVersion = 0;
  if (!DFU_LoadFile(loaded.image) || !ReadImageVersionWord(imageVersion)) {
    ZLOG_WARN("DFU: The firmware image is missing, unreadable, shorter than "
              << kMinFirmwareImageBytes << " bytes or larger than " << kMaxFirmwareImageBytes
              << " bytes.");
    ZLOG_WARN("DFU: DFU_LoadFile failed. Aborting DFU procedure.");
    return zantoFirmwareUpdateFailed;
  }
  const FirmwareImage& image = loaded.image;

  // 2. A camera without its command channel is taken to be waiting in recovery mode.
  {
    // This first read is a probe: only its status counts, and it chooses between recovery and a
    // normal update.
    FWRevisionInfo fw{};
    HWRevisionInfo hw{};
    CompositeZANTOHal* hal = Camera0();
    const TZANTO_STATUS status = hal != nullptr ? hal->GetFWData(fw, hw) : zantoObjectNotExist;
    if (status != zantoSuccess) {
      ZLOG_WARN("DFU: WinUsb device missing. Assuming recovery mode. Trying to reset with ACPI.");
      recoveryMode = true;
      recovery = true;
      if (GoToDfuWithACPI() != zantoSuccess) {
        ZLOG_WARN("DFU: ACPI failed. proceeding with other options.");
        if (!IsDFUConnected()) {
          ZLOG_WARN("DFU: No WinUsb device, ACPI failed, and can't find DFU. Aborting procedure.");
          return zantoFirmwareUpdateFailed;
        }
      }
    } else {
      // In a normal update bad OEM data stops the procedure while the camera still runs its old
      // firmware. In recovery the same check waits until after the download.
      const TZANTO_STATUS checked = CheckOEMInfo(info);
      if (checked != zantoSuccess) {
        ZLOG_WARN(
            "DFU: OEM Info found to be corrupted. This is not recovery mode thus aborting "
            "procedure.");
        return checked;
      }
    }
  }

  // 3.
  usb_dfu::progressCallback.store(progress);

  // 4.
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  hw.oemId = 0;
  {
    // Read again for hw.oemId, which the next step compares. zantoNotImplemented is accepted
    // outside recovery too; the id then stays 0 unless the call wrote one.
    CompositeZANTOHal* hal = Camera0();
    const TZANTO_STATUS status = hal != nullptr ? hal->GetFWData(fw, hw) : zantoObjectNotExist;
    if (recovery || status == zantoNotImplemented) {
      if (status != zantoSuccess)
        ZLOG_WARN("DFU: GetFWData failed while in recovery mode. Ignoring the failure");
    } else if (status != zantoSuccess) {
      ZLOG_WARN("DFU: GetFWData failed while NOT in recovery mode. Aborting DFU procedure.");
      return status;
    }
  }

  // 5.
  if (!recovery) {
    // The OEM id given must equal the camera's, except when it equals the override value. Recovery
    // skips the comparison because the probe could not read the camera.
    if (info.OemId == OemIdOverride()) {
      char text[16];
      std::snprintf(text, sizeof(text), "0x%08X", info.OemId);
      ZLOG_INFO("DFU: OEM ID called with magic word " << text << " ");
    } else if (static_cast<uint32_t>(hw.oemId) != info.OemId) {
      ResetEvent(dfuExpectedEvent);
      ZLOG_INFO("DFU: CameraOemId != UserOemId. (not in recovery mode) Aborting DFU procedure.");
      return zantoDFUFailedOEMIDMissMatch;
    }
  }

  // 6. A camera connection reported before the download must not pass for the camera coming
  // back after it.
  ResetEvent(deviceArrivedEvent);
  TZANTO_STATUS status = GotoDFU();
  if (status != zantoSuccess) {
    ZLOG_WARN("DFU: GotoDFU failed. Aborting DFU procedure.");
    return status;
  }

  // 7. - 8.
  DFU_UPLOAD_STATUS uploadStatus{};
  // The device must answer a status request before anything is downloaded to it; the reply itself
  // is only logged.
  if (DFU_GetStatus(uploadStatus) != 0) {
    ZLOG_WARN("DFU: DFU_GetStatus failed. Aborting DFU procedure.");
    return zantoFirmwareUpdateFailed;
  }
  PrintDFUStatus(uploadStatus);

  // 9. The image was loaded at the start.

  // 10.
  int downloaded = DFU_DownloadFirmware(image);
  // Only recovery gets a second attempt. Otherwise the first failed download ends the update.
  if (downloaded != 0 && recovery) {
    downloaded = DFU_DownloadFirmware(image);
    if (downloaded != 0)
      ZLOG_WARN("DFU: Second try of DFU_DownloadFirmware failed. Aborting DFU procedure.");
  } else if (downloaded != 0) {
    ZLOG_WARN("DFU: DFU_DownloadFirmware failed. Aborting DFU procedure.");
  }
  if (downloaded != 0) return zantoFirmwareUpdateFailed;

  // 11.
  ResetEvent(dfuExpectedEvent);
  if (enteredDfuWithAcpi) acpi.ExitDfuMode();

  // 12.
  if (WaitForSingleObject(deviceArrivedEvent, dfu::kDeviceArrivalWaitMs) == WAIT_TIMEOUT) {
    ZLOG_INFO("DFU: After DFU, Waiting for Device and got timeout.");
    ZLOG_INFO("DFU: Trying reset with ACPI.");
    acpi.ResetCamera();
    if (WaitForSingleObject(deviceArrivedEvent, dfu::kDeviceArrivalWaitMs) == WAIT_TIMEOUT) {
      ZLOG_WARN("DFU: Reset with ACPI did not work.");
      return zantoDeviceNotConnected;
    }
    ZLOG_INFO("DFU: Reset with ACPI succeeded.");
  }

  // The update took only when the camera came back at the image's version: a camera that kept its
  // old firmware (or whose version cannot be read) is a failed update, whatever the download said.
  {
    FWRevisionInfo back{};
    HWRevisionInfo backHw{};
    // The HAL is asked for anew instead of kept from the earlier steps, because the camera has
    // left and returned in between.
    CompositeZANTOHal* hal = Camera0();
    const TZANTO_STATUS read = hal != nullptr ? hal->GetFWData(back, backHw) : zantoObjectNotExist;
    if (read != zantoSuccess) {
      ZLOG_WARN(
          "DFU: The camera came back, but its firmware version could not be read. Aborting "
          "DFU procedure.");
      ZLOG_RETURNING(zantoFirmwareUpdateFailed);
      return zantoFirmwareUpdateFailed;
    }
    if (!RunsVersion(back, imageVersion)) {
      ZLOG_WARN("DFU: The camera came back at firmware "
                << back.major << "." << back.minor << "." << ThirdVersionNumber(back)
                << ", not the image's " << VersionText(imageVersion)
                << ". Aborting DFU procedure.");
      ZLOG_RETURNING(zantoFirmwareUpdateFailed);
      return zantoFirmwareUpdateFailed;
    }
  }

  // 13.
  TZANTO_STATUS checked = zantoSuccess;
  // The result is held back: the OEM settings are still written, and a failed check is returned
  // only after that write succeeds.
  if (recovery) checked = CheckOEMInfo(info);

  // 14.
  ZLOG_INFO("DFU: Calling WriteDefaultVendorControlSet");
  CompositeZANTOHal* hal = Camera0();
  status = hal != nullptr ? hal->WriteDefaultVendorControlSet(info) : zantoObjectNotExist;
  if (status != zantoSuccess) {
    ZLOG_WARN("DFU: DFU firmware update succeeded but WriteDefaultVendorControlSet failed !!!");
    return status;
  }

  // 15.
  if (checked != zantoSuccess) {
    ZLOG_RETURNING(checked);
    return checked;
  }
  return zantoSuccess;
}

TZANTO_STATUS DFU::GetAttachedFirmwareVersionNumber(int& major, int& minor, int& patch) {
  // An image the update would refuse (too short for its version word, larger than any firmware)
  // has no version to compare either.
  uint16_t v = 0;
  // On failure the three outputs are left untouched, which lets PrintDFUStatus show the zeros it
  // starts with.
  if (!ReadImageVersionWord(v)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  major = v >> 12;
  minor = (v >> 5) & 0x7F;
  patch = v & 0x1F;
  return zantoSuccess;
}

void DFU::PrintDFUStatus(DFU_UPLOAD_STATUS status) {
  int major = 0, minor = 0, patch = 0;  // shown as 0.0.0 when the image cannot be read
  GetAttachedFirmwareVersionNumber(major, minor, patch);
  ZLOG_INFO("Signed Image version = " << major << "." << minor << "." << patch);
  ZLOG_INFO("DFU_version = " << status.DFU_version);
  ZLOG_INFO("FW_highestVersion = " << VersionText(status.FW_highestVersion));
  ZLOG_INFO("FW_lastVersion = " << VersionText(status.FW_lastVersion));
  char oem[16];
  std::snprintf(oem, sizeof(oem), "%02X", status.OEM_Id);
  ZLOG_INFO("OEM_Id =  0x" << oem);
  std::string serial;
  for (int i = 0; i < 8; ++i) {
    char byte[8];
    // The first byte has no prefix because the log line below supplies its 0x: bytes 0x0A and 0x1B
    // begin the text as "0x0A 0x1B".
    std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " 0x%02X", status.moduleSerial[i]);
    serial += byte;
  }
  ZLOG_INFO("moduleSerial = 0x" << serial);
}
