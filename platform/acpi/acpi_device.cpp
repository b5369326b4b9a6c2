/*
 * Makes a control device reachable by file name and carries its requests over a device connection.
 * At start-up an opener is registered that recognises the name and calls OpenControlDevice, which
 * connects, sends the open operation and wraps the connection in a handle. DeviceIoControl finds
 * the object behind a handle and passes the request on, here as one "acpi" feature call. Closing
 * the last handle sends the close operation and ends the connection.
 */
#include "platform/acpi/acpi_device.h"

#include <cstring>
#include <memory>

#include "platform/device/client.h"
#include "platform/win32/errors.h"

namespace platform::acpi {
namespace {

constexpr uint32_t kOpOpen = 1;
constexpr uint32_t kOpLine = 2;
constexpr uint32_t kOpClose = 3;
constexpr DWORD kIoctlPowerLine = 0xACDF600C;
constexpr DWORD kIoctlDfuLine = 0xACDF6004;

class ControlDevice : public IoControlObject {
 public:
  explicit ControlDevice(std::shared_ptr<device::Connection> connection)
      : connection_(std::move(connection)) {}

  // Accepts two codes, each with a 32-bit value as input; further input bytes are ignored. No
  // output is produced, so the returned count is zero on every path.
  BOOL IoControl(DWORD code, const void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
    if (returned) *returned = 0;
    if (code != kIoctlPowerLine && code != kIoctlDfuLine) {
      SetLastError(ERROR_INVALID_FUNCTION);
      return FALSE;
    }
    if (in == nullptr || inSize < sizeof(uint32_t)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    uint32_t value;
    // Copied because the caller's buffer need not be aligned for a 32-bit read.
    std::memcpy(&value, in, sizeof(value));
    device::WireWriter w;
    // The code travels with the value, as both lines share one operation.
    w.U32(code).U32(value);
    const device::Reply reply = connection_->CallFeature("acpi", kOpLine, w.data());
    if (reply.status != 0) {
      SetLastError(reply.status);
      return FALSE;
    }
    return TRUE;
  }

  // The close operation has to go out while the connection is still open.
  void OnLastHandleClosed() override {
    connection_->CallFeature("acpi", kOpClose, {});
    connection_->Close();
  }

 private:
  std::shared_ptr<device::Connection> connection_;
};

char16_t Lower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

bool IsControlDevicePath(std::u16string_view path) {
  const std::u16string_view want(kControlDeviceName);
  if (path.size() != want.size()) return false;
  for (size_t i = 0; i < want.size(); ++i) {
    if (Lower(path[i]) != Lower(want[i])) return false;
  }
  return true;
}

// Any failure to connect is reported as a missing file, as if the device were not installed.
HANDLE OpenControlDevice() {
  uint32_t error = 0;
  auto connection = device::Connection::Open(&error);
  if (!connection) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const device::Reply reply = connection->CallFeature("acpi", kOpOpen, {});
  if (reply.status != 0) {
    connection->Close();
    SetLastError(reply.status == device::wire_error::kFileNotFound ? ERROR_FILE_NOT_FOUND
                                                                   : reply.status);
    return INVALID_HANDLE_VALUE;
  }
  return RegisterHandle(std::make_shared<ControlDevice>(std::move(connection)));
}

namespace {
// Exists only for its initialiser, which registers the opener. A matching name is claimed even
// when opening fails; the handle is then INVALID_HANDLE_VALUE.
const bool registered = [] {
  device::RegisterFileOpener([](std::u16string_view name, DWORD, DWORD, HANDLE* handle) {
    if (!IsControlDevicePath(name)) return false;
    *handle = OpenControlDevice();
    return true;
  });
  return true;
}();
}  // namespace

}  // namespace platform::acpi

// The OVERLAPPED argument is ignored.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED) {
  auto target = platform::LookupHandleAs<platform::IoControlObject>(device);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return target->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                           bytesReturned);
}
