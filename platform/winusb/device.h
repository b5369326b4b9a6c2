// Inside of the WinUSB stand-in, for the files of the family (default-pipe requests live in a
// file of their own): the opened device behind a WINUSB_INTERFACE_HANDLE.
#pragma once

#include "platform/device/client.h"
#include "platform/winusb/winusb.h"

#include <memory>
#include <vector>

namespace platform::winusb {

// What CreateFileW opened: one connection to camsim carrying one interface.
struct OpenedInterface {
  std::shared_ptr<platform::device::Connection> connection;
  int32_t interfaceNumber = -1;
  std::vector<platform::device::EndpointRecord> endpoints;
};

// The opened interface behind a handle of WinUsb_Initialize; null (and ERROR_INVALID_HANDLE set)
// for a handle that is not one.
std::shared_ptr<const OpenedInterface> InterfaceOf(WINUSB_INTERFACE_HANDLE handle);

}  // namespace platform::winusb
