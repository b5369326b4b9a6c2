// The USB DFU transport over a device whose every answer comes from the input: the configuration
// descriptor walk for the DFU interface (with associated interfaces), the functional descriptor,
// DFU_GETSTATUS and the upload status record, and a download polling the status. The device
// stand-in's entry points are replaced by this file's (the executable's definitions come first);
// the transport itself is the library's.
//
// Input: per device request one byte (odd: the request fails) and a length-prefixed answer; the
// operations and their arguments are taken from the input between them.
#include <cstring>
#include <memory>
#include <set>

#include "hwlib/hal/utility/usb_dfu.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

tsfuzz::FuzzInput* g_input = nullptr;
std::set<WINUSB_INTERFACE_HANDLE> g_associated;  // handed out and not freed yet
int g_nextHandle = 1;
WINUSB_INTERFACE_HANDLE const kFirst = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x1000);

// One answer of the device into at most `capacity` bytes; false when the request fails.
bool Answer(PUCHAR buffer, ULONG capacity, ULONG* transferred) {
  if (transferred) *transferred = 0;
  if (g_input->U8() & 1) {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
  }
  const auto bytes = g_input->Block(capacity);
  if (buffer && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  if (transferred) *transferred = static_cast<ULONG>(bytes.size());
  return true;
}

bool Known(WINUSB_INTERFACE_HANDLE handle) {
  return handle == kFirst || g_associated.count(handle) != 0;
}

int g_progressCalls = 0;
void Progress(int sent, int total) {
  TS_FUZZ_CHECK(sent >= 0 && sent < total);
  ++g_progressCalls;
}

}  // namespace

BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE handle, UCHAR, UCHAR, USHORT, PUCHAR buffer,
                          ULONG bufferLength, PULONG lengthTransferred) {
  TS_FUZZ_CHECK(Known(handle));
  return Answer(buffer, bufferLength, lengthTransferred);
}

BOOL WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE handle, WINUSB_SETUP_PACKET setup,
                            PUCHAR buffer, ULONG bufferLength, PULONG lengthTransferred,
                            LPOVERLAPPED) {
  TS_FUZZ_CHECK(Known(handle));
  TS_FUZZ_CHECK(setup.Length == bufferLength);
  if (setup.RequestType & 0x80) return Answer(buffer, bufferLength, lengthTransferred);
  if (g_input->U8() & 1) return FALSE;
  if (lengthTransferred) *lengthTransferred = bufferLength;
  return TRUE;
}

BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE handle, UCHAR,
                                   PUSB_INTERFACE_DESCRIPTOR descriptor) {
  TS_FUZZ_CHECK(Known(handle));
  if (g_input->U8() & 1) return FALSE;
  const auto bytes = g_input->Bytes(sizeof(*descriptor));
  std::memset(descriptor, 0, sizeof(*descriptor));
  std::memcpy(descriptor, bytes.data(), bytes.size());
  return TRUE;
}

BOOL WinUsb_GetAssociatedInterface(WINUSB_INTERFACE_HANDLE handle, UCHAR,
                                   PWINUSB_INTERFACE_HANDLE associated) {
  TS_FUZZ_CHECK(handle == kFirst);
  if (g_input->U8() & 1) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  *associated = reinterpret_cast<WINUSB_INTERFACE_HANDLE>(0x2000 + g_nextHandle++);
  g_associated.insert(*associated);
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE handle) {
  // The device's first interface belongs to the device, never to the walk.
  TS_FUZZ_CHECK(handle != kFirst);
  TS_FUZZ_CHECK(g_associated.erase(handle) == 1);
  return TRUE;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tsfuzz::Environment(), true);
  (void)ready;
  static hwutil_test::JumpClock clock;  // the status polls' sleeps pass at once
  hwutil_test::ClockScope clockScope(clock);
  tsfuzz::FuzzInput input(data, size);
  g_input = &input;
  g_associated.clear();
  usb_dfu::progressCallback = &Progress;

  DfuInterface dfu;
  const bool found = GetDeviceDFUInterface(kFirst, dfu);
  // The walk keeps at most the handle it found; every other associated handle is freed.
  if (found) {
    TS_FUZZ_CHECK(dfu.handle != nullptr);
    TS_FUZZ_CHECK(g_associated.size() == (dfu.handle == kFirst ? 0u : 1u));
  } else {
    TS_FUZZ_CHECK(g_associated.empty());
    dfu.handle = kFirst;
  }

  for (int i = 0; i < 8 && !input.empty(); ++i) {
    switch (input.U8() % 4) {
      case 0: {
        DfuFunctionalDescriptor functional{};
        if (GetDFUFunctionalDescriptor(kFirst, functional)) {
          TS_FUZZ_CHECK(functional.bLength == sizeof(functional));
          TS_FUZZ_CHECK(functional.bDescriptorType == usb_dfu::kDfuFunctionalDescriptorType);
        }
        break;
      }
      case 1: {
        DfuStatus status;
        if (DFUGetStatus(kFirst, dfu.bInterfaceNumber, status))
          TS_FUZZ_CHECK(status.bwPollTimeout <= 0xFFFFFF);
        break;
      }
      case 2: {
        DFU_UPLOAD_STATUS status{};
        DFUUploadStatus(kFirst, dfu.bInterfaceNumber, status);
        break;
      }
      default: {
        // The image buffer is exactly the image, so a read past it is caught.
        const int32_t imageSize = input.U16() % 4096;
        const uint16_t blockSize = input.U16();
        auto bytes = std::make_unique<unsigned char[]>(imageSize ? imageSize : 1);
        FirmwareImage image{bytes.get(), imageSize};
        DFUDownload(kFirst, dfu, image, blockSize);
        break;
      }
    }
  }
  usb_dfu::progressCallback = nullptr;
  g_input = nullptr;
  g_associated.clear();
  return 0;
}
