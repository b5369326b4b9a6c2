// The ACPI physical location of a device (_PLD buffer, revision 2), as the device property
// reports it: 20 bytes, little-endian. Readers take the bits they need from the bytes.
#pragma once

#include "platform/win32/types.h"

struct ACPI_PLD_BUFFER {
  BYTE data[20];
};
static_assert(sizeof(ACPI_PLD_BUFFER) == 20);
