#include "platform/winusb/winusb_control.h"

#include <algorithm>
#include <cstring>

#include "platform/winusb/device.h"

namespace {

constexpr UCHAR kDeviceToHost = 0x80;
constexpr UCHAR kGetDescriptor = 6;

BOOL Transfer(WINUSB_INTERFACE_HANDLE handle, const WINUSB_SETUP_PACKET& setup, PUCHAR buffer,
              ULONG bufferLength, ULONG* transferred) {
  *transferred = 0;
  auto opened = platform::winusb::InterfaceOf(handle);
  if (!opened) return FALSE;  // ERROR_INVALID_HANDLE is set
  const bool in = (setup.RequestType & kDeviceToHost) != 0;
  const ULONG length = std::min<ULONG>(setup.Length, bufferLength);
  if (length > 0 && buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::device::WireWriter w;
  w.U8(setup.RequestType).U8(setup.Request).U16(setup.Value).U16(setup.Index).U16(setup.Length);
  w.Bytes(in ? std::span<const uint8_t>() : std::span<const uint8_t>(buffer, length));
  const platform::device::Reply reply =
      opened->connection->Call(platform::device::Op::ControlTransfer, w.data());
  if (reply.status != 0) {
    SetLastError(reply.status);
    return FALSE;
  }
  if (!in) {
    *transferred = length;
    return TRUE;
  }
  platform::device::WireReader rd(reply.body);
  auto data = rd.Block();
  if (!rd.ok()) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const ULONG n = std::min<ULONG>(length, static_cast<ULONG>(data.size()));
  if (n > 0) std::memcpy(buffer, data.data(), n);
  *transferred = n;
  return TRUE;
}

}  // namespace

BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle,
                            WINUSB_SETUP_PACKET setupPacket, PUCHAR buffer, ULONG bufferLength,
                            PULONG lengthTransferred, LPOVERLAPPED overlapped) {
  ULONG transferred = 0;
  const BOOL ok = Transfer(interfaceHandle, setupPacket, buffer, bufferLength, &transferred);
  if (overlapped != nullptr) {
    const DWORD error = ok ? 0 : GetLastError();
    platform::device::BeginOverlapped(overlapped);
    platform::device::CompleteOverlapped(overlapped, error, transferred);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (lengthTransferred) *lengthTransferred = transferred;
  return ok;
}

BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR descriptorType,
                          UCHAR index, USHORT languageId, PUCHAR buffer, ULONG bufferLength,
                          PULONG lengthTransferred) {
  WINUSB_SETUP_PACKET setup{};
  setup.RequestType = kDeviceToHost;
  setup.Request = kGetDescriptor;
  setup.Value = static_cast<USHORT>((descriptorType << 8) | index);
  setup.Index = languageId;
  setup.Length = static_cast<USHORT>(std::min<ULONG>(bufferLength, 0xFFFF));
  ULONG transferred = 0;
  const BOOL ok = Transfer(interfaceHandle, setup, buffer, bufferLength, &transferred);
  if (lengthTransferred) *lengthTransferred = transferred;
  return ok;
}

BOOL WinUsb_GetAssociatedInterface(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR,
                                   PWINUSB_INTERFACE_HANDLE associatedHandle) {
  if (!platform::winusb::InterfaceOf(interfaceHandle)) return FALSE;
  if (associatedHandle) *associatedHandle = nullptr;
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL WinUsb_SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                       UCHAR settingNumber) {
  if (!platform::winusb::InterfaceOf(interfaceHandle)) return FALSE;
  if (settingNumber != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace platform::winusb {

bool InterfaceDescriptorFromConfiguration(WINUSB_INTERFACE_HANDLE handle,
                                          USB_INTERFACE_DESCRIPTOR* descriptor) {
  UCHAR buffer[256];
  ULONG got = 0;
  const DWORD saved = GetLastError();
  if (!WinUsb_GetDescriptor(handle, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer, sizeof(buffer),
                            &got)) {
    SetLastError(saved);
    return false;
  }
  for (ULONG at = 0; at + 2 <= got && buffer[at] != 0; at += buffer[at]) {
    if (buffer[at + 1] == USB_INTERFACE_DESCRIPTOR_TYPE && buffer[at] >= sizeof(*descriptor) &&
        at + sizeof(*descriptor) <= got) {
      std::memcpy(descriptor, buffer + at, sizeof(*descriptor));
      return true;
    }
  }
  return false;
}

}  // namespace platform::winusb
