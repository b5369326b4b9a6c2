// DFU: the firmware update of camera 0 with the signed firmware image file. It brings the camera
// into DFU mode (the firmware's GoToDFU command, falling back to the ACPI lines), checks and
// completes the caller's OEM information, downloads the image through the USB DFU transport,
// waits for the camera to come back and writes the OEM default controls into it. It also follows
// the DFU-mode device's presence, installs the ACPI DFU driver package and reads the image's
// version.
//
// One instance per process (GetInstance); the device manager attaches itself as the instance's
// host (AttachHost). Without a host the update finds no camera 0 and hears no device event. The
// update runs on the caller's thread; device events arrive on the device manager's threads. They
// meet only through the three events; there is no lock, and two updates at once are not
// supported. Both generations compile it, each against its own records, log and composite
// (generation_composite.h).
#pragma once

#include <functional>

#include "hwlib/base/generation_types.h"
#include "hwlib/hal/utility/acpi_dfu.h"
#include "hwlib/hal/utility/usb_dfu.h"
#include "platform/win32/windows.h"

class CompositeZANTOHal;
class DfuHost;

namespace dfu {
// The driver package of the ACPI DFU control device, relative to the current directory.
inline constexpr char16_t kAcpiDriverPackage[] = u".\\KolvaDFUACPI Package\\KolvaDFUACPI.inf";
// Default of the OEM id that lets an update go on whatever the camera's OEM id is; the setting
// "OemIdOverride" of the "DFU" element of config.xml replaces it.
constexpr uint32_t kDefaultOemIdOverride = 0x5A5A5A5A;
constexpr DWORD kDfuConnectWaitMs = 3000;
constexpr DWORD kDeviceArrivalWaitMs = 10000;
}  // namespace dfu

class DFU {
 public:
  using ProgressCallback = void (*)(int, int);

  static DFU* GetInstance();
  // Discards the instance (teardown of the last API object); the next GetInstance makes a new one.
  static void DestroyInstance();

  // Registers the DFU event callback with the host (null detaches; an earlier host is left
  // first). The result of the registration; zantoSuccess for a detach.
  Zanto::TZANTO_STATUS AttachHost(DfuHost* host);

  Zanto::TZANTO_STATUS installDriver(WCHAR* unused);
  void DFUConnectedNotification();
  void DFUDisConnectedNotification();
  Zanto::TZANTO_STATUS CheckDFUExpectedAndReportIfNot();
  bool IsDFUConnected();
  Zanto::TZANTO_STATUS GotoDFU();
  Zanto::TZANTO_STATUS TryEnterDfuWithHWCommand();
  Zanto::TZANTO_STATUS GoToDfuWithACPI();
  // `info` comes by value: the caller's copy is never changed.
  Zanto::TZANTO_STATUS UpdateFirmware(ProgressCallback progress, Zanto::OEMInfo info);
  Zanto::TZANTO_STATUS GetAttachedFirmwareVersionNumber(int& major, int& minor, int& patch);
  void PrintDFUStatus(DFU_UPLOAD_STATUS status);

  // OEM information check and repair.
  Zanto::TZANTO_STATUS CheckOEMInfo(Zanto::OEMInfo& info);
  Zanto::TZANTO_STATUS HandleOEMProperty(Zanto::Property property, Zanto::OEMInfo& info,
                                         float value);
  Zanto::TZANTO_STATUS CheckValueInRange(Zanto::Property property, float value);
  Zanto::TZANTO_STATUS UpdateOEMInfoIfPropertyValueNotValid(Zanto::Property property,
                                                            Zanto::OEMInfo& info);
  Zanto::TZANTO_STATUS UpdateOEMInfoUnsupportedProperty(Zanto::Property property,
                                                        Zanto::OEMInfo& info);

  // The event callback registered with the device manager: a connected camera signals
  // deviceArrivedEvent.
  static void DfuEventCallback(Zanto::TZANTOEventDetails* details);

  HANDLE dfuConnectedEvent = nullptr;  // manual-reset: a DFU-mode device is present
  HANDLE dfuExpectedEvent = nullptr;   // manual-reset: an update runs and expects the device
  bool enteredDfuWithAcpi = false;
  bool recoveryMode = false;  // set once an update assumed recovery mode, for the object's life
  AcpiControl acpi;

  static HANDLE deviceArrivedEvent;  // auto-reset: the manager reported a connected camera

 private:
  DFU();
  ~DFU();
  // Camera 0's composite HAL, or null without camera 0 or host.
  CompositeZANTOHal* Camera0();
  uint32_t OemIdOverride() const { return oemIdOverride; }

  uint32_t oemIdOverride = dfu::kDefaultOemIdOverride;
  DfuHost* host = nullptr;  // borrowed
};
