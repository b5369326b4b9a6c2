// FirmwareService: the process-wide firmware-update service as the device layer and the exported
// API use it: the DFU-mode device's presence, the update over DFU, the ACPI driver package and
// the ACPI power and DFU lines. The library's own is the process's DFU object (firmware_update.h,
// shared with the current generation, made on first use and deleted with the last API object);
// a test may install another with SetFirmwareService. Any thread may call it.
#pragma once

#include "hwlib/legacy/base/zanto_types.h"

class FirmwareService {
 public:
  using ProgressCallback = void (*)(int, int);

  virtual ~FirmwareService() = default;
  // From the manager's DFU check: a DFU-mode camera is present, or is not.
  virtual void DFUConnectedNotification() = 0;
  virtual void DFUDisConnectedNotification() = 0;
  virtual TZANTO_STATUS UpdateFirmware(ProgressCallback progress, OEMInfo info) = 0;
  virtual TZANTO_STATUS InstallDriver() = 0;
  virtual TZANTO_STATUS AcpiEnterDfuMode() = 0;
  virtual TZANTO_STATUS AcpiExitDfuMode() = 0;
  virtual TZANTO_STATUS AcpiResetCamera() = 0;
  virtual TZANTO_STATUS AcpiPowerOff() = 0;
  virtual TZANTO_STATUS AcpiPowerOn() = 0;
};

// The installed service (not owned), or the unwired one.
FirmwareService& GetFirmwareService();
void SetFirmwareService(FirmwareService* service);
