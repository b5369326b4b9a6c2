#include "hwlib/legacy/device/firmware_service.h"

#include <atomic>

namespace {

class UnwiredFirmwareService final : public FirmwareService {
 public:
  void DFUConnectedNotification() override { m_dfuPresent = true; }
  void DFUDisConnectedNotification() override { m_dfuPresent = false; }
  TZANTO_STATUS UpdateFirmware(ProgressCallback, OEMInfo) override { return zantoNotImplemented; }
  TZANTO_STATUS InstallDriver() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiEnterDfuMode() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiExitDfuMode() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiResetCamera() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiPowerOff() override { return zantoNotImplemented; }
  TZANTO_STATUS AcpiPowerOn() override { return zantoNotImplemented; }

  std::atomic<bool> m_dfuPresent{false};
};

UnwiredFirmwareService g_unwired;
std::atomic<FirmwareService*> g_installed{nullptr};

}  // namespace

FirmwareService& GetFirmwareService() {
  FirmwareService* service = g_installed.load(std::memory_order_acquire);
  return service ? *service : g_unwired;
}

void SetFirmwareService(FirmwareService* service) {
  g_installed.store(service, std::memory_order_release);
}

bool UnwiredFirmwareServiceSawDfu() { return g_unwired.m_dfuPresent; }
