// The ACPI line durations of the current generation: the "AcpiSignals" element of config.xml
// (the resource, or the file of that name in the current directory); a missing key is 0.
#include "hwlib/base/xml_document.h"
#include "hwlib/hal/utility/acpi_dfu.h"

AcpiControl::AcpiControl() {
  XmlDocument config(".\\config.xml", 20, "ZANTO_DLL.dll");
  if (!config.Load()) return;
  struct Key {
    const char* name;
    uint32_t* field;
  } const keys[] = {
      {"EnterDfuMode_A", &EnterDfuMode_A}, {"EnterDfuMode_B", &EnterDfuMode_B},
      {"ResetCamera_A", &ResetCamera_A},   {"ResetCamera_B", &ResetCamera_B},
      {"ResetCamera_C", &ResetCamera_C},   {"ExitDfuMode_A", &ExitDfuMode_A},
      {"ExitDfuMode_B", &ExitDfuMode_B},   {"PowerOff_A", &PowerOff_A},
      {"PowerOn_A", &PowerOn_A},
  };
  for (const Key& key : keys) {
    unsigned value = 0;
    if (config.GetUInt("AcpiSignals", key.name, value)) *key.field = value;
  }
}
