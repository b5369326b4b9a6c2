// Opening devices by name, and overlapped I/O completion.
//
// CreateFileW here opens device interfaces that camsim serves (paths "\\?\usb#..."). Other
// families that open devices by name (the ACPI control device, say) register an opener; a name no
// opener claims fails with ERROR_FILE_NOT_FOUND. Mailslot names go to the mailslots of
// win32/files.h. GetOverlappedResult works on every OVERLAPPED
// record that a stand-in completes with CompleteOverlapped.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/windows.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flags,
                   HANDLE templateFile);

// TRUE with the byte count once the operation ended well; FALSE with its error; FALSE with
// ERROR_IO_INCOMPLETE while it runs and `wait` is FALSE. With `wait` TRUE it blocks until the
// operation ends (the file handle is not looked at).
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);

constexpr ULONG_PTR STATUS_PENDING = 0x103;
#define HasOverlappedIoCompleted(ov) ((ov)->Internal != STATUS_PENDING)

namespace platform::device {

// An opener claims a name by returning true; it then returns the handle (or INVALID_HANDLE_VALUE
// with the last error set) in *handle.
using FileOpener =
    std::function<bool(std::u16string_view name, DWORD access, DWORD flags, HANDLE* handle)>;
void RegisterFileOpener(FileOpener opener);

// For stand-ins doing overlapped I/O: mark the record pending (and reset its event) when the
// operation starts; complete it once (error 0 for success), which signals its event and wakes
// GetOverlappedResult waiters.
void BeginOverlapped(OVERLAPPED* overlapped);
void CompleteOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD transferred);

}  // namespace platform::device
