// AcpiControl: the camera's power and DFU lines on platforms with a built-in camera, driven
// through the ACPI DFU control device. Five timed sequences; every sequence opens the device,
// runs on the calling thread (its waits block it) and closes the device again. No lock: the
// firmware update and the API's ACPI calls use it one at a time. Both generations compile it;
// each reads the durations from its own configuration (acpi_timings.cpp of the generation).
#pragma once

#include <cstdint>

#include "hwlib/base/generation_status.h"

namespace acpi {
inline constexpr char16_t kControlDevicePath[] = u"\\\\.\\Kolva.DFU.ACPI";
constexpr uint32_t kIoctlPowerLine = 0xACDF600C;
constexpr uint32_t kIoctlDfuLine = 0xACDF6004;
constexpr uint32_t kLineOn = 1;
constexpr uint32_t kLineOff = 2;
}  // namespace acpi

class AcpiControl {
 public:
  // Reads the nine durations from the "AcpiSignals" element of the generation's configuration.
  AcpiControl();

  Zanto::TZANTO_STATUS SetAcpiPowerSignalOn(void* device);
  Zanto::TZANTO_STATUS SetAcpiPowerSignalOff(void* device);
  Zanto::TZANTO_STATUS SetAcpiDfuSignalOn(void* device);
  Zanto::TZANTO_STATUS SetAcpiDfuSignalOff(void* device);

  // Each returns 4200 without switching anything when the control device cannot be opened.
  Zanto::TZANTO_STATUS EnterDfuMode();  // ends with power on, DFU off
  Zanto::TZANTO_STATUS ExitDfuMode();   // ends with both lines on
  Zanto::TZANTO_STATUS ResetCamera();   // ends with both lines on
  Zanto::TZANTO_STATUS PowerOff();      // ends with both lines off
  Zanto::TZANTO_STATUS PowerOn();       // ends with both lines on

  // Durations in milliseconds, named after their configuration keys.
  uint32_t EnterDfuMode_A = 0;
  uint32_t EnterDfuMode_B = 0;
  uint32_t ResetCamera_A = 0;
  uint32_t ResetCamera_B = 0;
  uint32_t ResetCamera_C = 0;
  uint32_t ExitDfuMode_A = 0;
  uint32_t ExitDfuMode_B = 0;
  uint32_t PowerOff_A = 0;
  uint32_t PowerOn_A = 0;
};
