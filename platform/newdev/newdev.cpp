/*
 * Turns two driver installation calls into requests to camsim. Each entry point clears the
 * caller's reboot flag, checks its arguments, packs its strings as UTF-8 and passes them to
 * CallCamsim, which opens a connection, makes one call and closes it. Failures travel through the
 * thread's last error: CallCamsim sets it before returning nothing, so the entry points only have
 * to return FALSE.
 */
#include "platform/newdev/newdev.h"

#include <fstream>
#include <optional>

#include "platform/device/client.h"
#include "platform/device/devnode_wire.h"
#include "platform/win32/paths.h"
#include "platform/win32/errors.h"
#include "platform/win32/strings.h"

namespace {
constexpr uint32_t kOpInstall = 4;

// One request to a camsim feature over a connection of its own; its reply, or nothing with the
// error set (no camsim: the file is not found, a refusal: its status).
std::optional<platform::device::Reply> CallCamsim(const char* feature, uint32_t op,
                                                  platform::device::WireWriter& request) {
  uint32_t error = 0;
  auto connection = platform::device::Connection::Open(&error);
  if (!connection) {
    // Whatever Open reported is replaced, so callers see one error for an unreachable camsim.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  platform::device::Reply reply = connection->CallFeature(feature, op, request.data());
  connection->Close();
  if (reply.status != 0) {
    SetLastError(reply.status);
    return std::nullopt;
  }
  return reply;
}
}  // namespace

BOOL DiInstallDriverW(HWND, LPCWSTR infPath, DWORD, PBOOL needReboot) {
  // Cleared before any check, so the caller's flag is defined on failure as well.
  if (needReboot) *needReboot = FALSE;
  if (infPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::device::WireWriter w;
  // Only the path is sent; the window and the flags have no effect on the request.
  w.Str(platform::Utf16ToUtf8(infPath));
  return CallCamsim("acpi", kOpInstall, w) ? TRUE : FALSE;
}

BOOL UpdateDriverForPlugAndPlayDevicesW(HWND, LPCWSTR hardwareId, LPCWSTR fullInfPath,
                                        DWORD installFlags, PBOOL rebootRequired) {
  if (rebootRequired) *rebootRequired = FALSE;
  if (hardwareId == nullptr || *hardwareId == 0 || fullInfPath == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Rejects any bit besides the force flag: 0x3 & ~0x1 leaves 0x2, so the call fails.
  if (installFlags & ~INSTALLFLAG_FORCE) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  // Opens the INF at its translated path just to see that it can be read. The request below
  // carries the path as the caller gave it.
  if (!std::ifstream(platform::TranslatePath(std::u16string_view(fullInfPath)))) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  platform::device::WireWriter w;
  w.Str(platform::Utf16ToUtf8(hardwareId)).Str(platform::Utf16ToUtf8(fullInfPath));
  const std::optional<platform::device::Reply> reply = CallCamsim(
      platform::device::devnode_wire::kService, platform::device::devnode_wire::kOpUpdateDriver, w);
  if (!reply) return FALSE;
  // On success the body starts with one byte, and nonzero means that a restart is needed. It is
  // read even when the caller passed no flag to fill.
  platform::device::WireReader r(reply->body);
  const bool reboot = r.U8() != 0;
  if (rebootRequired) *rebootRequired = reboot ? TRUE : FALSE;
  return TRUE;
}
