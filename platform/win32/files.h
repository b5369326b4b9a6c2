// File search and mailslots.
//
// FindFirstFileW lists one folder (a Windows path, translated as paths.h says) with the
// wildcards '*' and '?' in the last part of the pattern, compared with case. A pattern that ends
// in ".dll" also matches the shared library "<stem>.so" and reports it as "<stem>.dll", the name
// LoadLibraryW takes for it (modules.h). "." and ".." are never reported.
//
// Mailslots are Unix datagram sockets, private to their user (0600), in the system root's
// ".mailslots" folder. The server makes one with CreateMailslotW and reads messages whole with
// ReadFile; a client opens "\\.\mailslot\NAME" with CreateFileW (GENERIC_WRITE, OPEN_EXISTING:
// ERROR_FILE_NOT_FOUND while no server holds the name) and sends one message per WriteFile.
#pragma once

#include <string_view>

#include "platform/win32/types.h"

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

// The attributes of a file or folder (a Windows path, translated as paths.h says): DIRECTORY for a
// folder, READONLY when the caller may not write it, NORMAL otherwise. INVALID_FILE_ATTRIBUTES
// with ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND (a missing folder on the way) or
// ERROR_ACCESS_DENIED.
DWORD GetFileAttributesW(LPCWSTR fileName);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when
// the folder is missing. Names longer than MAX_PATH - 1 units are skipped.
HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findData);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findData);
BOOL FindClose(HANDLE findFile);

constexpr DWORD MAILSLOT_WAIT_FOREVER = 0xFFFFFFFFu;
constexpr DWORD MAILSLOT_NO_MESSAGE = 0xFFFFFFFFu;

// "\\.\mailslot\NAME"; ERROR_ALREADY_EXISTS when a live server holds the name. `maxMessageSize`
// 0 means any size (up to 64 KiB). `readTimeout` bounds each ReadFile (0: return at once).
HANDLE CreateMailslotW(LPCWSTR name, DWORD maxMessageSize, DWORD readTimeout,
                       LPSECURITY_ATTRIBUTES security);
// The size of the next message (MAILSLOT_NO_MESSAGE when none) and the number waiting.
BOOL GetMailslotInfo(HANDLE mailslot, LPDWORD maxMessageSize, LPDWORD nextSize,
                     LPDWORD messageCount, LPDWORD readTimeout);
// On a mailslot server: one message, ERROR_INSUFFICIENT_BUFFER when it does not fit (it stays
// queued), ERROR_SEM_TIMEOUT when none came within the read time-out. No overlapped I/O.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
// On a mailslot client: one message; ERROR_FILE_NOT_FOUND once the server has gone.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);

namespace platform {

// True when `name` is a mailslot name ("\\.\mailslot\..."); CreateFileW hands those here.
bool IsMailslotName(std::u16string_view name);
// The client side of CreateFileW for a mailslot name.
HANDLE OpenMailslotClient(std::u16string_view name, DWORD access, DWORD creationDisposition);

}  // namespace platform
