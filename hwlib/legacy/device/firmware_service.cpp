#include "hwlib/legacy/device/firmware_service.h"

#include <atomic>

#include "hwlib/hal/utility/acpi_dfu.h"

namespace {

// The library's own: the ACPI lines (each sequence reads the durations afresh on its caller's
// thread, as the configuration reader wants), no update over DFU yet.
class AcpiFirmwareService final : public FirmwareService {
 public:
  void DFUConnectedNotification() override { m_dfuPresent = true; }
  void DFUDisConnectedNotification() override { m_dfuPresent = false; }
  TZANTO_STATUS UpdateFirmware(ProgressCallback, OEMInfo) override { return zantoNotImplemented; }
  TZANTO_STATUS InstallDriver() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiEnterDfuMode() override { return AcpiControl().EnterDfuMode(); }
  TZANTO_STATUS AcpiExitDfuMode() override { return AcpiControl().ExitDfuMode(); }
  TZANTO_STATUS AcpiResetCamera() override { return AcpiControl().ResetCamera(); }
  TZANTO_STATUS AcpiPowerOff() override { return AcpiControl().PowerOff(); }
  TZANTO_STATUS AcpiPowerOn() override { return AcpiControl().PowerOn(); }

 private:
  std::atomic<bool> m_dfuPresent{false};
};

AcpiFirmwareService g_builtIn;
std::atomic<FirmwareService*> g_installed{nullptr};

}  // namespace

FirmwareService& GetFirmwareService() {
  FirmwareService* service = g_installed.load(std::memory_order_acquire);
  return service ? *service : g_builtIn;
}

void SetFirmwareService(FirmwareService* service) {
  g_installed.store(service, std::memory_order_release);
}
