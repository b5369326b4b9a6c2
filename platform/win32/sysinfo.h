// Local memory, system error texts and the Windows version the system sees: 10.0, build 19045,
// unless the system root sets another (platform::SetReportedWindowsVersion).
#pragma once

#include <cstdarg>

#include "platform/win32/types.h"

constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);  // null on success, as on Windows

constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x0100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x0200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x0400;
constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x0800;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x2000;
constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x00FF;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
// From-system texts of the error codes and HRESULTs in errors.h, ending in "\r\n"; inserts are
// not expanded. With ALLOCATE_BUFFER, `buffer` receives a LocalAlloc'ed string (LPWSTR*).
DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list* arguments);
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

// A variable of the process environment as narrow text. Returns its length without the null; when
// `size` is too small, the needed size with the null and nothing written; 0 with
// ERROR_ENVVAR_NOT_FOUND when it is not set.
DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);

// The command line of the process, each argument quoted when it holds blanks or quotes.
LPWSTR GetCommandLineW();

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
typedef OSVERSIONINFOEXW* LPOSVERSIONINFOEXW;
static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);

constexpr DWORD VER_MINORVERSION = 0x0000001;
constexpr DWORD VER_MAJORVERSION = 0x0000002;
constexpr DWORD VER_BUILDNUMBER = 0x0000004;
constexpr DWORD VER_PLATFORMID = 0x0000008;
constexpr DWORD VER_SERVICEPACKMINOR = 0x0000010;
constexpr DWORD VER_SERVICEPACKMAJOR = 0x0000020;
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;
constexpr DWORD ERROR_OLD_WIN_VERSION = 1150;

BOOL GetVersionExW(LPOSVERSIONINFOW info);
typedef OSVERSIONINFOW RTL_OSVERSIONINFOW;
typedef RTL_OSVERSIONINFOW* PRTL_OSVERSIONINFOW;
// The same version; 0 (STATUS_SUCCESS), or STATUS_INVALID_PARAMETER for a wrong size.
LONG RtlGetVersion(PRTL_OSVERSIONINFOW info);
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeBit, BYTE condition);
// FALSE with ERROR_OLD_WIN_VERSION when the system does not meet the conditions.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask);

// The account name of the process's effective user. `size` is in and out in characters: TRUE
// with the length including the null; FALSE with ERROR_INSUFFICIENT_BUFFER and the needed size.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

// Locales: the system's and the user's are English (United States), 1033. Each thread has its
// own, the user's at first. SetThreadLocale takes a locale id below 0x10000 or one of the two
// defaults (which stand for their locale); 0 is ERROR_INVALID_PARAMETER.
typedef DWORD LCID;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);

namespace platform {

struct WindowsVersion {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
};

// The version reported in the current system root, kept in "<root>/windows-version" (one line
// "major.minor.build"), so a test and the processes it starts see, say, 6.1. A missing or
// unreadable file gives 10.0.19045.
WindowsVersion ReportedWindowsVersion();
bool SetReportedWindowsVersion(const WindowsVersion& version);

}  // namespace platform
