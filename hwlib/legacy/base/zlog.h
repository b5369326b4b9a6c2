// The ZLOG_* stream macros of the sources shared with the current generation, written to this
// generation's file log: debug 1, info 5, warning 10, error 50, fatal 100.
#pragma once

#include <sstream>

#include "hwlib/legacy/base/log_service.h"

#define ZLOG_AT(level, message)                                 \
  do {                                                          \
    if (::LogService::Instance().Enabled(level)) {              \
      std::ostringstream zlogText_;                             \
      zlogText_ << message;                                     \
      ::LogService::Instance().Write((level), zlogText_.str()); \
    }                                                           \
  } while (0)
#define ZLOG_DEBUG(message) ZLOG_AT(::Zanto::LogLevel_Debug, message)
#define ZLOG_INFO(message) ZLOG_AT(::Zanto::LogLevel_Info, message)
#define ZLOG_WARN(message) ZLOG_AT(::Zanto::LogLevel_Warning, message)
#define ZLOG_ERROR(message) ZLOG_AT(::Zanto::LogLevel_Error, message)
#define ZLOG_FATAL(message) ZLOG_AT(::Zanto::LogLevel_Fatal, message)
#define ZLOG_RETURNING(status) ZLOG_WARN("Returning with status " << (status))

// Switches the file log on for errors at least, in the directory "." (a failure that must be seen
// even with the log off).
inline void SwitchLogOnForErrors() {
  ::LogService::Instance().SetLogLevel(::Zanto::LogLevel_Error, ".");
}
