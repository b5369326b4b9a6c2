#include "platform/newdev/newdev.h"

#include "platform/device/client.h"
#include "platform/win32/errors.h"
#include "platform/win32/strings.h"

namespace {
constexpr uint32_t kOpInstall = 4;
}

BOOL DiInstallDriverW(HWND, LPCWSTR infPath, DWORD, PBOOL needReboot) {
  if (needReboot) *needReboot = FALSE;
  if (infPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint32_t error = 0;
  auto connection = platform::device::Connection::Open(&error);
  if (!connection) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  platform::device::WireWriter w;
  w.Str(platform::Utf16ToUtf8(infPath));
  const platform::device::Reply reply = connection->CallFeature("acpi", kOpInstall, w.data());
  connection->Close();
  if (reply.status != 0) {
    SetLastError(reply.status);
    return FALSE;
  }
  return TRUE;
}
