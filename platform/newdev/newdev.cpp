#include "platform/newdev/newdev.h"

#include <fstream>

#include "platform/device/client.h"
#include "platform/device/devnode_wire.h"
#include "platform/win32/paths.h"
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

BOOL UpdateDriverForPlugAndPlayDevicesW(HWND, LPCWSTR hardwareId, LPCWSTR fullInfPath,
                                        DWORD installFlags, PBOOL rebootRequired) {
  if (rebootRequired) *rebootRequired = FALSE;
  if (hardwareId == nullptr || *hardwareId == 0 || fullInfPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (installFlags & ~INSTALLFLAG_FORCE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (!std::ifstream(platform::TranslatePath(std::u16string_view(fullInfPath)))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  uint32_t error = 0;
  auto connection = platform::device::Connection::Open(&error);
  if (!connection) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  platform::device::WireWriter w;
  w.Str(platform::Utf16ToUtf8(hardwareId)).Str(platform::Utf16ToUtf8(fullInfPath));
  const platform::device::Reply reply =
      connection->CallFeature(platform::device::devnode_wire::kService,
                              platform::device::devnode_wire::kOpUpdateDriver, w.data());
  connection->Close();
  if (reply.status != 0) {
    SetLastError(reply.status);
    return FALSE;
  }
  platform::device::WireReader r(reply.body);
  const bool reboot = r.U8() != 0;
  if (rebootRequired) *rebootRequired = reboot ? TRUE : FALSE;
  return TRUE;
}
