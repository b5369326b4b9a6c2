// The walk over the present hardware-monitor interfaces, and what the command channel builds on
// it: the camera count, the device-list completion, a camera's location and the device-id binding.
#include <cstring>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/hal/command/winusb_hal.h"

using namespace Zanto;

// Walks the present device interfaces of a class and hands each path to a callback, whose answer
// decides whether the walk goes on and which status it ends in. Counting, list filling and the
// location look-up are callbacks over this one walk; they filter paths by the VID/PID check and,
// where they need to know which camera it is, by the key parsed from the path. The device
// information set belongs to the walk, so callbacks may use it and the path only while they run.
// UpdateDeviceId stores the key that the command channel later compares with the parsed ones.
const GUID kHardwareMonitorInterfaceGuid = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};

namespace {

// The bound is inclusive, so one walk tries up to 256 indexes.
constexpr int kMaxInterfaceIndex = 255;
constexpr int kPropertyTextBytes = static_cast<int>(kDeviceTextChars);
constexpr DWORD kPropertyLocation = 13;      // SPDRP_LOCATION_INFORMATION
constexpr DWORD kPropertyFriendlyName = 12;  // SPDRP_FRIENDLYNAME

// A walk that nobody stopped counts as success, even when it met no interface at all. A callback
// that searches for something therefore has to record for itself whether it found it.
TZANTO_STATUS StatusOf(WinUsbEnumerationAction action) {
  switch (action) {
    case WinUsbEnumerationAction::BreakWithSuccess:
    case WinUsbEnumerationAction::Continue:
      return zantoSuccess;
    case WinUsbEnumerationAction::BreakWithRetryError:
      return zantoTempraryFailureTryToRecallFunction;
    case WinUsbEnumerationAction::BreakWithError:
    default:
      return zantoFailure;
  }
}

// The first entry of this camera, else the first entry that holds no interface yet; -1 for none.
int findCorrespondingToIDIndexOnList(const TZANTODeviceDetails* list, int count,
                                     const std::string& key) {
  // The search for the key must finish before a free entry is considered. With entry 0 free and
  // entry 1 already holding this key, the result is 1; a single mixed pass would give the same
  // camera a second entry.
  for (int i = 0; i < count; ++i) {
    if (FieldText(list[i].DeviceID, kDeviceTextChars) == key) return i;
  }
  for (int i = 0; i < count; ++i) {
    // The three connected flags alone make an entry free; a text left in DeviceID does not reserve
    // it.
    if (!list[i].ColorConnected && !list[i].DepthConnected && !list[i].HWMonitorConnected) {
      return i;
    }
  }
  return -1;
}

// Cuts UTF-8 text to at most `capacity - 1` bytes without splitting a character, terminated.
void CopyUtf8Bounded(char* dest, const std::string& text, size_t capacity) {
  // The capacity must be at least 1, because 0 would wrap around in this unsigned subtraction.
  size_t length = std::min(text.size(), capacity - 1);
  // The byte tested is the first one to be dropped: while it is a continuation byte, the cut lies
  // inside a character and moves back. For the bytes 61 62 E2 82 AC and capacity 5, length goes 4,
  // 3, 2 and only "ab" is kept. Text that fits whole never enters the loop.
  while (length > 0 && length < text.size() &&
         (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::memcpy(dest, text.data(), length);
  dest[length] = '\0';
}

}  // namespace

TZANTO_STATUS WinUsbHal::ForeachWinUsbDevice(const std::vector<GUID>& classes,
                                             const WinUsbDeviceAction& action) {
  for (const GUID& guid : classes) {
    TZANTO_STATUS status = ForeachWinUsbDevice(guid, action);
    // Only a failure ends the walk over the classes. BreakWithSuccess maps to zantoSuccess, so it
    // ends its own class and the next class is still visited.
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::ForeachWinUsbDevice(const GUID& classGuid,
                                             const WinUsbDeviceAction& action) {
  ZLOG_DEBUG("ForeachWinUsbDevice is called");
  HDEVINFO set =
      SetupDiGetClassDevsW(&classGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    ZLOG_WARN(
        "Error in SetupDiGetClassDevs, recieved invalid handle. LastError=" << GetLastError());
    return zantoFailure;
  }
  // Stays Continue when every index is skipped or accepted, which StatusOf turns into success.
  WinUsbEnumerationAction last = WinUsbEnumerationAction::Continue;
  // Missing indexes are skipped; the walk never looks beyond index 255.
  for (int index = 0; index <= kMaxInterfaceIndex; ++index) {
    DevicePath path;
    // False means either that no interface has this index or that its details could not be read.
    // The two are not told apart here, so one unreadable interface does not hide those after it.
    if (!GetDeviceData(index, classGuid, set, path)) continue;
    // The path is released at the end of this round; a callback that needs it longer must copy the
    // text.
    WinUsbEnumerationAction result = action(index, set, path.get());
    if (result != WinUsbEnumerationAction::Continue) {
      last = result;
      break;
    }
  }
  if (!SetupDiDestroyDeviceInfoList(set)) {
    ZLOG_WARN("Failed to clean-up SetupDiDestroyDeviceInfoList!");
  }
  return StatusOf(last);
}

bool WinUsbHal::GetDeviceData(int index, const GUID& classGuid, HDEVINFO& set, DevicePath& path) {
  SP_DEVICE_INTERFACE_DATA interfaceData;
  std::memset(&interfaceData, 0, sizeof(interfaceData));
  interfaceData.cbSize = sizeof(interfaceData);
  // Not logged, because running past the last interface is the normal case for most of the
  // indexes.
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &classGuid, static_cast<DWORD>(index),
                                   &interfaceData)) {
    return false;
  }
  DWORD required = 0;
  // With no buffer given, this call is expected to fail with ERROR_INSUFFICIENT_BUFFER and report
  // the size. Success, another error or a size of zero leaves nothing to allocate for.
  if (SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) {
    ZLOG_WARN("SetupDiGetDeviceInterfaceDetail size query failed on iteration " << index);
    return false;
  }
  // Whole DWORDs, so the record's alignment holds.
  std::vector<DWORD> buffer((required + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  // The API wants the size of the fixed structure here, not the size of the allocated buffer,
  // which goes in as a separate argument.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr)) {
    ZLOG_WARN("SetupDiGetDeviceInterfaceDetail failed on iteration " << index);
    return false;
  }
  // The path ends at its terminator or at the end of what the query filled.
  const size_t maxChars =
      (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
  size_t length = 0;
  while (length < maxChars && detail->DevicePath[length] != 0) ++length;
  WCHAR* copy = new (std::nothrow) WCHAR[length + 1];
  if (copy == nullptr) {
    ZLOG_WARN("Failed to allocated Path!");
    return false;
  }
  std::memcpy(copy, detail->DevicePath, length * sizeof(WCHAR));
  copy[length] = 0;
  // The text came from new[], so the array deleter has to go with it. The caller's path is
  // replaced only at this point, after every step has succeeded.
  path = DevicePath(copy, std::default_delete<WCHAR[]>());
  return true;
}

// Reads one registry property of the device at this index of the set as UTF-8. The text buffer
// must hold kDeviceTextChars bytes; it is written only on success.
bool WinUsbHal::GetDeviceProperty(int property, int index, HDEVINFO& set, char* text) {
  SP_DEVINFO_DATA info;
  std::memset(&info, 0, sizeof(info));
  info.cbSize = sizeof(info);
  if (!SetupDiEnumDeviceInfo(set, static_cast<DWORD>(index), &info)) {
    ZLOG_ERROR("SetupDiEnumDeviceInfo device = " << index << ", Error = " << GetLastError());
    return false;
  }
  // A 256-character buffer first; a longer property is fetched whole and cut below.
  std::vector<WCHAR> value(kDeviceTextChars + 1, 0);
  DWORD type = 0;
  DWORD required = 0;
  // The size is given in bytes and is one character less than the buffer holds, so the last zero
  // stays as a terminator whatever the property contains.
  BOOL ok = SetupDiGetDeviceRegistryPropertyW(set, &info, static_cast<DWORD>(property), &type,
                                              reinterpret_cast<PBYTE>(value.data()),
                                              kDeviceTextChars * sizeof(WCHAR), &required);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > 0) {
    // The extra element keeps the text terminated: 600 required bytes give 301 two-byte
    // characters, the last of them zero.
    value.assign(required / sizeof(WCHAR) + 1, 0);
    ok = SetupDiGetDeviceRegistryPropertyW(set, &info, static_cast<DWORD>(property), &type,
                                           reinterpret_cast<PBYTE>(value.data()), required,
                                           &required);
  }
  if (!ok) {
    ZLOG_ERROR("SetupDiGetDeviceRegistryProperty device= " << index
                                                           << ", Error = " << GetLastError());
    return false;
  }
  // UTF-8, so that the readers' conversion back to wide text keeps every character ("(R)",
  // the trade-mark sign, dashes); cut at a character boundary with the terminator kept.
  CopyUtf8Bounded(text, WideToUtf8(value.data()), kPropertyTextBytes);
  return true;
}

// Counts by VID/PID alone, without parsing a key, so the count can exceed the entries
// GetListOfZANTODevices fills. Zero means no camera, no tools instance or a failed walk.
int WinUsbHal::GetNumberOfConnectedZANTODevices() {
  ZantoTools* tools = ZantoTools::GetInstance();
  if (tools == nullptr) return 0;
  int count = 0;
  TZANTO_STATUS status = ForeachWinUsbDevice(std::vector<GUID>{kHardwareMonitorInterfaceGuid},
                                             [&](int, HDEVINFO, const WCHAR* path) {
                                               if (tools->isZanto_VID_PID(path)) ++count;
                                               return WinUsbEnumerationAction::Continue;
                                             });
  if (status != zantoSuccess) {
    ZLOG_WARN("Error during enumeration in GetNumberOfConnectedZANTODevices! Returning zero.");
    return 0;
  }
  return count;
}

// Completes the caller's list in place: a camera already entered under its key gets its
// hardware-monitor details added, another one takes a free entry. When the walk breaks off,
// entries completed before that stay filled.
TZANTO_STATUS WinUsbHal::GetListOfZANTODevices(TZANTODeviceDetails* list, int count) {
  ZantoTools* tools = ZantoTools::GetInstance();
  if (tools == nullptr || count < 0 || (list == nullptr && count > 0)) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  return ForeachWinUsbDevice(
      std::vector<GUID>{kHardwareMonitorInterfaceGuid},
      [&](int index, HDEVINFO set, const WCHAR* path) {
        std::string key;
        Device device;
        if (!tools->isZanto_VID_PID(path) || !tools->parseDeviceID(path, &key, &device)) {
          return WinUsbEnumerationAction::Continue;
        }
        const std::u16string_view pathText(path);
        if (pathText.size() >= kDeviceTextChars || key.size() >= kDeviceTextChars) {
          // A cut path or key would name another interface, or none.
          ZLOG_WARN("Device path " << WideToUtf8(pathText)
                                   << " does not fit the device record; skipped");
          return WinUsbEnumerationAction::Continue;
        }
        const int entry = findCorrespondingToIDIndexOnList(list, count, key);
        if (entry < 0) {
          ZLOG_ERROR("findCorrespondingToIDIndexOnList returned "
                     << entry << "action return WinUsbEnumerationAction::BreakWithRetryError");
          // The list has no room for this camera, for instance because it was plugged in after the
          // list was sized. The separate status tells the caller to try again.
          return WinUsbEnumerationAction::BreakWithRetryError;
        }
        TZANTODeviceDetails& details = list[entry];
        // A product id in neither list leaves Generation as the caller had it.
        if (tools->ContainsProductId(path, tools->Gen10ProductIds())) {
          details.Generation = Generation_1_0;
        } else if (tools->ContainsProductId(path, tools->Gen15ProductIds())) {
          details.Generation = Generation_1_5;
        }
        char location[kDeviceTextChars];
        char friendlyName[kDeviceTextChars];
        // Both texts go into local buffers first, so a failed read leaves the entry's texts and
        // its connected flag as they were.
        if (!GetDeviceProperty(kPropertyLocation, index, set, location) ||
            !GetDeviceProperty(kPropertyFriendlyName, index, set, friendlyName)) {
          ZLOG_ERROR("findCorrespondingToIDIndexOnList returned "
                     << entry << " while trying to get Location and Friendly Name!");
          return WinUsbEnumerationAction::BreakWithError;
        }
        CopyBoundedText(details.Location, location, kDeviceTextChars);
        CopyBoundedText(details.HWMonitorDevice.DevicePath, path, kDeviceTextChars);
        const std::u16string wideName = Utf8ToWide(friendlyName);
        CopyBoundedText(details.HWMonitorDevice.FriendlyName, wideName.c_str(), kDeviceTextChars);
        CopyBoundedText(details.DeviceID, key.c_str(), kDeviceTextChars);
        // From here on the entry no longer counts as free, and the key stored above leads a
        // repeated call back to it.
        details.HWMonitorConnected = true;
        return WinUsbEnumerationAction::Continue;
      });
}

TZANTO_STATUS WinUsbHal::GetCameraLocation(std::string deviceKey, char* location) {
  ZantoTools* tools = ZantoTools::GetInstance();
  if (tools == nullptr || location == nullptr) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  bool found = false;
  TZANTO_STATUS status = ForeachWinUsbDevice(
      std::vector<GUID>{kHardwareMonitorInterfaceGuid},
      [&](int index, HDEVINFO set, const WCHAR* path) {
        std::string key;
        Device device;
        if (!tools->isZanto_VID_PID(path) || !tools->parseDeviceID(path, &key, &device) ||
            key != deviceKey) {
          return WinUsbEnumerationAction::Continue;
        }
        if (!GetDeviceProperty(kPropertyLocation, index, set, location)) {
          ZLOG_WARN("GetCameraLocation found the device, but cound not get location info!");
          return WinUsbEnumerationAction::BreakWithError;
        }
        found = true;
        return WinUsbEnumerationAction::BreakWithSuccess;
      });
  // The walk also succeeds when no path matched, so its status counts only after a hit. A failed
  // property read leaves found false and is reported as not connected too.
  return found ? status : zantoDeviceNotConnected;
}

TZANTO_STATUS WinUsbHal::UpdateDeviceId(const char* deviceId) {
  // A cut id would select another camera's interface and mutex, or none: refuse it.
  if (deviceId == nullptr || std::strlen(deviceId) >= sizeof(m_deviceId)) {
    ZLOG_ERROR("UpdateDeviceId: the device id is missing or longer than " << sizeof(m_deviceId) - 1
                                                                          << " characters");
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  std::memcpy(m_deviceId, deviceId, std::strlen(deviceId) + 1);
  // The mutex has to follow the id: SendHWmonitorCommand locks it before ReopenWinUsb looks for
  // the interface whose key equals m_deviceId.
  return m_mutex.UpdateId(m_deviceId);
}
