// Event log: event sources and their entries. Each entry goes to syslog (the journal) under its
// source name and to the system root's store, "<root>/eventlog/Application.log", which tests read
// through platform::ReadEventLog.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/types.h"

constexpr WORD EVENTLOG_SUCCESS = 0x0000;
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

typedef void* PSID;

// Only the local computer (null or empty server name). Null with ERROR_INVALID_PARAMETER for a
// null or empty source, ERROR_NOT_SUPPORTED for a remote server.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);
// FALSE with ERROR_INVALID_HANDLE for a handle not from RegisterEventSourceW.
BOOL DeregisterEventSource(HANDLE eventLog);
// One entry of `numStrings` strings (null strings read as empty); raw data is kept as its size.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID userSid,
                  WORD numStrings, DWORD dataSize, LPCWSTR* strings, LPVOID rawData);

namespace platform {

struct EventLogEntry {
  std::string source;
  WORD type = 0;
  WORD category = 0;
  DWORD eventId = 0;
  DWORD dataSize = 0;
  std::vector<std::string> strings;  // UTF-8
};

// The entries of the current system root's store, oldest first.
std::vector<EventLogEntry> ReadEventLog();

}  // namespace platform
