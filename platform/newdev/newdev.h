// Stand-in of DiInstallDriverW: installs a driver package. The only package the system installs
// is the ACPI DFU control device's; camsim's "acpi" feature decides the result (its
// acpi.install_error state) and a success makes the control device present.
#pragma once

#include "platform/win32/types.h"

constexpr DWORD DIIRFLAG_FORCE_INF = 0x00000002;

// TRUE on success; FALSE with the configured error (ERROR_FILE_NOT_FOUND when camsim is not
// running or a path is missing). `needReboot`, when given, is set to FALSE.
BOOL DiInstallDriverW(HWND parent, LPCWSTR infPath, DWORD flags, PBOOL needReboot);
