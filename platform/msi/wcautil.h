// The custom-action utility library the custom actions are written against: one action at a time
// per process, initialised with the session's handle and the action's log name.
//
// Log lines go into the session's log as "<log name>:  <text>": standard lines always, verbose
// lines only when the engine logs verbosely, and error lines "Error 0x%x: <text>" at the standard
// level. Formats are printf formats over 8-bit text: "%s" takes UTF-8 text and "%ls" UTF-16 text.
#pragma once

#include "platform/msi/msiquery.h"

enum LOGLEVEL { LOGMSG_TRACEONLY, LOGMSG_VERBOSE, LOGMSG_STANDARD };

// S_OK; E_INVALIDARG for an unknown handle or a null name.
HRESULT WcaInitialize(MSIHANDLE install, LPCSTR logName);
// Ends the action: forgets the handle. Returns the result to hand back to the engine (`result`,
// ERROR_INSTALL_FAILURE when the library was never initialised and `result` is 0).
UINT WcaFinalize(UINT result);
bool WcaIsInitialized();
MSIHANDLE WcaGetInstallHandle();
bool WcaIsVerbose();

void WcaLog(LOGLEVEL level, LPCSTR format, ...);
void WcaLogError(HRESULT hr, LPCSTR format, ...);

// A property's whole text into a new string (release it with ReleaseStr): S_OK, E_INVALIDARG for
// a null name or out pointer, E_FAIL when not initialised, or the engine's error as an HRESULT.
HRESULT WcaGetProperty(LPCWSTR name, LPWSTR* value);
HRESULT WcaSetProperty(LPCWSTR name, LPCWSTR value);
void ReleaseStr(LPWSTR text);

constexpr UINT ERROR_INSTALL_FAILURE = 1603;
