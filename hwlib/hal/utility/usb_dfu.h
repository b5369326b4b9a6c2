// Transport to the camera in DFU mode: finds and opens the DFU-mode device, locates its DFU
// interface and functional descriptor, and issues the USB DFU 1.1 class requests. Free functions
// without shared state (besides the progress slot); each device operation opens the device and
// closes it before returning. Reports by return value, "##### DFU: " lines on standard output and
// texts on the debugger output, not through the library log. Runs on the caller's thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/setupapi/setupapi.h"
#include "platform/win32/windows.h"
#include "platform/winusb/winusb.h"
#include "platform/winusb/winusb_control.h"
#include "platform/device/files.h"

namespace usb_dfu {
constexpr uint16_t kVendorId = 0x7A3C;
inline constexpr char16_t kDevicePrefix0A69[] = u"\\\\?\\usb#vid_7a3c&pid_0a69";
inline constexpr char16_t kDevicePrefix0A95[] = u"\\\\?\\usb#vid_7a3c&pid_0a95";
constexpr size_t kDevicePrefixLength = 25;
constexpr int kDevicePathChars = 260;

// Class requests.
constexpr uint8_t kRequestOut = 0x21;
constexpr uint8_t kRequestIn = 0xA1;
constexpr uint8_t DFU_DETACH = 0;
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_UPLOAD = 2;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint16_t kDetachTimeoutMs = 1000;

// DFU status values used here.
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusErrUnknown = 14;
constexpr uint8_t kStateDfuIdle = 2;
constexpr uint8_t kStateDnloadIdle = 5;
constexpr uint8_t kStateError = 10;

constexpr uint8_t kInterfaceClassApplicationSpecific = 0xFE;
constexpr uint8_t kDfuFunctionalDescriptorType = 0x21;

// A device that stays busy after a block is given up after this many status polls (5 ms apart).
constexpr int kMaxStatusPolls = 1000;

// Progress of the running download: (bytes sent so far, total bytes). Set by the firmware update.
using ProgressCallback = void (*)(int, int);
extern std::atomic<ProgressCallback> progressCallback;
}  // namespace usb_dfu

inline constexpr char kSignedFirmwareImagePath[] =
    ".\\SignedFirmwareImage\\SignedFirmwareImage.bin";
constexpr long kImageVersionOffset = 398;
// What the host can tell of an image before the camera is touched: it must hold its version word,
// and no camera's firmware comes near the upper bound (a larger file is not an image for it, and
// would be read whole and sent for minutes).
constexpr int64_t kMinFirmwareImageBytes = kImageVersionOffset + 2;
constexpr int64_t kMaxFirmwareImageBytes = 16 * 1024 * 1024;

struct DfuDevice {
  BOOL opened = FALSE;
  WINUSB_INTERFACE_HANDLE winUsbHandle = nullptr;  // the device's first interface
  HANDLE deviceHandle = INVALID_HANDLE_VALUE;
  WCHAR devicePath[usb_dfu::kDevicePathChars] = {};
};

struct DfuInterface {
  WINUSB_INTERFACE_HANDLE handle = nullptr;  // first interface's handle or an associated one
  UCHAR bInterfaceNumber = 0;
  UCHAR bAlternateSetting = 0;
};

#pragma pack(push, 1)
struct DfuFunctionalDescriptor {
  uint8_t bLength;
  uint8_t bDescriptorType;
  uint8_t bmAttributes;
  uint16_t wDetachTimeOut;
  uint16_t wTransferSize;
  uint16_t bcdDFUVersion;
};
#pragma pack(pop)
static_assert(sizeof(DfuFunctionalDescriptor) == 9);

struct DfuStatus {
  uint8_t bStatus = usb_dfu::kStatusErrUnknown;
  uint32_t bwPollTimeout = 0;
  uint8_t bState = usb_dfu::kStateError;
  uint8_t iString = 0;
};

// The device's answer to DFU_UPLOAD with block 0. Version words: major bits 15-12, minor 11-5,
// patch 4-0.
struct DFU_UPLOAD_STATUS {
  uint32_t OEM_Id;
  uint16_t FW_lastVersion;
  uint16_t FW_highestVersion;
  uint8_t reserved8[4];
  uint16_t DFU_version;
  uint8_t moduleSerial[8];
  uint8_t reserved22[46];
};
static_assert(sizeof(DFU_UPLOAD_STATUS) == 68);
static_assert(offsetof(DFU_UPLOAD_STATUS, FW_lastVersion) == 4);
static_assert(offsetof(DFU_UPLOAD_STATUS, FW_highestVersion) == 6);
static_assert(offsetof(DFU_UPLOAD_STATUS, DFU_version) == 12);
static_assert(offsetof(DFU_UPLOAD_STATUS, moduleSerial) == 14);

// The loaded image; the buffer belongs to the caller of DFU_LoadFile and goes back with free().
struct FirmwareImage {
  unsigned char* data = nullptr;
  int32_t size = 0;
};

HRESULT RetrieveDevicePath(WCHAR (&path)[usb_dfu::kDevicePathChars], bool* notFound);
HRESULT OpenDevice(DfuDevice& device, bool* notFound);
void CloseDevice(DfuDevice& device);
bool GetDeviceDFUInterface(WINUSB_INTERFACE_HANDLE first, DfuInterface& out);
bool GetDFUFunctionalDescriptor(WINUSB_INTERFACE_HANDLE first, DfuFunctionalDescriptor& out);

bool DFUDetach(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber);
bool DFUUploadStatus(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber, DFU_UPLOAD_STATUS& out);
bool DFUGetStatus(WINUSB_INTERFACE_HANDLE first, UCHAR interfaceNumber, DfuStatus& out);
bool DFUDownload(WINUSB_INTERFACE_HANDLE first, const DfuInterface& dfu, const FirmwareImage& image,
                 uint16_t blockSize);

// 0 on success, -1 on failure.
int DFU_GetStatus(DFU_UPLOAD_STATUS& out);
// The image file's size when it opens and its size lies within kMinFirmwareImageBytes and
// kMaxFirmwareImageBytes; -1 otherwise. Nothing is read.
int64_t ImageFileSize();
// The image's version word (offset 398, little-endian), for an image that passes ImageFileSize.
bool ReadImageVersionWord(uint16_t& word);
// True when the whole file is in memory; only an image that passes ImageFileSize is read.
bool DFU_LoadFile(FirmwareImage& out);
int DFU_DownloadFirmware(const FirmwareImage& image);

// True when a present USB device interface has a DFU-mode device path; a failed enumeration
// counts as false. Quiet (no console lines).
bool IsDfuDevicePresent();
