/*
 * Finds a USB device in DFU mode by its path prefix, opens it through WinUSB and sends it the DFU
 * class requests; it also opens, bounds-checks and loads the signed image file. DFU_GetStatus and
 * DFU_DownloadFirmware each run a complete session: open the device, read its descriptors, pick
 * the DFU interface, talk to it and close everything again on each way out. The image is loaded
 * separately with DFU_LoadFile and then passed to DFU_DownloadFirmware. Calls block until the
 * device has answered or failed. The progress callback is the only variable state shared between
 * calls.
 */
#include "hwlib/hal/utility/usb_dfu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/paths.h"

namespace usb_dfu {
// Atomic so that it can be set or cleared while a download runs. DFUDownload loads it into a local
// once per block, so the pointer it tests is the pointer it calls.
std::atomic<ProgressCallback> progressCallback{nullptr};
}  // namespace usb_dfu

using namespace usb_dfu;

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB devices.
const GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr UCHAR kDeviceDescriptorType = 1;
constexpr UCHAR kConfigurationDescriptorType = 2;
// The fixed size of a USB device descriptor; ReadDeviceDescriptor takes any other length as a
// failure.
constexpr ULONG kDeviceDescriptorLength = 18;
// Only the fixed head of the configuration descriptor. The interface and functional descriptors
// follow it and are read by GetDFUFunctionalDescriptor.
constexpr ULONG kConfigurationHeaderLength = 9;
constexpr DWORD kStatusPollIntervalMs = 5;
// Pause between the closing empty block and the last status request, giving the device time to
// accept or refuse the image.
constexpr DWORD kManifestDelayMs = 100;

// Text beyond 255 characters is cut off. The flush makes each line appear at once, even when
// stdout is a pipe or a file.
void Console(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void Debug(const char16_t* text) { OutputDebugStringW(text); }

// Call it straight after the failing function: cleanup calls such as CloseHandle can replace the
// thread's last error.
HRESULT LastErrorAsHresult() { return HRESULT_FROM_WIN32(GetLastError()); }

// Compares a fixed number of characters, case included, without looking for a terminator. The path
// must therefore have at least kDevicePrefixLength characters, which FindDevicePath checks first.
bool HasDfuPrefix(const WCHAR* path) {
  return std::char_traits<char16_t>::compare(path, kDevicePrefix0A69, kDevicePrefixLength) == 0 ||
         std::char_traits<char16_t>::compare(path, kDevicePrefix0A95, kDevicePrefixLength) == 0;
}

// Returns max when there is no terminator within max characters; FindDevicePath uses that to
// reject an unterminated path.
size_t WideLength(const WCHAR* s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// The direction bit in requestType decides whether data is sent or filled; length goes both into
// the setup packet and to WinUSB as the buffer size. The null overlapped argument makes the call
// wait for completion. The byte count is reported after a failure too.
bool ControlTransfer(WINUSB_INTERFACE_HANDLE handle, UCHAR requestType, UCHAR request, USHORT value,
                     USHORT index, USHORT length, UCHAR* data, ULONG* transferred) {
  WINUSB_SETUP_PACKET setup{};
  setup.RequestType = requestType;
  setup.Request = request;
  setup.Value = value;
  setup.Index = index;
  setup.Length = length;
  ULONG done = 0;
  const BOOL ok = WinUsb_ControlTransfer(handle, setup, data, length, &done, nullptr);
  if (transferred) *transferred = done;
  return ok != FALSE;
}

// Frees the DFU interface's handle when it is an associated interface; the first interface's
// handle belongs to the device and goes with CloseDevice.
void ReleaseInterface(const DfuDevice& device, DfuInterface& dfu) {
  if (dfu.handle != nullptr && dfu.handle != device.winUsbHandle) WinUsb_Free(dfu.handle);
  // Cleared so that a second release of the same interface does nothing.
  dfu.handle = nullptr;
}

// The content is dropped; the read only proves that the device answers with a full descriptor
// before the session goes on.
bool ReadDeviceDescriptor(WINUSB_INTERFACE_HANDLE handle) {
  UCHAR descriptor[kDeviceDescriptorLength];
  ULONG got = 0;
  return WinUsb_GetDescriptor(handle, kDeviceDescriptorType, 0, 0, descriptor, sizeof(descriptor),
                              &got) &&
         got == kDeviceDescriptorLength;
}

bool ReadConfigurationHeader(WINUSB_INTERFACE_HANDLE handle) {
  UCHAR header[kConfigurationHeaderLength];
  ULONG got = 0;
  return WinUsb_GetDescriptor(handle, kConfigurationDescriptorType, 0, 0, header, sizeof(header),
                              &got) &&
         got == kConfigurationHeaderLength;
}

// The first present DFU-mode device's path; `report` writes the console lines of a failure.
HRESULT FindDevicePath(WCHAR (&path)[kDevicePathChars], bool* notFound, bool report) {
  *notFound = false;
  HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceInterfaceClass, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    const HRESULT hr = LastErrorAsHresult();
    if (report) Console("##### DFU: SetupDiGetClassDevs   failed hr: %d.\n", hr);
    return hr;
  }
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceInterfaceClass, index, &data)) {
      // Saved before the list is destroyed, since that call may change the last error. Running out
      // of items is the one case that sets notFound, and the function still returns a failing
      // HRESULT for it.
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) *notFound = true;
      SetupDiDestroyDeviceInfoList(set);
      const HRESULT hr = HRESULT_FROM_WIN32(error);
      if (report) Console("##### DFU: SetupDiEnumDeviceInterfaces   failed hr: %d.\n", hr);
      return hr;
    }
    DWORD required = 0;
    // The first call passes no buffer and is expected to fail with ERROR_INSUFFICIENT_BUFFER; its
    // purpose is the size in required. Another error ends the search.
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      const HRESULT hr = LastErrorAsHresult();
      SetupDiDestroyDeviceInfoList(set);
      if (report) Console("##### DFU: SetupDiGetDeviceInterfaceDetail   failed hr: %d.\n", hr);
      return hr;
    }
    auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(std::calloc(1, required));
    if (detail == nullptr) {
      SetupDiDestroyDeviceInfoList(set);
      if (report) Console("##### DFU: detailData == NULL    hr: E_OUTOFMEMORY.\n");
      return E_OUTOFMEMORY;
    }
    // SetupAPI wants the size of the fixed structure here, not the size of the allocated block,
    // and refuses the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
      const HRESULT hr = LastErrorAsHresult();
      std::free(detail);
      SetupDiDestroyDeviceInfoList(set);
      if (report) Console("##### DFU: SetupDiGetDeviceInterfaceDetail 2   failed hr: %d.\n", hr);
      return hr;
    }
    // Characters that fit behind the structure's head. With 204 bytes required and DevicePath at
    // offset 4, that is (204 - 4) / 2 = 100, terminator included.
    const size_t maxChars =
        (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    const WCHAR* found = detail->DevicePath;
    const size_t length = WideLength(found, maxChars);
    // The lower bound keeps HasDfuPrefix inside the string, and the upper bound proves there is a
    // terminator, which the copy below relies on.
    if (length >= kDevicePrefixLength && length < maxChars && HasDfuPrefix(found)) {
      // The first match ends the search. A path too long for the buffer gives
      // STRSAFE_E_INSUFFICIENT_BUFFER, which OpenDevice treats as a failure and IsDfuDevicePresent
      // as a device that is there.
      const HRESULT hr = StringCchCopyW(path, kDevicePathChars, found);
      std::free(detail);
      SetupDiDestroyDeviceInfoList(set);
      return hr;
    }
    std::free(detail);
  }
}

}  // namespace

HRESULT RetrieveDevicePath(WCHAR (&path)[kDevicePathChars], bool* notFound) {
  return FindDevicePath(path, notFound, true);
}

// opened turns TRUE only once both handles exist. Each failure before that cleans up after itself
// here, so the caller has nothing to close, and CloseDevice would do nothing.
HRESULT OpenDevice(DfuDevice& device, bool* notFound) {
  device.opened = FALSE;
  HRESULT hr = RetrieveDevicePath(device.devicePath, notFound);
  if (FAILED(hr)) {
    Console("##### DFU: RetrieveDevicePath   failed err: %d.\n", hr);
    return hr;
  }
  // WinUsb_Initialize requires a handle opened with FILE_FLAG_OVERLAPPED, although the transfers
  // in this code are synchronous.
  device.deviceHandle = CreateFileW(device.devicePath, GENERIC_WRITE | GENERIC_READ,
                                    FILE_SHARE_WRITE | FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (device.deviceHandle == INVALID_HANDLE_VALUE) {
    hr = LastErrorAsHresult();
    Console("##### DFU: CreateFile   failed err: %d.\n", hr);
    return hr;
  }
  if (!WinUsb_Initialize(device.deviceHandle, &device.winUsbHandle)) {
    hr = LastErrorAsHresult();
    CloseHandle(device.deviceHandle);
    device.deviceHandle = INVALID_HANDLE_VALUE;
    Console("##### DFU: WinUsb_Initialize   failed err: %d.\n", hr);
    return hr;
  }
  device.opened = TRUE;
  return S_OK;
}

// The WinUSB handle is built on the file handle and so goes first. Clearing opened makes a second
// call harmless.
void CloseDevice(DfuDevice& device) {
  if (!device.opened) return;
  WinUsb_Free(device.winUsbHandle);
  device.winUsbHandle = nullptr;
  CloseHandle(device.deviceHandle);
  device.deviceHandle = INVALID_HANDLE_VALUE;
  device.opened = FALSE;
}

// Looks at alternate setting 0 of each interface until one has the application-specific class. The
// handle in out may be an associated one that the caller must give back with ReleaseInterface
// before CloseDevice; handles passed over on the way are freed here.
bool GetDeviceDFUInterface(WINUSB_INTERFACE_HANDLE first, DfuInterface& out) {
  UCHAR header[kConfigurationHeaderLength];
  ULONG got = 0;
  if (!WinUsb_GetDescriptor(first, kConfigurationDescriptorType, 0, 0, header, sizeof(header),
                            &got) ||
      got < kConfigurationHeaderLength) {
    Console("##### DFU: WinUsb_GetDescriptor 3   failed err: %d.\n", LastErrorAsHresult());
    return false;
  }
  // Byte 4 of a configuration descriptor is bNumInterfaces.
  const UCHAR interfaces = header[4];
  WINUSB_INTERFACE_HANDLE current = first;
  for (UCHAR visited = 0; visited < interfaces; ++visited) {
    USB_INTERFACE_DESCRIPTOR settings{};
    if (!WinUsb_QueryInterfaceSettings(current, 0, &settings)) {
      Console("##### DFU: WinUsb_QueryInterfaceSettings   failed err: %d.\n", LastErrorAsHresult());
      if (current != first) WinUsb_Free(current);
      return false;
    }
    if (settings.bInterfaceClass == kInterfaceClassApplicationSpecific) {
      out.handle = current;
      out.bInterfaceNumber = settings.bInterfaceNumber;
      out.bAlternateSetting = settings.bAlternateSetting;
      return true;
    }
    if (current != first) WinUsb_Free(current);
    current = nullptr;
    if (visited + 1 >= interfaces) break;
    // Associated interfaces are counted from the one after first, so index 0 is the second
    // interface. With three interfaces, rounds 0 and 1 fetch indexes 0 and 1, and round 2 stops
    // before asking for a fourth.
    if (!WinUsb_GetAssociatedInterface(first, visited, &current)) {
      Console("##### DFU: WinUsb_GetAssociatedInterface   failed err: %d.\n", LastErrorAsHresult());
      return false;
    }
  }
  return false;
}

// Walks the chain of descriptors, each starting with its length and its type. After a 9-byte
// configuration header and a 9-byte interface descriptor, for example, the next one is read at
// offset 18. A functional descriptor of another length than the structure is stepped over.
bool GetDFUFunctionalDescriptor(WINUSB_INTERFACE_HANDLE first, DfuFunctionalDescriptor& out) {
  UCHAR buffer[1024];
  ULONG got = 0;
  if (!WinUsb_GetDescriptor(first, kConfigurationDescriptorType, 0, 0, buffer, sizeof(buffer),
                            &got))
    return false;
  if (got > sizeof(buffer)) got = sizeof(buffer);
  // Only the bytes read are walked: a descriptor that claims to run past them is not taken.
  for (ULONG offset = 0; offset + 2 <= got;) {
    const UCHAR length = buffer[offset];
    // A zero length would keep the offset in place and the loop would never end.
    if (length == 0) return false;
    if (buffer[offset + 1] == kDfuFunctionalDescriptorType && length == sizeof(out)) {
      if (offset + sizeof(out) > got) return false;
      std::memcpy(&out, buffer + offset, sizeof(out));
      return true;
    }
    offset += length;
  }
  return false;
}

// The request has no data stage: the timeout travels in the value field and the interface number
// in the index field.
bool DFUDetach(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber) {
  return ControlTransfer(first, kRequestOut, DFU_DETACH, kDetachTimeoutMs, interfaceNumber, 0,
                         nullptr, nullptr);
}

bool DFUUploadStatus(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber, DFU_UPLOAD_STATUS& out) {
  DFU_UPLOAD_STATUS answer{};
  ULONG got = 0;
  if (!ControlTransfer(first, kRequestIn, DFU_UPLOAD, 0, interfaceNumber, sizeof(answer),
                       reinterpret_cast<UCHAR*>(&answer), &got))
    return false;
  // A short answer would leave the caller reading fields the device never sent.
  if (got != sizeof(answer)) return false;
  out = answer;
  return true;
}

// False means the transfer itself failed. After true, out is filled, with its defaults if the
// answer was short, so callers must still look at bStatus and bState.
bool DFUGetStatus(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber, DfuStatus& out) {
  out = DfuStatus{};
  UCHAR answer[6] = {};
  ULONG got = 0;
  if (!ControlTransfer(first, kRequestIn, DFU_GETSTATUS, 0, interfaceNumber, sizeof(answer), answer,
                       &got))
    return false;
  if (got != sizeof(answer)) return true;  // taken as errUNKNOWN in dfuERROR
  out.bStatus = answer[0];
  // A 24-bit number, low byte first: the bytes 0x10, 0x27, 0x00 give 0x2710, or 10000.
  out.bwPollTimeout = answer[1] | (answer[2] << 8) | (answer[3] << 16);
  out.bState = answer[4];
  out.iString = answer[5];
  return true;
}

// Sends the image in numbered blocks and waits after each until the device is ready for the next.
// An image of 10000 bytes with a block size of 4096 goes out as blocks 0, 1 and 2 with 4096, 4096
// and 1808 bytes, followed by the empty block 3.
bool DFUDownload(WINUSB_INTERFACE_HANDLE first, const DfuInterface& dfu, const FirmwareImage& image,
                 uint16_t blockSize) {
  // With a size of 0 the loop would never advance, and its first request would already be the
  // empty block that ends a download.
  if (blockSize == 0) {
    Console("##### DFU: DFUDownload   transfer size 0.\n");
    return false;
  }
  uint32_t block = 0;
  int32_t sent = 0;
  while (sent < image.size) {
    // Reported before the block goes out, so the first call has 0 bytes sent and the full size is
    // not reported from here. In the 10000-byte example the last call is 8192 of 10000.
    if (ProgressCallback progress = progressCallback.load()) progress(sent, image.size);
    const int32_t n = std::min<int32_t>(image.size - sent, blockSize);
    // The request carries only the low 16 bits of the counter, so the number after 65535 is 0.
    const bool ok =
        ControlTransfer(first, kRequestOut, DFU_DNLOAD, static_cast<USHORT>(block),
                        dfu.bInterfaceNumber, static_cast<USHORT>(n), image.data + sent, nullptr);
    ++block;
    if (!ok) return false;
    sent += n;
    DfuStatus status;
    // The device may still be storing the block. Polling ends when it is idle or in error; the
    // poll limit keeps a device that stays busy from blocking the caller for good.
    for (int polls = 0;; ++polls) {
      if (!DFUGetStatus(first, dfu.bInterfaceNumber, status)) return false;
      if (status.bState == kStateDnloadIdle || status.bState == kStateError) break;
      if (polls + 1 >= kMaxStatusPolls) {
        Console("##### DFU: DFUDownload   device busy after block %d.\n",
                static_cast<int>(block - 1));
        return false;
      }
      Sleep(kStatusPollIntervalMs);
    }
    if (status.bStatus != kStatusOk) return false;
  }
  // In the DFU protocol a download request without data marks the end of the image; it takes the
  // next block number.
  if (!ControlTransfer(first, kRequestOut, DFU_DNLOAD, static_cast<USHORT>(block),
                       dfu.bInterfaceNumber, 0, nullptr, nullptr))
    return false;
  Sleep(kManifestDelayMs);
  // A device that took the image resets and leaves the bus (the request then fails); one that
  // refused it stays and says so in its status. Only a refusal fails the download.
  DfuStatus last;
  if (DFUGetStatus(first, dfu.bInterfaceNumber, last) &&
      (last.bStatus != kStatusOk || last.bState == kStateError)) {
    Console("##### DFU: DFUDownload   the device refused the image, status %d.\n",
            static_cast<int>(last.bStatus));
    return false;
  }
  return true;
}

// Besides reading, this sends DFU_DETACH to the device before it asks for the upload status.
// Returns 0 with out filled, or -1 with out untouched and the device closed.
int DFU_GetStatus(DFU_UPLOAD_STATUS& out) {
  DfuDevice device;
  bool notFound = false;
  if (FAILED(OpenDevice(device, &notFound))) {
    Debug(notFound ? u"Device not connected or driver not installed\n"
                   : u"Failed looking for device");
    Console("##### DFU: OpenDevice failed\n");
    return -1;
  }
  if (!ReadDeviceDescriptor(device.winUsbHandle)) {
    Debug(u"Error WinUSB GetDescriptor\n");
    Console("##### DFU: WinUsb_GetDescriptor 1 failed\n");
    CloseDevice(device);
    return -1;
  }
  Debug(u"Device found\n");
  if (!ReadConfigurationHeader(device.winUsbHandle)) {
    Console("##### DFU: WinUsb_GetDescriptor 2  failed\n");
    CloseDevice(device);
    return -1;
  }
  DfuInterface dfu;
  if (!GetDeviceDFUInterface(device.winUsbHandle, dfu)) {
    Debug(u"Could not find the DFU Interface\n");
    Console("##### DFU: GetDeviceDFUInterface 2  failed\n");
    CloseDevice(device);
    return -1;
  }
  // From here on a DFU interface may hold its own handle, so each failure must release it before
  // the device is closed. A null debug text skips the debugger output.
  auto fail = [&](const char16_t* debug, const char* console) {
    if (debug) Debug(debug);
    Console("%s", console);
    ReleaseInterface(device, dfu);
    CloseDevice(device);
    return -1;
  };
  // Only its presence matters here; the content is used in DFU_DownloadFirmware, which takes the
  // block size from it.
  DfuFunctionalDescriptor functional{};
  if (!GetDFUFunctionalDescriptor(device.winUsbHandle, functional))
    return fail(u"Could not find the DFU Functional Descriptor\n",
                "##### DFU: GetDFUFunctionalDescriptor  failed\n");
  if (!WinUsb_SetCurrentAlternateSetting(dfu.handle, dfu.bAlternateSetting))
    return fail(u"Could not set alternate settings\n",
                "##### DFU: WinUsb_SetCurrentAlternateSetting  failed\n");
  if (!DFUDetach(device.winUsbHandle, dfu.bInterfaceNumber))
    return fail(u"Could not send DFU_DETACH to the device.\n", "##### DFU: DFUDetach  failed\n");
  if (!DFUUploadStatus(device.winUsbHandle, dfu.bInterfaceNumber, out))
    return fail(nullptr, "##### DFU: DFUUploadStatus  failed\n");
  ReleaseInterface(device, dfu);
  CloseDevice(device);
  return 0;
}

namespace {

// The open image file's size when it lies within the bounds; -1 otherwise.
int64_t CheckedSize(FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  if (size < kMinFirmwareImageBytes || size > kMaxFirmwareImageBytes) return -1;
  // Back to the start, because DFU_LoadFile reads the whole image right after this check.
  return std::fseek(file, 0, SEEK_SET) == 0 ? size : -1;
}

// Null when the file cannot be opened; otherwise the caller must close it.
FILE* OpenImageFile() {
  return std::fopen(platform::TranslatePath(kSignedFirmwareImagePath).c_str(), "rb");
}

}  // namespace

int64_t ImageFileSize() {
  FILE* file = OpenImageFile();
  if (file == nullptr) return -1;
  const int64_t size = CheckedSize(file);
  std::fclose(file);
  return size;
}

// The word is stored low byte first: 0x34, 0x12 reads as 0x1234. An image outside the size bounds
// gives no version, and word keeps its old value on failure.
bool ReadImageVersionWord(uint16_t& word) {
  FILE* file = OpenImageFile();
  if (file == nullptr) return false;
  uint8_t bytes[2];
  const bool ok = CheckedSize(file) >= 0 && std::fseek(file, kImageVersionOffset, SEEK_SET) == 0 &&
                  std::fread(bytes, 1, 2, file) == 2;
  std::fclose(file);
  if (ok) word = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return ok;
}

// On success out receives a buffer from malloc holding the whole file. On a missing file, a size
// out of bounds, no memory or a short read, out is left as it was and the buffer is freed here.
bool DFU_LoadFile(FirmwareImage& out) {
  FILE* file = OpenImageFile();
  if (file == nullptr) return false;
  bool ok = false;
  const int64_t size = CheckedSize(file);
  if (size >= 0) {
    auto* data = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
    if (data != nullptr) {
      if (std::fread(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
        out.data = data;
        out.size = static_cast<int32_t>(size);
        ok = true;
      } else {
        std::free(data);
      }
    }
  }
  std::fclose(file);
  return ok;
}

// Expects an image already loaded with DFU_LoadFile. The order matters: detach, select the
// alternate setting, confirm the idle state, and only then send data. Returns 0 when the transfer
// was accepted and -1 otherwise; it does not wait for the camera to come back.
int DFU_DownloadFirmware(const FirmwareImage& image) {
  DfuDevice device;
  bool notFound = false;
  if (FAILED(OpenDevice(device, &notFound))) {
    Debug(notFound ? u"Device not connected or driver not installed\n"
                   : u"Failed looking for device");
    return -1;
  }
  if (!ReadDeviceDescriptor(device.winUsbHandle)) {
    Debug(u"Error WinUSB GetDescriptor\n");
    CloseDevice(device);
    return -1;
  }
  Debug(u"Device found\n");
  if (!ReadConfigurationHeader(device.winUsbHandle)) {
    CloseDevice(device);
    return -1;
  }
  DfuInterface dfu;
  if (!GetDeviceDFUInterface(device.winUsbHandle, dfu)) {
    Debug(u"Could not find the DFU Interface\n");
    CloseDevice(device);
    return -1;
  }
  auto fail = [&](const char16_t* debug) {
    Debug(debug);
    ReleaseInterface(device, dfu);
    CloseDevice(device);
    return -1;
  };
  DfuFunctionalDescriptor functional{};
  if (!GetDFUFunctionalDescriptor(device.winUsbHandle, functional))
    return fail(u"Could not find the DFU Functional Descriptor\n");
  if (!DFUDetach(device.winUsbHandle, dfu.bInterfaceNumber))
    return fail(u"Could not send DFU_DETACH to the device.\n");
  if (!WinUsb_SetCurrentAlternateSetting(dfu.handle, dfu.bAlternateSetting))
    return fail(u"Could not set alternate settings\n");
  DfuStatus status;
  // A download may start only from dfuIDLE. A device in another state is given up before the first
  // block is sent.
  if (!DFUGetStatus(device.winUsbHandle, dfu.bInterfaceNumber, status) ||
      status.bState != kStateDfuIdle)
    return fail(u"Device is not in DFU_IDLE state\n");
  Debug(u"Start downloading firmware to the device\n");
  // The device's own wTransferSize sets the block size.
  if (!DFUDownload(device.winUsbHandle, dfu, image, functional.wTransferSize))
    return fail(u"fail to download firmware\n");
  ReleaseInterface(device, dfu);
  CloseDevice(device);
  Debug(u"Download completed successfully\n");
  return 0;
}

// Searches without opening the device and without console lines, so it can be asked while no
// device is expected.
bool IsDfuDevicePresent() {
  WCHAR path[kDevicePathChars];
  bool notFound = false;
  const HRESULT hr = FindDevicePath(path, &notFound, false);
  // A truncated path still means that a matching device was found, which is all this question
  // needs.
  return hr == S_OK || hr == STRSAFE_E_INSUFFICIENT_BUFFER;
}
