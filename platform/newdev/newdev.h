// Stand-in of DiInstallDriverW: installs a driver package. The only package the system installs
// is the ACPI DFU control device's; camsim's "acpi" feature decides the result (its
// acpi.install_error state) and a success makes the control device present.
#pragma once

#include "platform/win32/types.h"

constexpr DWORD DIIRFLAG_FORCE_INF = 0x00000002;

// TRUE on success; FALSE with the configured error (ERROR_FILE_NOT_FOUND when camsim is not
// running or a path is missing). `needReboot`, when given, is set to FALSE.
BOOL DiInstallDriverW(HWND parent, LPCWSTR infPath, DWORD flags, PBOOL needReboot);

constexpr DWORD INSTALLFLAG_FORCE = 0x00000001;

// Stand-in of UpdateDriverForPlugAndPlayDevicesW: installs the INF's driver on every present
// device node (camsim's "devnode" service) with the hardware id. FALSE with ERROR_FILE_NOT_FOUND
// for a missing INF or no camsim, ERROR_INVALID_FLAGS for flags beyond INSTALLFLAG_FORCE,
// ERROR_NO_SUCH_DEVINST when no device carries the id, or the node service's error.
// `rebootRequired`, when given, tells whether the change asks for a restart.
BOOL UpdateDriverForPlugAndPlayDevicesW(HWND parent, LPCWSTR hardwareId, LPCWSTR fullInfPath,
                                        DWORD installFlags, PBOOL rebootRequired);
