// The system root and path translation. Fixed Windows paths of the system ("C:\...") live under
// the system root directory (environment TESSAVIEW_ROOT); backslashes become slashes.
#pragma once

#include <string>
#include <vector>
#include <string_view>

#include "platform/win32/types.h"

DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer);
BOOL SetCurrentDirectoryW(LPCWSTR path);
// The last folder only; ERROR_ALREADY_EXISTS when it is there, ERROR_PATH_NOT_FOUND when its
// parent is not.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes);
// Shell form: every missing folder of a full path ("C:\..." or a Linux absolute path). Returns
// ERROR_SUCCESS, ERROR_ALREADY_EXISTS, ERROR_BAD_PATHNAME (not a full path) or another error.
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const SECURITY_ATTRIBUTES* attributes);
// The temporary-files folder: "C:\Windows\Temp\" (with its trailing separator), a folder inside
// the system root, made (mode 0700) when missing. Returns the length without the null; when the
// buffer is too small, the needed size with the null and nothing written.
DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer);

namespace platform {

// The system root when TESSAVIEW_ROOT is unset: a folder only root can make (its parent is
// root's), so that no other user can make it first and keep it; the installer makes it for the
// camera group. The installed services use the same.
constexpr const char* kDefaultSystemRoot = "/var/lib/tessaview";

// TESSAVIEW_ROOT, read at each call (tests set it before they start); kDefaultSystemRoot when
// unset. No trailing slash.
std::string SystemRoot();
// "C:\Dir\f.txt" -> "<root>/C/Dir/f.txt" (drive letter upper case; "." and ".." resolved, never
// above the drive's folder); "\\?\C:\x" likewise;
// ".\name" and other relative paths stay relative; Linux absolute paths pass unchanged.
std::string TranslatePath(std::u16string_view windowsPath);
std::string TranslatePath(std::string_view windowsPath);
// A registered command line (a service's ImagePath, a class's LocalServer32) as the words to
// run: a quoted program or the text up to the first blank, its path translated, then the
// arguments split at blanks. False for an empty program or an unclosed quote.
bool SplitCommandLine(std::u16string_view line, std::vector<std::string>& command);
// Short tag of the system root (8 hex digits) that begins the name of its named-object folder.
std::string SystemRootTag();
// The folder in shared memory that holds the named objects (mutexes, events, sections) of the
// current system root: "/dev/shm/ts<tag>-<random>", mode 03770, of the camera group, its name
// recorded in "<root>/.named-objects.lock". Empty while the root has none.
std::string NamedObjectFolder();
// Removes every named object of the current system root and its folder; for test teardown.
void RemoveAllNamedObjects();

}  // namespace platform
