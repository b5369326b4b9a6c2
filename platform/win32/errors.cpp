// Per-thread last error.
#include "platform/win32/errors.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

namespace {
thread_local DWORD t_errorMode = 0;
}

DWORD GetThreadErrorMode() { return t_errorMode; }

BOOL SetThreadErrorMode(DWORD newMode, LPDWORD oldMode) {
  // One unknown bit rejects the whole call before anything is written: 0x0004 fails, 0x8003
  // passes.
  if (newMode & ~(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Must precede the store below, or the caller would get the new mode back.
  if (oldMode) *oldMode = t_errorMode;
  t_errorMode = newMode;
  return TRUE;
}
