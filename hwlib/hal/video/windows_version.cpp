/*
 * Asks Windows whether the running system is at least a given version, by filling a version record
 * and having VerifyVersionInfoW compare it.
 */
#include "hwlib/hal/video/windows_version.h"

#include "platform/win32/sysinfo.h"

bool IsWindowsVersionOrLater(uint32_t major, uint32_t minor) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  // Minor counts only when majors are equal, so 10.0 passes for 6.2.
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

bool IsWindows8OrLater() { return IsWindowsVersionOrLater(6, 2); }
