// The level scale of the library log, as the exported interface names it.
#pragma once

#include <cstdint>

namespace Zanto {

// Other values are stored but map to no log4cxx level.
enum TLogLevel : int32_t {
  LogLevel_Debug = 1,
  LogLevel_Info = 5,
  LogLevel_Warning = 10,
  LogLevel_Error = 50,
  LogLevel_Fatal = 100,
  LogLevel_Off = 1000,
};

}  // namespace Zanto
