// Stand-in of the ACPI DFU control device "\\.\Kolva.DFU.ACPI" and of DeviceIoControl. The
// device's two I/O controls (power line 0xACDF600C, DFU line 0xACDF6004; one 32-bit input, 1 on,
// 2 off) reach camsim's "acpi" feature, which drives the built-in camera's lines.
#pragma once

#include <string_view>

#include "platform/device/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/types.h"

// Sends an I/O control to a device handle. FALSE with ERROR_INVALID_HANDLE for a handle that is no
// device, ERROR_INVALID_FUNCTION for a code the device does not know.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

namespace platform {

// A handle kind that answers DeviceIoControl.
class IoControlObject : public KernelObject {
 public:
  virtual BOOL IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                         DWORD* returned) = 0;
};

namespace acpi {
inline constexpr char16_t kControlDeviceName[] = u"\\\\.\\Kolva.DFU.ACPI";

// True for the control device's path (compared without regard to letter case, as Windows does).
bool IsControlDevicePath(std::u16string_view path);
// Opens the control device: a handle, or INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND when
// camsim reports no control device (driver not installed, no such platform, camsim not running).
// CreateFileW on the device's path comes here.
HANDLE OpenControlDevice();
}  // namespace acpi

}  // namespace platform
