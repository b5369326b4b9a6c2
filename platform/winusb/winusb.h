// WinUSB stand-in: bulk pipes of a device interface that camsim serves.
//
// Open the interface with CreateFileW (its device path, FILE_FLAG_OVERLAPPED), then
// WinUsb_Initialize on that handle. Transfers with an OVERLAPPED record always go pending
// (FALSE, ERROR_IO_PENDING) and complete through the record (GetOverlappedResult, its event);
// without one they block until done. A pipe's PIPE_TRANSFER_TIMEOUT policy (milliseconds of the
// platform clock, 0: none) ends a transfer with ERROR_SEM_TIMEOUT. WinUsb_AbortPipe ends the
// pipe's pending transfers with ERROR_OPERATION_ABORTED before it returns, so their records may
// be freed afterwards. A removed device fails transfers with ERROR_DEVICE_NOT_CONNECTED.
//
// Default-pipe requests (WinUsb_ControlTransfer, WinUsb_GetDescriptor) travel as a
// ControlTransfer request on the same connection to camsim's control handler.
#pragma once

#include "platform/device/files.h"
#include "platform/win32/windows.h"

typedef UCHAR* PUCHAR;
typedef PVOID WINUSB_INTERFACE_HANDLE;
typedef WINUSB_INTERFACE_HANDLE* PWINUSB_INTERFACE_HANDLE;

enum USBD_PIPE_TYPE {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  UCHAR bAlternateSetting;
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
typedef USB_INTERFACE_DESCRIPTOR* PUSB_INTERFACE_DESCRIPTOR;
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);

struct WINUSB_PIPE_INFORMATION {
  USBD_PIPE_TYPE PipeType;
  UCHAR PipeId;
  USHORT MaximumPacketSize;
  UCHAR Interval;
};
typedef WINUSB_PIPE_INFORMATION* PWINUSB_PIPE_INFORMATION;
static_assert(sizeof(WINUSB_PIPE_INFORMATION) == 12);

// Pipe policies.
constexpr ULONG SHORT_PACKET_TERMINATE = 0x01;
constexpr ULONG AUTO_CLEAR_STALL = 0x02;
constexpr ULONG PIPE_TRANSFER_TIMEOUT = 0x03;
constexpr ULONG IGNORE_SHORT_PACKETS = 0x04;
constexpr ULONG ALLOW_PARTIAL_READS = 0x05;
constexpr ULONG AUTO_FLUSH = 0x06;
constexpr ULONG RAW_IO = 0x07;
constexpr ULONG RESET_PIPE_ON_RESUME = 0x09;

#define USB_ENDPOINT_DIRECTION_IN(id) (((id)&0x80) != 0)
#define USB_ENDPOINT_DIRECTION_OUT(id) (((id)&0x80) == 0)

BOOL WinUsb_Initialize(HANDLE deviceHandle, PWINUSB_INTERFACE_HANDLE interfaceHandle);
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE interfaceHandle);
BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR alternateSetting,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor);
BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR alternateSetting,
                      UCHAR pipeIndex, PWINUSB_PIPE_INFORMATION pipeInformation);
BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, ULONG policyType,
                          ULONG valueLength, PVOID value);
BOOL WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId);
BOOL WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId);
BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                      ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped);
BOOL WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE interfaceHandle, UCHAR pipeId, PUCHAR buffer,
                     ULONG bufferLength, PULONG lengthTransferred, LPOVERLAPPED overlapped);
