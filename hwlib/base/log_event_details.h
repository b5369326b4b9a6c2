// The record a log-event callback receives for each line of the library log, and the callback.
// All texts are NUL-terminated UTF-8; a text too long for its field is cut (by bytes) and ends in
// "...". The record holds no pointers and is valid only during the call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zanto {

struct TZANTOLogEventDetails {
  int64_t timeStamp;     // microseconds since 1970-01-01 00:00 UTC
  int32_t level;         // TLogLevel: 1, 5, 10, 50, 100; 1000 for any other level
  char loggerName[256];  // "ZANTO_DLL"
  char threadName[256];
  char eventClass[256];  // "LoggingEvent"
  char fileName[256];    // the source file of the log statement
  int32_t lineNumber;
  char methodName[256];
  char message[1024];
};
static_assert(sizeof(TZANTOLogEventDetails) == 2320);
static_assert(offsetof(TZANTOLogEventDetails, level) == 8);
static_assert(offsetof(TZANTOLogEventDetails, loggerName) == 12);
static_assert(offsetof(TZANTOLogEventDetails, threadName) == 268);
static_assert(offsetof(TZANTOLogEventDetails, eventClass) == 524);
static_assert(offsetof(TZANTOLogEventDetails, fileName) == 780);
static_assert(offsetof(TZANTOLogEventDetails, lineNumber) == 1036);
static_assert(offsetof(TZANTOLogEventDetails, methodName) == 1040);
static_assert(offsetof(TZANTOLogEventDetails, message) == 1296);

// Called on the thread that logged, with the registration's own context.
using LogEventCallback = void (*)(TZANTOLogEventDetails* details, void* context);

}  // namespace Zanto
