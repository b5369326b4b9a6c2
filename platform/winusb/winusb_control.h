// WinUSB stand-in, default pipe: control transfers and descriptor requests of an opened device,
// answered by camsim's control handler (the DFU-mode camera), and the interface calls the DFU
// transport makes. A camera in DFU mode is one device with a single interface.
#pragma once

#include "platform/winusb/winusb.h"

#pragma pack(push, 1)
struct WINUSB_SETUP_PACKET {
  UCHAR RequestType;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Length;
};
#pragma pack(pop)
typedef WINUSB_SETUP_PACKET* PWINUSB_SETUP_PACKET;
static_assert(sizeof(WINUSB_SETUP_PACKET) == 8);

constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;

// Synchronous without an OVERLAPPED record; with one it completes through the record (FALSE,
// ERROR_IO_PENDING). A stalled request fails with ERROR_GEN_FAILURE.
BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE interfaceHandle,
                            WINUSB_SETUP_PACKET setupPacket, PUCHAR buffer, ULONG bufferLength,
                            PULONG lengthTransferred, LPOVERLAPPED overlapped);
BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR descriptorType,
                          UCHAR index, USHORT languageId, PUCHAR buffer, ULONG bufferLength,
                          PULONG lengthTransferred);
// The simulated devices have no associated interfaces: FALSE with ERROR_NO_MORE_ITEMS.
BOOL WinUsb_GetAssociatedInterface(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR associatedIndex,
                                   PWINUSB_INTERFACE_HANDLE associatedHandle);
// Alternate setting 0 is the only one.
BOOL WinUsb_SetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE interfaceHandle,
                                       UCHAR settingNumber);

namespace platform::winusb {
// The first interface descriptor of the device's configuration, read over the default pipe;
// false when the device does not answer descriptor requests.
bool InterfaceDescriptorFromConfiguration(WINUSB_INTERFACE_HANDLE handle,
                                          USB_INTERFACE_DESCRIPTOR* descriptor);
}  // namespace platform::winusb
