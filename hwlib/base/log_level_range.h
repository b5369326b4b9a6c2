// The range check of both generations' exported SetLogLevel. Kept out of log_level.h, which the
// importers get.
#pragma once

#include "hwlib/base/log_level.h"

namespace Zanto {

// Whether the value is one of the six levels; any other is refused.
constexpr bool IsLogLevel(TLogLevel level) {
  switch (level) {
    case LogLevel_Debug:
    case LogLevel_Info:
    case LogLevel_Warning:
    case LogLevel_Error:
    case LogLevel_Fatal:
    case LogLevel_Off:
      return true;
  }
  return false;
}

}  // namespace Zanto
