/*
 * Forwards firmware-update and ACPI calls to the process's DFU object, unless another service has
 * been installed. GetFirmwareService picks the target each time it is called, and the installed
 * pointer is borrowed, so it must stay valid while callers may use it.
 */
#include "hwlib/legacy/device/firmware_service.h"

#include <atomic>

#include "hwlib/hal/utility/firmware_update.h"

namespace {

// The library's own: the process's firmware-update service (DFU, shared with the current
// generation) with its ACPI control.
class DfuFirmwareService final : public FirmwareService {
 public:
  // The instance is looked up afresh on each call, here and below: it is deleted with the last API
  // object, so a stored pointer could go stale.
  void DFUConnectedNotification() override { DFU::GetInstance()->DFUConnectedNotification(); }
  void DFUDisConnectedNotification() override { DFU::GetInstance()->DFUDisConnectedNotification(); }
  TZANTO_STATUS UpdateFirmware(ProgressCallback progress, OEMInfo info) override {
    return DFU::GetInstance()->UpdateFirmware(progress, info);
  }
  TZANTO_STATUS InstallDriver() override { return DFU::GetInstance()->installDriver(nullptr); }
  TZANTO_STATUS AcpiEnterDfuMode() override { return DFU::GetInstance()->acpi.EnterDfuMode(); }
  TZANTO_STATUS AcpiExitDfuMode() override { return DFU::GetInstance()->acpi.ExitDfuMode(); }
  TZANTO_STATUS AcpiResetCamera() override { return DFU::GetInstance()->acpi.ResetCamera(); }
  TZANTO_STATUS AcpiPowerOff() override { return DFU::GetInstance()->acpi.PowerOff(); }
  TZANTO_STATUS AcpiPowerOn() override { return DFU::GetInstance()->acpi.PowerOn(); }
};

DfuFirmwareService g_builtIn;
std::atomic<FirmwareService*> g_installed{nullptr};

}  // namespace

FirmwareService& GetFirmwareService() {
  FirmwareService* service = g_installed.load(std::memory_order_acquire);
  return service ? *service : g_builtIn;
}

// Null returns later callers to g_builtIn.
void SetFirmwareService(FirmwareService* service) {
  g_installed.store(service, std::memory_order_release);
}
