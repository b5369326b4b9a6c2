// The ACPI line durations of the older generation: the "AcpiSignals" section of the library's
// configuration file, each key with its default when it is missing or unreadable.
#include "hwlib/hal/utility/acpi_dfu.h"
#include <iterator>

#include "hwlib/legacy/base/config_keys.h"

AcpiControl::AcpiControl() {
  uint32_t* const fields[] = {&EnterDfuMode_A, &EnterDfuMode_B, &ResetCamera_A,
                              &ResetCamera_B,  &ResetCamera_C,  &ExitDfuMode_A,
                              &ExitDfuMode_B,  &PowerOff_A,     &PowerOn_A};
  static_assert(std::size(fields) == std::size(kAcpiSignalKeys));
  ConfigReader config;
  const bool loaded = config.Load();
  for (size_t i = 0; i < std::size(fields); ++i) {
    int32_t value = kAcpiSignalKeys[i].defaultValue;
    if (loaded) config.GetInt(kAcpiSignalKeys[i].section, kAcpiSignalKeys[i].key, value);
    *fields[i] = value > 0 ? static_cast<uint32_t>(value) : 0;
  }
}
