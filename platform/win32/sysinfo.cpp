// Local memory, system error texts, Windows version.
#include "platform/win32/sysinfo.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"

namespace {

// Serves a set of Windows system calls from POSIX facilities: heap memory, error message texts, an
// environment variable, the command line, the reported version, the user name and locales. A
// message goes from the text table through a lookup to one shared routine that fills the caller's
// buffer or allocates a new one. Version queries and condition checks read the same small file in
// the system root afresh on each call, so a version written there shows in the next query.
// Condition masks are built and decoded with the same layout of three bits per type. Failures are
// mostly reported through the last error.
constexpr DWORD kPlatformWinNt = 2;

struct ErrorText {
  DWORD code;
  const char* text;
};

// The codes the system reports; the texts say what each means.
constexpr ErrorText kTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The file or object was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory is available for this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The file name, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_MORE_DATA, "More data is available."},
    {WAIT_TIMEOUT, "The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_OPERATION_ABORTED, "The I/O operation has been aborted."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_CANCELLED, "The operation was canceled by the user."},
    {ERROR_INVALID_THREAD_ID, "The thread identifier is invalid."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_DEVICE_REMOVED, "The device has been removed."},
    {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND,
     "The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND,
     "The specified resource name cannot be found in the image file."},
    {static_cast<DWORD>(E_NOTIMPL), "Not implemented"},
    {static_cast<DWORD>(E_NOINTERFACE), "No such interface supported"},
    {static_cast<DWORD>(E_POINTER), "Invalid pointer"},
    {static_cast<DWORD>(E_ABORT), "Operation aborted"},
    {static_cast<DWORD>(E_FAIL), "Unspecified error"},
    {static_cast<DWORD>(E_UNEXPECTED), "Catastrophic failure"},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE), "Cannot change thread mode after it is set."},
};

// Searches the table linearly and returns null for an unknown code. For example, 0x80070005 is
// reduced to 5 and finds the text of ERROR_ACCESS_DENIED, while E_FAIL (0x80004005) has another
// facility and is looked up whole.
const char* TextOf(DWORD id) {
  // An HRESULT of FACILITY_WIN32 has the text of its code.
  if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFF;
  for (const ErrorText& t : kTexts) {
    if (t.code == id) return t.text;
  }
  return nullptr;
}

bool Compare(DWORD actual, DWORD wanted, BYTE condition) {
  switch (condition) {
    case VER_EQUAL:
      return actual == wanted;
    case VER_GREATER:
      return actual > wanted;
    case VER_GREATER_EQUAL:
      return actual >= wanted;
    case VER_LESS:
      return actual < wanted;
    case VER_LESS_EQUAL:
      return actual <= wanted;
    // Condition 0, which ConditionOf yields for a type that was given no condition, is met by
    // every value.
    default:
      return true;
  }
}

// Finds the lowest set bit of typeBit and reads the three mask bits that belong to it, the inverse
// of VerSetConditionMask. VER_BUILDNUMBER (4) has index 2, so its condition sits in bits 6 to 8.
// The shift and the index limit of 8 must stay the same in both functions.
BYTE ConditionOf(ULONGLONG mask, DWORD typeBit) {
  int index = 0;
  while (index < 8 && !(typeBit & (1u << index))) ++index;
  return static_cast<BYTE>((mask >> (index * 3)) & 7);
}

// Message text for FormatMessage, or null with the last error set.
const char* SystemText(DWORD flags, LPCVOID source, DWORD messageId) {
  // A string source takes precedence over the system table. The pointer is the caller's own, so it
  // is only borrowed until FormatMessageA copies it.
  if (flags & FORMAT_MESSAGE_FROM_STRING) return static_cast<const char*>(source);
  const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? TextOf(messageId) : nullptr;
  if (!text) SetLastError(ERROR_MR_MID_NOT_FOUND);
  return text;
}

// Last step of both FormatMessage variants, for narrow and wide text alike. The result counts
// characters without the null, so 0 means failure. "Access is denied." with its line end has 19
// characters: it needs a size of at least 20 and returns 19.
template <class Char, class String>
DWORD Deliver(DWORD flags, const String& text, Char* buffer, DWORD size) {
  // In this mode buffer is really the address of the caller's pointer, hence the cast below, and
  // size is not looked at. The caller owns the new string and releases it with LocalFree.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    auto* out = static_cast<Char*>(LocalAlloc(LPTR, (text.size() + 1) * sizeof(Char)));
    if (!out) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Char));
    *reinterpret_cast<Char**>(buffer) = out;
    return static_cast<DWORD>(text.size());
  }
  if (!buffer || size < text.size() + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  return static_cast<DWORD>(text.size());
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // A request for zero bytes allocates one, because malloc(0) and calloc(1, 0) may return null,
  // which callers would take for lack of memory.
  void* p =
      (flags & LMEM_ZEROINIT) ? std::calloc(1, bytes ? bytes : 1) : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  const char* text = SystemText(flags, source, messageId);
  if (!text) return 0;
  std::string line = text;
  if (flags & FORMAT_MESSAGE_FROM_SYSTEM) line += "\r\n";
  return Deliver(flags, line, buffer, size);
}

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD, LPWSTR buffer, DWORD size,
                     va_list*) {
  std::u16string line;
  // Handled here and not in SystemText, which would read the UTF-16 source as narrow text.
  if (flags & FORMAT_MESSAGE_FROM_STRING) {
    if (!source) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    line = static_cast<const char16_t*>(source);
  } else {
    const char* text = SystemText(flags, source, messageId);
    if (!text) return 0;
    line = platform::Utf8ToUtf16(text) + u"\r\n";
  }
  return Deliver(flags, line, buffer, size);
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name != nullptr ? std::getenv(name) : nullptr;
  if (value == nullptr) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  const size_t length = std::strlen(value);
  // The comparison leaves room for the null. A value of length 3 with size 3 returns 4 and writes
  // nothing; with size 4 it is copied and 3 is returned. A result larger than the passed size
  // therefore means a retry is needed.
  if (buffer == nullptr || size <= length) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}

LPWSTR GetCommandLineW() {
  // Built once, on the first call, and deliberately kept on the heap without being freed, so the
  // returned pointer stays valid until the process ends, even during static destruction.
  static std::u16string* line = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Read to the end through iterators because files in /proc report no usable size. The
    // arguments arrive separated by null bytes.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string out;
    size_t start = 0;
    while (start < raw.size()) {
      size_t end = raw.find('\0', start);
      if (end == std::string::npos) end = raw.size();
      const std::string arg = raw.substr(start, end - start);
      if (!out.empty()) out += ' ';
      // An empty argument is quoted too, otherwise it would vanish from the line. The arguments a,
      // b c and d"e become a "b c" "d\"e".
      if (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos) {
        out += '"';
        for (char c : arg) {
          if (c == '"') out += '\\';
          out += c;
        }
        out += '"';
      } else {
        out += arg;
      }
      start = end + 1;
    }
    return new std::u16string(platform::Utf8ToUtf16(out));
  }();
  return line->data();
}

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  // Either structure size is accepted because both structures begin with the same fields, and only
  // those are written below.
  if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const platform::WindowsVersion version = platform::ReportedWindowsVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = kPlatformWinNt;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

LONG RtlGetVersion(PRTL_OSVERSIONINFOW info) {
  constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000Du);
  return GetVersionExW(info) ? 0 : kStatusInvalidParameter;
}

namespace platform {

namespace {
// The path is put together on each call, so it follows the root that SystemRoot() gives at that
// moment.
std::string VersionFile() { return SystemRoot() + "/windows-version"; }
}  // namespace

// All or nothing: the defaults of WindowsVersion are replaced only when all three numbers and both
// dots were read and are in range. "6.1.7601" gives 6, 1 and 7601, while "6.1" gives the default
// version.
WindowsVersion ReportedWindowsVersion() {
  WindowsVersion version;
  std::ifstream in(VersionFile());
  unsigned long major = 0, minor = 0, build = 0;
  char dot1 = 0, dot2 = 0;
  // Major and minor must fit in 16 bits because VerifyVersionInfoW packs them into one DWORD.
  if (in >> major >> dot1 >> minor >> dot2 >> build && dot1 == '.' && dot2 == '.' &&
      major <= 0xFFFF && minor <= 0xFFFF && build <= 0xFFFFFFFFul) {
    version.major = static_cast<DWORD>(major);
    version.minor = static_cast<DWORD>(minor);
    version.build = static_cast<DWORD>(build);
  }
  return version;
}

bool SetReportedWindowsVersion(const WindowsVersion& version) {
  std::ofstream out(VersionFile(), std::ios::trunc);
  out << version.major << '.' << version.minor << '.' << version.build << '\n';
  // Flushing before the check brings out write errors that buffering would hide until the
  // destructor. A file that could not be opened also gives false here.
  return static_cast<bool>(out.flush());
}

}  // namespace platform

// Stores the condition in the three bits of each type bit set in typeBit, clearing the old value
// first so that a second call for the same type replaces it. VER_MAJORVERSION (2) has index 1, so
// VER_GREATER_EQUAL (3) is stored as 3 << 3 = 24.
ULONGLONG VerSetConditionMask(ULONGLONG mask, DWORD typeBit, BYTE condition) {
  for (int index = 0; index < 8; ++index) {
    if (typeBit & (1u << index)) {
      mask &= ~(7ull << (index * 3));
      mask |= static_cast<ULONGLONG>(condition & 7) << (index * 3);
    }
  }
  return mask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD typeMask, DWORDLONG conditionMask) {
  if (!info || typeMask == 0 || conditionMask == 0) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  const platform::WindowsVersion version = platform::ReportedWindowsVersion();
  const DWORD kMajor = version.major;
  const DWORD kMinor = version.minor;
  const DWORD kBuild = version.build;
  // Major and minor compare as one version number (lexicographically), as on Windows.
  if (typeMask & (VER_MAJORVERSION | VER_MINORVERSION)) {
    const bool withMinor = (typeMask & VER_MINORVERSION) != 0;
    // When both parts are asked for, the condition of the major version decides for the pair and
    // that of the minor is not consulted.
    const BYTE condition = ConditionOf(
        conditionMask, (typeMask & VER_MAJORVERSION) ? VER_MAJORVERSION : VER_MINORVERSION);
    // With the major in the high half, version 10.0 becomes 0x000A0000 and a wanted 6.1 becomes
    // 0x00060001, so "at least 6.1" holds although minor 0 is below 1.
    const DWORD actual = (kMajor << 16) | (withMinor ? kMinor : 0);
    const DWORD wanted = (info->dwMajorVersion << 16) | (withMinor ? info->dwMinorVersion : 0);
    if (!Compare(actual, wanted, condition)) {
      SetLastError(ERROR_OLD_WIN_VERSION);
      return FALSE;
    }
  }
  if ((typeMask & VER_BUILDNUMBER) &&
      !Compare(kBuild, info->dwBuildNumber, ConditionOf(conditionMask, VER_BUILDNUMBER))) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  if ((typeMask & VER_PLATFORMID) &&
      !Compare(kPlatformWinNt, info->dwPlatformId, ConditionOf(conditionMask, VER_PLATFORMID))) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}

BOOL GetUserNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  passwd entry{};
  passwd* found = nullptr;
  // Holds the strings that entry points to, so the name is copied out while this array is still
  // alive.
  char text[4096];
  // A user without an entry is not an error for getpwuid_r: it returns 0 and leaves found null, so
  // both are checked.
  if (getpwuid_r(geteuid(), &entry, text, sizeof(text), &found) == 0 && found) {
    name = found->pw_name;
  } else {
    name = std::to_string(geteuid());  // an account without a name entry keeps its number
  }
  const std::u16string wide = platform::Utf8ToUtf16(name);
  // Counted in UTF-16 units after the conversion, with the null: "root" needs 5.
  const DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(wide.begin(), wide.end(), buffer);
  buffer[wide.size()] = 0;
  *size = needed;
  return TRUE;
}

namespace {
constexpr LCID kEnglishUnitedStates = 1033;
thread_local LCID t_threadLocale = kEnglishUnitedStates;
}  // namespace

LCID GetSystemDefaultLCID() { return kEnglishUnitedStates; }
LCID GetUserDefaultLCID() { return kEnglishUnitedStates; }
LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  // The two placeholders are replaced before the range check, since both lie below 0x10000 and
  // would otherwise be stored as they are. GetThreadLocale then returns 1033 for them.
  if (locale == LOCALE_SYSTEM_DEFAULT) locale = GetSystemDefaultLCID();
  if (locale == LOCALE_USER_DEFAULT) locale = GetUserDefaultLCID();
  // A rejected id leaves the thread's current locale unchanged.
  if (locale == 0 || locale > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_threadLocale = locale;
  return TRUE;
}
