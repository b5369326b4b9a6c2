// Windows Installer stand-in: the install session a custom action receives, as a handle.
//
// The installer engine itself lies outside the system. Its stand-in here holds what a custom
// action reaches through the handle: the session's properties (text by name) and the install log,
// whose lines the engine (customaction_run, tests) reads back. Handles are process-wide; a closed
// or unknown handle fails with ERROR_INVALID_HANDLE.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32/windows.h"

typedef DWORD MSIHANDLE;

// Message types of MsiProcessMessage that the stand-in writes into the log; any other type fails
// with ERROR_INVALID_PARAMETER (-1 as the call's result, as the engine answers a bad message).
typedef int INSTALLMESSAGE;
constexpr INSTALLMESSAGE INSTALLMESSAGE_ERROR = 0x01000000;
constexpr INSTALLMESSAGE INSTALLMESSAGE_WARNING = 0x02000000;
constexpr INSTALLMESSAGE INSTALLMESSAGE_INFO = 0x04000000;

// The value of a property into `value` (`*size` units, the NUL included): ERROR_MORE_DATA with
// the length (NUL not counted) in *size when it does not fit (a null `value` asks for the length).
// A property never set reads as empty text, as the engine's do.
UINT MsiGetPropertyW(MSIHANDLE install, LPCWSTR name, LPWSTR value, LPDWORD size);
// Sets a property; null or empty text removes it. An empty name is ERROR_INVALID_PARAMETER.
UINT MsiSetPropertyW(MSIHANDLE install, LPCWSTR name, LPCWSTR value);

// Records: numbered text fields; field 0 is the message text written to the log.
MSIHANDLE MsiCreateRecord(UINT fields);
UINT MsiRecordSetStringW(MSIHANDLE record, UINT field, LPCWSTR value);
// Writes field 0 of `record` into the session's log as one line. 0 for a written line, -1 for a
// bad handle or type.
int MsiProcessMessage(MSIHANDLE install, INSTALLMESSAGE type, MSIHANDLE record);
UINT MsiCloseHandle(MSIHANDLE handle);

namespace platform::msi {

// The engine's side: a session with these properties. `verbose` is the engine's verbose logging
// (the custom actions' verbose lines are written only then).
MSIHANDLE CreateSession(const std::map<std::u16string, std::u16string>& properties, bool verbose);
bool SessionVerbose(MSIHANDLE install);
// The lines written so far, as UTF-8, in order; empty for an unknown handle.
std::vector<std::string> SessionLog(MSIHANDLE install);
// Every property of the session now.
std::map<std::u16string, std::u16string> SessionProperties(MSIHANDLE install);

}  // namespace platform::msi
