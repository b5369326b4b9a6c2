#include "hwlib/base/named_mutex_helper.h"

#include <cstring>
#include <string>

#include "hwlib/base/generation_log.h"
#include "platform/win32/security.h"
#include "platform/win32/windows.h"

using Zanto::TZANTO_STATUS;

namespace {

constexpr int kCreateOpenAttempts = 5;
// Everyone and anonymous logons get all access; medium integrity, no write up.
constexpr const char16_t* kMutexSecurity = u"D:(A;;GA;;;WD)(A;;GA;;;AN)S:(ML;;NW;;;ME)";
constexpr size_t kMaxDeviceIdChars = 255;

// "Global\ZANTO_DLL_WINUSB_MUTEX<id>", the id widened with the ANSI code page.
std::u16string MutexName(const char* deviceId) {
  const size_t length = strnlen(deviceId, kMaxDeviceIdChars);
  std::u16string wideId;
  if (length > 0) {
    const int needed =
        MultiByteToWideChar(CP_ACP, 0, deviceId, static_cast<int>(length), nullptr, 0);
    wideId.resize(needed > 0 ? needed : 0);
    if (needed > 0) {
      MultiByteToWideChar(CP_ACP, 0, deviceId, static_cast<int>(length), wideId.data(), needed);
    }
  }
  return u"Global\\ZANTO_DLL_WINUSB_MUTEX" + wideId;
}

void LogUpdateFailure() { ZLOG_WARN("Returning with status " << Zanto::zantoFailure); }

}  // namespace

NamedMutexHelper::NamedMutexHelper() = default;

NamedMutexHelper& NamedMutexHelper::operator=(const NamedMutexHelper& other) = default;

NamedMutexHelper::CreateOpenMutexStatus NamedMutexHelper::CreateNamedMutex(const char* deviceId) {
  const std::u16string name = MutexName(deviceId);
  // Open to every account on the machine, so the service and each user's processes share it (on
  // this system: shared by the camera group).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    handle = nullptr;
    ZLOG_ERROR("CreateMutex error: " << GetLastError());
    return CreateOpenFailed;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  SetLastError(ERROR_SUCCESS);
  handle = CreateMutexW(&attributes, FALSE, name.c_str());
  const DWORD error = GetLastError();
  LocalFree(descriptor);
  if (handle) return error == ERROR_ALREADY_EXISTS ? CreateFoundExisting : CreateOpenSucceeded;
  ZLOG_ERROR("CreateMutex error: " << error);
  return CreateOpenFailed;
}

NamedMutexHelper::CreateOpenMutexStatus NamedMutexHelper::OpenNamedMutex(const char* deviceId) {
  const std::u16string name = MutexName(deviceId);
  handle = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  if (handle) return CreateOpenSucceeded;
  ZLOG_ERROR("OpenMutex error: " << GetLastError());
  return CreateOpenFailed;
}

TZANTO_STATUS NamedMutexHelper::UpdateId(const char* deviceId) {
  void* const previous = handle;
  // Gives up the binding held before the call; a failed close fails the call but keeps the new one.
  auto closePrevious = [&]() -> TZANTO_STATUS {
    if (previous && previous != handle && !CloseHandle(previous)) {
      LogUpdateFailure();
      return Zanto::zantoFailure;
    }
    return Zanto::zantoSuccess;
  };
  auto giveUp = [&]() {
    handle = nullptr;
    if (previous) CloseHandle(previous);
    LogUpdateFailure();
    return Zanto::zantoFailure;
  };

  if (!deviceId) return giveUp();
  for (int attempt = 0; attempt < kCreateOpenAttempts; ++attempt) {
    switch (CreateNamedMutex(deviceId)) {
      case CreateOpenSucceeded:
        return closePrevious();
      case CreateOpenFailed:
        return giveUp();
      case CreateFoundExisting:
        CloseHandle(handle);
        handle = nullptr;
        if (OpenNamedMutex(deviceId) == CreateOpenSucceeded) return closePrevious();
        break;
    }
  }
  return giveUp();
}

TZANTO_STATUS NamedMutexHelper::Aquire(int timeoutMs) {
  const DWORD result = WaitForSingleObject(handle, static_cast<DWORD>(timeoutMs));
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return Zanto::zantoSuccess;
  // A time-out, and equally a wait that could not be made at all: the exchange must not run
  // without the lock.
  ZLOG_ERROR("didn't succeed to lock winUsb named Mutex");
  ZLOG_DEBUG("Returning with status " << Zanto::zantoCannotGetWinUsbMutex);
  return Zanto::zantoCannotGetWinUsbMutex;
}

void NamedMutexHelper::Release() { ReleaseMutex(handle); }

void NamedMutexHelper::Close() {
  if (handle) {
    CloseHandle(handle);
    handle = nullptr;
  }
}
