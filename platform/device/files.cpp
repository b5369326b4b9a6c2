/*
 * Opens devices by name and tracks overlapped operations in the OVERLAPPED record itself.
 * CreateFileW passes mailslot names on and offers other names to the registered openers in order
 * until one claims it. An operation runs from BeginOverlapped, which marks the record pending, to
 * CompleteOverlapped, which stores the result and wakes GetOverlappedResult. All records share one
 * mutex and condition variable, so each waiter rechecks its own record.
 */
#include "platform/device/files.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::device {

namespace {

// Completed records keep the error in Internal as 0xC0000000 | error (0 for success), the way
// the real record carries a status word rather than the Win32 code.
constexpr ULONG_PTR kErrorFlag = 0xC0000000u;

// A function-local static is built on first use, so openers can be registered during static
// initialization.
std::mutex& OpenersMutex() {
  static std::mutex m;
  return m;
}
std::vector<FileOpener>& Openers() {
  static std::vector<FileOpener> openers;
  return openers;
}

// Guards the transition of a record from pending to completed, for waiters of GetOverlappedResult.
std::mutex g_completionMutex;
std::condition_variable g_completed;

// Acquire pairs with the release store in CompleteOverlapped: whoever sees the completion also
// sees the byte count.
ULONG_PTR LoadInternal(OVERLAPPED* ov) {
  return std::atomic_ref<ULONG_PTR>(ov->Internal).load(std::memory_order_acquire);
}

}  // namespace

void RegisterFileOpener(FileOpener opener) {
  std::lock_guard lock(OpenersMutex());
  Openers().push_back(std::move(opener));
}

void BeginOverlapped(OVERLAPPED* overlapped) {
  overlapped->InternalHigh = 0;
  std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
  // Otherwise a signal left from an earlier operation would look like this one's completion.
  if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
}

void CompleteOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD transferred) {
  // Read first, because the owner may reuse or free the record once Internal shows completion.
  HANDLE event = overlapped->hEvent;
  {
    // Without the lock, a waiter could miss the wake-up between its check and its sleep.
    std::lock_guard lock(g_completionMutex);
    overlapped->InternalHigh = transferred;
    // Error 995 (0x3E3) is stored as 0xC00003E3.
    std::atomic_ref<ULONG_PTR>(overlapped->Internal)
        .store(error == 0 ? 0 : (kErrorFlag | error), std::memory_order_release);
  }
  g_completed.notify_all();
  if (event) SetEvent(event);
}

}  // namespace platform::device

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flags,
                   HANDLE templateFile) {
  (void)shareMode;
  (void)security;
  (void)templateFile;
  if (fileName == nullptr || *fileName == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string_view name(fileName);
  if (platform::IsMailslotName(name)) {
    return platform::OpenMailslotClient(name, desiredAccess, creationDisposition);
  }
  std::vector<platform::device::FileOpener> openers;
  {
    std::lock_guard lock(platform::device::OpenersMutex());
    // Copied so that openers run without the lock and may register others.
    openers = platform::device::Openers();
  }
  for (auto& open : openers) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (open(name, desiredAccess, flags, &handle)) {
      if (handle != INVALID_HANDLE_VALUE && creationDisposition != OPEN_EXISTING) {
        // Devices exist or not; they are never created.
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      return handle;
    }
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait) {
  (void)file;
  if (overlapped == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONG_PTR status = platform::device::LoadInternal(overlapped);
  if (status == STATUS_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    std::unique_lock lock(platform::device::g_completionMutex);
    platform::device::g_completed.wait(
        lock, [&] { return platform::device::LoadInternal(overlapped) != STATUS_PENDING; });
    status = platform::device::LoadInternal(overlapped);
  }
  // The count is reported for failed operations too.
  if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (status != 0) {
    // Removes the flag again: 0xC00003E3 gives 995.
    SetLastError(static_cast<DWORD>(status & ~platform::device::kErrorFlag));
    return FALSE;
  }
  return TRUE;
}
