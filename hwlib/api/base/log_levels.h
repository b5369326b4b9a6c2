// The log levels of the exported interface, the same in both library generations: 1 debug,
// 5 info, 10 warning, 50 error, 100 fatal; 1000 switches the log off.
#pragma once

#include <cstdint>

namespace Zanto {

enum TLogLevel : int32_t {
  LogLevel_Debug = 1,
  LogLevel_Info = 5,
  LogLevel_Warning = 10,
  LogLevel_Error = 50,
  LogLevel_Fatal = 100,
  LogLevel_Off = 1000,
};

}  // namespace Zanto
