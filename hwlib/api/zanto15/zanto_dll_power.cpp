// The camera object's rows that act on the machine rather than on a selected camera: the ACPI
// driver, the camera's power and DFU lines, the firmware update through DFU mode, and the
// version of the firmware image file. None acquires a camera.
#include "hwlib/base/log_service.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/firmware_update.h"

namespace Zanto {
namespace {
TZANTO_STATUS Logged(TZANTO_STATUS status) {
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}
}  // namespace

TZANTO_STATUS CZANTO_DLL::InstallACPIDriver() {
  return Logged(DFU::GetInstance()->installDriver(nullptr));
}

TZANTO_STATUS CZANTO_DLL::SetCameraPowerOff() {
  return Logged(DFU::GetInstance()->acpi.PowerOff());
}

TZANTO_STATUS CZANTO_DLL::SetCameraPowerOn() { return Logged(DFU::GetInstance()->acpi.PowerOn()); }

TZANTO_STATUS CZANTO_DLL::UpdateFirmware(FirmwareProgressCallback progress, OEMInfo info) {
  return Logged(DFU::GetInstance()->UpdateFirmware(progress, info));
}

TZANTO_STATUS CZANTO_DLL::GetAttachedFirmwareVersionNumber(int& major, int& minor, int& build) {
  // The image reader logs its own failure line.
  return DFU::GetInstance()->GetAttachedFirmwareVersionNumber(major, minor, build);
}

}  // namespace Zanto
