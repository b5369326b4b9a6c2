// Status codes of the older interface. The numbers are part of the exported interface: the
// programs built against this generation compare them, so none may ever change. This generation
// has 120 names; the current one has more.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "hwlib/base/zanto_status_common.h"

namespace Zanto {

// Every status: the ones both generations have and this generation's end of the firmware errors.
#define ZANTO_STATUS_TABLE(X)  \
  ZANTO_STATUS_COMMON_TABLE(X) \
  X(zanto_Firmware_ERROR_END, 4513)

ZANTO_DECLARE_STATUS_ENUMERATION();

}  // namespace Zanto
