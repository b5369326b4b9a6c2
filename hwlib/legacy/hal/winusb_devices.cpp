// The command-channel interfaces that are present: the walk over them, the count, the device
// list's command-channel fields and the two look-ups by device id.
#include <cstring>
#include <vector>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/winusb_hal.h"

// {175695CD-30D9-4F87-8BE3-5A8270F49A31}
const GUID kCommandChannelInterfaceGuid = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};

namespace {

constexpr const char* kUnit = "HAL_WinUsbHal";
constexpr DWORD kMemberIndexes = kMaxListedDevices;
constexpr DWORD kPropertyBytes = 2048;
constexpr int kLocationBytes = 1024;

// A device property as wide text, from a zeroed buffer of 2048 bytes.
std::u16string ReadProperty(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
  // One element beyond the 2048 bytes, 1025 in all, stays zero, so a property that fills the whole
  // space still ends.
  std::vector<WCHAR> buffer(kPropertyBytes / sizeof(WCHAR) + 1, 0);
  // The result is not checked: a property the device lacks leaves the buffer zeroed and comes back
  // as empty text.
  SetupDiGetDeviceRegistryPropertyW(set, &info, property, nullptr,
                                    reinterpret_cast<PBYTE>(buffer.data()), kPropertyBytes,
                                    nullptr);
  return std::u16string(buffer.data());
}

// The location in the ANSI code page, at most 1023 bytes and the terminator; a blank for a
// character that does not convert.
void ToAnsi(const std::u16string& text, char* out, int outBytes) {
  std::memset(out, 0, outBytes);
  // The last byte is kept out of the conversion. Text too long for the rest is not terminated by
  // the call, so the zero written next ends it.
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out, outBytes - 1, " ", nullptr);
  out[outBytes - 1] = 0;
}

bool DeviceInfoOf(HDEVINFO set, DWORD index, SP_DEVINFO_DATA& info) {
  info = SP_DEVINFO_DATA{};
  // SetupAPI refuses a record whose cbSize is not set, and the reset above has just cleared it.
  info.cbSize = sizeof(info);
  if (SetupDiEnumDeviceInfo(set, index, &info)) return true;
  ZantoLog(LogLevel_Debug,
           FormatBounded("Error SetupDiEnumDeviceInfo device= %d error = %d ",
                         static_cast<int>(index), static_cast<int>(GetLastError())));
  return false;
}

}  // namespace

bool WinUsbHal::WalkCommandInterfaces(const InterfaceVisit& visit) {
  HDEVINFO set = SetupDiGetClassDevsW(&kCommandChannelInterfaceGuid, nullptr, nullptr,
                                      DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  // There is no set to destroy here, and returning at once keeps the last error for the caller's
  // log line.
  if (set == INVALID_HANDLE_VALUE || set == nullptr) return false;
  ZantoTools* tools = ZantoTools::Instance();
  // Every index is tried: one that cannot be read is skipped, not the end.
  for (DWORD index = 0; index < kMemberIndexes; ++index) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kCommandChannelInterfaceGuid, index, &data)) {
      continue;
    }
    DWORD needed = 0;
    // Called without a buffer only to learn the size: it fails by design and fills `needed`, which
    // stays 0 if the size cannot be told and is then caught by the next check.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    // The extra zeroed wide character keeps the path terminated.
    std::vector<unsigned char> buffer(needed + sizeof(WCHAR), 0);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // SetupAPI expects the size of the fixed structure here, not of the buffer that also holds the
    // path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, needed, nullptr, nullptr)) continue;
    std::string id;
    int interfaceNumber = 0;
    // Interfaces that isZanto_VID_PID does not accept never reach the visit; for the others it
    // supplies the id the visitors compare.
    if (!tools->isZanto_VID_PID(detail->DevicePath, id, interfaceNumber)) continue;
    // A break, not a return, so the set is still destroyed. The path and the set are valid only
    // during the visit: a visitor that needs them later must copy.
    if (visit(index, set, detail->DevicePath, id)) break;
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

// Returns 0 when no camera is present and -1 when the set could not be made, so a caller must not
// use the result as a size unchecked.
int WinUsbHal::GetNumberOfConnectedZANTODevices() {
  int count = 0;
  if (!WalkCommandInterfaces([&](DWORD, HDEVINFO, const WCHAR*, const std::string&) {
        ++count;
        return false;
      })) {
    ZantoLog(LogLevel_Debug,
             FormatBounded("Error SetupDiGetClassDevs, %d", static_cast<int>(GetLastError())));
    return -1;
  }
  return count;
}

TZANTO_STATUS WinUsbHal::GetListOfZANTODevices(TZANTODeviceDetails* list) {
  // A composite made only for listing gives the count that bounds the search through `list`.
  const int slots = CompositeZANTOHal(-1).GetNumberOfConnectedZANTODevices();
  const bool listed = WalkCommandInterfaces(
      [&](DWORD index, HDEVINFO set, const WCHAR* path, const std::string& id) {
        SP_DEVINFO_DATA info;
        // A device record that cannot be read ends the walk; entries filled so far stay.
        if (!DeviceInfoOf(set, index, info)) return true;
        const std::u16string location = ReadProperty(set, info, SPDRP_LOCATION_INFORMATION);
        const std::u16string name = ReadProperty(set, info, SPDRP_FRIENDLYNAME);
        const int slot = findCorrespondingToIDIndexOnList(list, id.c_str(), slots);
        // An id with no entry in the list is logged and skipped, and the walk goes on with the
        // next interface.
        if (slot < 0) {
          ZantoLog(LogLevel_Debug,
                   FormatBounded("Error findCorrespondingToIDIndexOnList returned = %d ", slot));
          return false;
        }
        // Every text is cut to its field with the terminator.
        TZANTODeviceDetails& record = list[slot];
        char ansi[kLocationBytes];
        ToAnsi(location, ansi, kLocationBytes);
        CopyBoundedText(record.Location, ansi, kDeviceTextChars);
        CopyBoundedText(record.HWMonitorDevice.DevicePath, path, kDeviceTextChars);
        CopyBoundedText(record.HWMonitorDevice.FriendlyName, name.c_str(), kDeviceTextChars);
        CopyBoundedText(record.DeviceID, id.c_str(), kDeviceTextChars);
        record.HWMonitorConnected = true;
        return false;
      });
  // A failed walk is only logged: the status is still success, and HWMonitorConnected is not set
  // on any entry.
  if (!listed) {
    ZantoLog(LogLevel_Debug,
             FormatBounded("Error SetupDiGetClassDevs, %d", static_cast<int>(GetLastError())));
  }
  return zantoSuccess;
}

// `location` must have room for 1024 bytes, because ToAnsi clears them all before it converts.
// Without a match, or when the device record cannot be read, it stays untouched and the status is
// a failure.
TZANTO_STATUS WinUsbHal::GetCameraLocation(std::string deviceId, char* location) {
  bool found = false;
  WalkCommandInterfaces([&](DWORD index, HDEVINFO set, const WCHAR*, const std::string& id) {
    if (id != deviceId) return false;
    SP_DEVINFO_DATA info;
    if (!DeviceInfoOf(set, index, info)) return true;
    ToAnsi(ReadProperty(set, info, SPDRP_LOCATION_INFORMATION), location, kLocationBytes);
    found = true;
    return true;
  });
  if (found) return zantoSuccess;
  ZANTO_FAILURE_LINE(kUnit);
  return zantoFailure;
}

// `nameAndPath` must hold two fields of kDeviceTextChars, the path starting at the second. Unlike
// GetCameraLocation this reports success even without a match, so a caller who needs to know must
// clear the buffer first.
TZANTO_STATUS WinUsbHal::GetDeviceFriendlyNameAndPath(std::string deviceId, WCHAR* nameAndPath) {
  WalkCommandInterfaces([&](DWORD index, HDEVINFO set, const WCHAR* path, const std::string& id) {
    if (id != deviceId) return false;
    SP_DEVINFO_DATA info;
    // An unreadable record is passed over here, so a later interface of the same id can still
    // supply the texts.
    if (!DeviceInfoOf(set, index, info)) return false;
    const std::u16string name = ReadProperty(set, info, SPDRP_FRIENDLYNAME);
    CopyBoundedText(nameAndPath, name.c_str(), kDeviceTextChars);
    CopyBoundedText(nameAndPath + kDeviceTextChars, path, kDeviceTextChars);
    return false;
  });
  return zantoSuccess;
}
