// The camera's placement from its ACPI physical-location buffer: panel, rotation and offsets.
#pragma once

#include "platform/acpi/acpipld.h"
#include "service/common/hardware_interface.h"

namespace zanto {

class HardwareWrapper : public nox::IHardwareWrapper {
 public:
  // Every bit pattern is accepted. Panel 6 (unknown) leaves rotation and offsets 0; rotation
  // codes (45-degree steps) round down to quarter turns, codes above 7 count as 0.
  explicit HardwareWrapper(ACPI_PLD_BUFFER& pld);
};

}  // namespace zanto
