#include "hwlib/hal/utility/acpi_dfu.h"

#include "hwlib/api/base/generation_log.h"
#include "platform/acpi/acpi_device.h"
#include "platform/device/files.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

constexpr DWORD kSettleMs = 100;  // after both lines are set to the sequence's start state
constexpr DWORD kFinalMs = 250;   // before the device is closed

HANDLE OpenControlDevice() {
  return CreateFileW(acpi::kControlDevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

TZANTO_STATUS SetLine(void* device, DWORD code, DWORD value, TZANTO_STATUS failure) {
  DWORD input = value;
  DWORD returned = 0;
  if (DeviceIoControl(device, code, &input, sizeof(input), nullptr, 0, &returned, nullptr))
    return zantoSuccess;
  ZLOG_WARN("DFU: ACPI DeviceIoControl failed");
  return failure;
}

// Keeps the first failure of a run of steps; later steps still run.
struct FirstFailure {
  TZANTO_STATUS status = zantoSuccess;
  void operator()(TZANTO_STATUS s) {
    if (status == zantoSuccess && s != zantoSuccess) status = s;
  }
};

}  // namespace

TZANTO_STATUS AcpiControl::SetAcpiPowerSignalOn(void* device) {
  return SetLine(device, acpi::kIoctlPowerLine, acpi::kLineOn, zanto_Acpi_ERROR_SetPowerModeFailed);
}
TZANTO_STATUS AcpiControl::SetAcpiPowerSignalOff(void* device) {
  return SetLine(device, acpi::kIoctlPowerLine, acpi::kLineOff,
                 zanto_Acpi_ERROR_SetPowerModeFailed);
}
TZANTO_STATUS AcpiControl::SetAcpiDfuSignalOn(void* device) {
  return SetLine(device, acpi::kIoctlDfuLine, acpi::kLineOn, zanto_Acpi_ERROR_SetDFUModeFailed);
}
TZANTO_STATUS AcpiControl::SetAcpiDfuSignalOff(void* device) {
  return SetLine(device, acpi::kIoctlDfuLine, acpi::kLineOff, zanto_Acpi_ERROR_SetDFUModeFailed);
}

TZANTO_STATUS AcpiControl::EnterDfuMode() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  // A failed line change must not pass for a camera on its way into DFU mode: the caller would
  // wait for a device that cannot come.
  FirstFailure result;
  result(SetAcpiPowerSignalOn(device));
  result(SetAcpiDfuSignalOn(device));
  Sleep(kSettleMs);
  result(SetAcpiDfuSignalOff(device));
  Sleep(EnterDfuMode_A);
  result(SetAcpiPowerSignalOff(device));
  Sleep(EnterDfuMode_B);
  result(SetAcpiPowerSignalOn(device));
  Sleep(kFinalMs);
  CloseHandle(device);
  return result.status;
}

TZANTO_STATUS AcpiControl::ExitDfuMode() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  SetAcpiPowerSignalOn(device);
  SetAcpiDfuSignalOff(device);
  Sleep(kSettleMs);
  SetAcpiPowerSignalOff(device);
  Sleep(ExitDfuMode_A);
  SetAcpiPowerSignalOn(device);
  Sleep(ExitDfuMode_B);
  const TZANTO_STATUS status = SetAcpiDfuSignalOn(device);
  Sleep(kFinalMs);
  CloseHandle(device);
  return status;
}

TZANTO_STATUS AcpiControl::ResetCamera() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  SetAcpiPowerSignalOn(device);
  SetAcpiDfuSignalOn(device);
  Sleep(kSettleMs);
  SetAcpiDfuSignalOff(device);
  Sleep(ResetCamera_A);
  SetAcpiPowerSignalOff(device);
  Sleep(ResetCamera_B);
  SetAcpiPowerSignalOn(device);
  Sleep(ResetCamera_C);
  const TZANTO_STATUS status = SetAcpiDfuSignalOn(device);
  Sleep(kFinalMs);
  CloseHandle(device);
  return status;
}

TZANTO_STATUS AcpiControl::PowerOff() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  SetAcpiPowerSignalOn(device);
  SetAcpiDfuSignalOn(device);
  Sleep(kSettleMs);
  SetAcpiDfuSignalOff(device);
  Sleep(PowerOff_A);
  const TZANTO_STATUS status = SetAcpiPowerSignalOff(device);
  Sleep(kFinalMs);
  CloseHandle(device);
  return status;
}

TZANTO_STATUS AcpiControl::PowerOn() {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  SetAcpiPowerSignalOff(device);
  SetAcpiDfuSignalOff(device);
  Sleep(kSettleMs);
  SetAcpiPowerSignalOn(device);
  Sleep(PowerOn_A);
  const TZANTO_STATUS status = SetAcpiDfuSignalOn(device);
  Sleep(kFinalMs);
  CloseHandle(device);
  return status;
}
