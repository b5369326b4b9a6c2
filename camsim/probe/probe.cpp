// camsim_probe: looks for the cameras the way the system does (SetupAPI), from a process of its
// own, and asks each camera's firmware for its version record (GVD) over WinUSB.
#include "platform/setupapi/setupapi.h"
#include "platform/win32/windows.h"
#include "platform/winusb/winusb.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The two interface classes main lists: capture interfaces, and the command interface that
// QueryGvd opens.
constexpr GUID kHardwareMonitor = platform::GuidFromText("{175695CD-30D9-4F87-8BE3-5A8270F49A31}");
constexpr GUID kKsCapture = platform::GuidFromText("{65E8773D-8F56-11D0-A3B9-00A0C9223196}");
// Sent in the command and expected back as the echo that opens a successful answer.
constexpr uint32_t kOpcodeGvd = 59;
constexpr DWORD kWaitMs = 5000;

// One interface of a camera; main groups these by CameraKey. interfaceNumber stays -1 when the
// path has no "&mi_" part.
struct Found {
  std::string path;
  std::string name;
  std::string location;
  int interfaceNumber = -1;
};

// Failures give "?" instead of an error, so a missing name or location does not drop the interface
// from the list.
std::string Property(HDEVINFO set, DWORD index, DWORD property) {
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof(info);
  if (!SetupDiEnumDeviceInfo(set, index, &info)) return "?";
  // Zero-filled, and the call is offered one WCHAR less than the array holds, so the text is
  // terminated whatever is written.
  WCHAR text[256] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, nullptr,
                                         reinterpret_cast<PBYTE>(text),
                                         sizeof(text) - sizeof(WCHAR), nullptr)) {
    return "?";
  }
  return platform::Utf16ToUtf8(text);
}

// "...&mi_04#6&..." gives 4: the + 4 skips "&mi_", and atoi stops at the '#'.
int InterfaceNumber(const std::string& path) {
  auto at = path.find("&mi_");
  return at == std::string::npos ? -1 : std::atoi(path.c_str() + at + 4);
}

// "6&<key>&0&000N" of the path: the part shared by one camera's interfaces.
std::string CameraKey(const std::string& path) {
  // For "...&mi_00#6&1a2b&0&0000#..." the search starts at "&mi_", finds the '#' after it, and the
  // text between the next two '&' is the key, "1a2b". A path without that '#' is its own key and
  // so forms a group of one.
  auto hash = path.find('#', path.find("&mi_"));
  if (hash == std::string::npos) return path;
  auto amp = path.find('&', hash);
  auto end = path.find('&', amp + 1);
  return path.substr(amp + 1, end - amp - 1);
}

// When the device set cannot be opened the list is empty, which main cannot tell from no
// interfaces being present.
std::vector<Found> ListClass(const GUID& guid) {
  std::vector<Found> out;
  HDEVINFO set =
      SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "probe: SetupDiGetClassDevsW failed, error %u\n", GetLastError());
    return out;
  }
  for (DWORD i = 0;; ++i) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &data)) break;
    DWORD required = 0;
    // Called without a buffer only to learn the size; its failure is expected and not checked.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    // DWORD elements give the structure its alignment, and the + 1 rounds up: 202 bytes need 51
    // elements, 204 bytes.
    std::vector<DWORD> buffer(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The size of the fixed structure, not of the buffer; the call rejects other values.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) continue;
    Found f;
    f.path = platform::Utf16ToUtf8(detail->DevicePath);
    f.name = Property(set, i, SPDRP_FRIENDLYNAME);
    f.location = Property(set, i, SPDRP_LOCATION_INFORMATION);
    f.interfaceNumber = InterfaceNumber(f.path);
    out.push_back(f);
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

// False on a timeout as well as on a transfer that completed with an error; *count is meaningful
// only on true.
bool Wait(HANDLE device, OVERLAPPED& ov, DWORD* count) {
  if (WaitForSingleObject(ov.hEvent, kWaitMs) != WAIT_OBJECT_0) return false;
  return GetOverlappedResult(device, &ov, count, FALSE) != FALSE;
}

// Sends GVD on the camera's command interface and prints the answer; true when it answered.
bool QueryGvd(const std::string& path) {
  std::u16string wide = platform::Utf8ToUtf16(path);
  // WinUSB requires a handle opened with FILE_FLAG_OVERLAPPED.
  HANDLE device =
      CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "probe: CreateFileW failed, error %u\n", GetLastError());
    return false;
  }
  bool ok = false;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  // Auto-reset: the wait for the write consumes the signal, so the same event can serve the read.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Runs once; each break leads to the cleanup below with ok still false.
  do {
    if (!WinUsb_Initialize(device, &usb)) {
      std::fprintf(stderr, "probe: WinUsb_Initialize failed, error %u\n", GetLastError());
      break;
    }
    USB_INTERFACE_DESCRIPTOR desc{};
    if (!WinUsb_QueryInterfaceSettings(usb, 0, &desc)) break;
    UCHAR in = 0, out = 0;
    // Pipe addresses are taken from the interface itself; pipes that are not bulk are passed over.
    for (UCHAR i = 0; i < desc.bNumEndpoints; ++i) {
      WINUSB_PIPE_INFORMATION pipe{};
      if (WinUsb_QueryPipe(usb, 0, i, &pipe) && pipe.PipeType == UsbdPipeTypeBulk) {
        (USB_ENDPOINT_DIRECTION_IN(pipe.PipeId) ? in : out) = pipe.PipeId;
      }
    }
    // Milliseconds. Shorter than kWaitMs, so a stalled transfer is normally ended by WinUSB first
    // and Wait sees it fail.
    ULONG timeout = 1000;
    WinUsb_SetPipePolicy(usb, in, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout);
    WinUsb_SetPipePolicy(usb, out, PIPE_TRANSFER_TIMEOUT, sizeof(timeout), &timeout);

    // length, magic, opcode, four parameters; no data.
    UCHAR packet[24] = {};
    // The length leaves out itself and the magic: 4 opcode bytes and four 4-byte parameters make
    // 20 of the 24 bytes sent.
    packet[0] = 20;
    packet[2] = 0xAB;
    packet[3] = 0xCD;
    std::memcpy(packet + 4, &kOpcodeGvd, 4);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD count = 0;
    // Wait is reached only when the write returned FALSE with ERROR_IO_PENDING, the normal result
    // of an overlapped transfer.
    if (WinUsb_WritePipe(usb, out, packet, sizeof(packet), nullptr, &ov) ||
        GetLastError() != ERROR_IO_PENDING || !Wait(device, ov, &count)) {
      std::fprintf(stderr, "probe: writing the GVD command failed, error %u\n", GetLastError());
      break;
    }
    UCHAR answer[1024] = {};
    ov = OVERLAPPED{};
    ov.hEvent = event;
    if (WinUsb_ReadPipe(usb, in, answer, sizeof(answer), nullptr, &ov) ||
        GetLastError() != ERROR_IO_PENDING || !Wait(device, ov, &count)) {
      std::fprintf(stderr, "probe: reading the GVD answer failed, error %u\n", GetLastError());
      // Cancels a read that may still be pending on this pipe.
      WinUsb_AbortPipe(usb, in);
      break;
    }
    // Four echo bytes and the four version bytes are the least the code below reads; this also
    // keeps count - 4 from wrapping.
    if (count < 8) {
      std::fprintf(stderr, "probe: GVD answer of %u bytes only\n", count);
      break;
    }
    int32_t echo = 0;
    std::memcpy(&echo, answer, 4);
    const UCHAR* gvd = answer + 4;
    // The version is stored lowest part first: record bytes 00 32 0d 05 print as 5.13.50.0.
    std::printf("  GVD answer: echo %d, %u record bytes, firmware %u.%u.%u.%u\n", echo, count - 4,
                gvd[3], gvd[2], gvd[1], gvd[0]);
    std::printf("  record:");
    for (DWORD i = 0; i < 32 && i < count - 4; ++i) std::printf(" %02x", gvd[i]);
    std::printf(" ...\n");
    // A refused command comes back with a negative echo: it is still printed, but counts as a
    // failure.
    ok = echo == static_cast<int32_t>(kOpcodeGvd);
  } while (false);
  // The WinUSB handle goes before the device handle it was made from; it is null when
  // WinUsb_Initialize failed.
  if (usb) WinUsb_Free(usb);
  CloseHandle(event);
  CloseHandle(device);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: camsim_probe [--help]\n"
      "Lists the cameras camsim serves the way the system finds them (SetupAPI) and asks each\n"
      "camera's firmware for its version record (GVD) over WinUSB.\n"
      "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview).\n"
      "Exit status: 0 done, 1 failed, 2 bad arguments.\n";
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr,
                 "camsim_probe: unexpected argument \"%s\" (camsim_probe --help shows the usage)\n",
                 argv[1]);
    return 2;
  }
  // Both classes feed one map, so a camera's capture and command interfaces meet under the same
  // key.
  std::map<std::string, std::vector<Found>> cameras;
  for (auto& f : ListClass(kKsCapture)) cameras[CameraKey(f.path)].push_back(f);
  for (auto& f : ListClass(kHardwareMonitor)) cameras[CameraKey(f.path)].push_back(f);
  if (cameras.empty()) {
    std::fprintf(stderr, "probe: no camera found\n");
    return 1;
  }
  int failures = 0;
  for (auto& [key, interfaces] : cameras) {
    std::printf("camera %s: %zu interfaces\n", key.c_str(), interfaces.size());
    const Found* hwm = nullptr;
    for (auto& f : interfaces) {
      // The label falls back to "hardware monitor" for any other number, but only number 4 is
      // accepted as the command interface below.
      const char* kind = f.interfaceNumber == 0   ? "colour"
                         : f.interfaceNumber == 2 ? "depth"
                                                  : "hardware monitor";
      std::printf("  mi_%02d %-16s %s\n         %s, %s\n", f.interfaceNumber, kind, f.path.c_str(),
                  f.name.c_str(), f.location.c_str());
      if (f.interfaceNumber == 4) hwm = &f;
    }
    // A camera only partly present is counted as failed and not queried; the loop goes on to the
    // next one.
    if (interfaces.size() != 3 || !hwm) {
      std::fprintf(stderr, "probe: camera %s does not show its three interfaces\n", key.c_str());
      ++failures;
      continue;
    }
    if (!QueryGvd(hwm->path)) ++failures;
  }
  // One failed camera is enough for status 1, though all the others have been asked too.
  return failures == 0 ? 0 : 1;
}
