#include "hwlib/hal/utility/acpi_dfu.h"

#include <initializer_list>

#include "hwlib/base/generation_log.h"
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

using LineChange = TZANTO_STATUS (AcpiControl::*)(void* device);

// A line change of a sequence and the wait after it.
struct Step {
  LineChange change;
  DWORD waitMs;
};

// What a sequence reports: the status of its last line change, or the first failure of any
// (later steps run all the same).
enum class Verdict { LastChange, FirstFailure };

// Opens the control device, sets both lines to the sequence's start state, waits kSettleMs, runs
// the steps and closes the device.
TZANTO_STATUS RunSequence(AcpiControl& acpi, LineChange startPower, LineChange startDfu,
                          std::initializer_list<Step> steps, Verdict verdict) {
  HANDLE device = OpenControlDevice();
  if (device == INVALID_HANDLE_VALUE) return zanto_Acpi_ERROR_ACPIDeviceNotFound;
  TZANTO_STATUS firstFailure = zantoSuccess;
  TZANTO_STATUS last = zantoSuccess;
  auto change = [&](LineChange line) {
    last = (acpi.*line)(device);
    if (firstFailure == zantoSuccess) firstFailure = last;
  };
  change(startPower);
  change(startDfu);
  Sleep(kSettleMs);
  for (const Step& step : steps) {
    change(step.change);
    Sleep(step.waitMs);
  }
  CloseHandle(device);
  return verdict == Verdict::FirstFailure ? firstFailure : last;
}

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
  // A failed line change must not pass for a camera on its way into DFU mode: the caller would
  // wait for a device that cannot come.
  return RunSequence(*this, &AcpiControl::SetAcpiPowerSignalOn, &AcpiControl::SetAcpiDfuSignalOn,
                     {{&AcpiControl::SetAcpiDfuSignalOff, EnterDfuMode_A},
                      {&AcpiControl::SetAcpiPowerSignalOff, EnterDfuMode_B},
                      {&AcpiControl::SetAcpiPowerSignalOn, kFinalMs}},
                     Verdict::FirstFailure);
}

TZANTO_STATUS AcpiControl::ExitDfuMode() {
  return RunSequence(*this, &AcpiControl::SetAcpiPowerSignalOn, &AcpiControl::SetAcpiDfuSignalOff,
                     {{&AcpiControl::SetAcpiPowerSignalOff, ExitDfuMode_A},
                      {&AcpiControl::SetAcpiPowerSignalOn, ExitDfuMode_B},
                      {&AcpiControl::SetAcpiDfuSignalOn, kFinalMs}},
                     Verdict::LastChange);
}

TZANTO_STATUS AcpiControl::ResetCamera() {
  return RunSequence(*this, &AcpiControl::SetAcpiPowerSignalOn, &AcpiControl::SetAcpiDfuSignalOn,
                     {{&AcpiControl::SetAcpiDfuSignalOff, ResetCamera_A},
                      {&AcpiControl::SetAcpiPowerSignalOff, ResetCamera_B},
                      {&AcpiControl::SetAcpiPowerSignalOn, ResetCamera_C},
                      {&AcpiControl::SetAcpiDfuSignalOn, kFinalMs}},
                     Verdict::LastChange);
}

TZANTO_STATUS AcpiControl::PowerOff() {
  return RunSequence(*this, &AcpiControl::SetAcpiPowerSignalOn, &AcpiControl::SetAcpiDfuSignalOn,
                     {{&AcpiControl::SetAcpiDfuSignalOff, PowerOff_A},
                      {&AcpiControl::SetAcpiPowerSignalOff, kFinalMs}},
                     Verdict::LastChange);
}

TZANTO_STATUS AcpiControl::PowerOn() {
  return RunSequence(*this, &AcpiControl::SetAcpiPowerSignalOff, &AcpiControl::SetAcpiDfuSignalOff,
                     {{&AcpiControl::SetAcpiPowerSignalOn, PowerOn_A},
                      {&AcpiControl::SetAcpiDfuSignalOn, kFinalMs}},
                     Verdict::LastChange);
}
