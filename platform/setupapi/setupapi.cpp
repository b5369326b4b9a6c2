#include "platform/setupapi/setupapi.h"

#include "platform/device/client.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace dev = platform::device;

// Setup classes the camera's functions install under.
constexpr GUID kClassCamera = platform::GuidFromText("{CA3E7AB9-B4C3-4AE6-8251-579EF933890F}");
constexpr GUID kClassUsbDevice = platform::GuidFromText("{88BAE032-5A81-49F0-BC3D-A4FF138216D6}");
constexpr GUID kClassUsb = platform::GuidFromText("{36FC9E60-C465-11CF-8056-444553540000}");

struct Device {
  dev::InterfaceRecord record;  // the first interface seen of the device
};

struct InterfaceEntry {
  dev::InterfaceRecord record;
  GUID classGuid;
  size_t device;  // index in DeviceSet::devices
};

struct DeviceSet {
  std::vector<InterfaceEntry> interfaces;
  std::vector<Device> devices;
};

std::mutex g_setsMutex;
std::set<DeviceSet*> g_sets;

DeviceSet* SetOf(HDEVINFO h) {
  std::lock_guard lock(g_setsMutex);
  auto it = g_sets.find(static_cast<DeviceSet*>(h));
  if (it == g_sets.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return *it;
}

std::string GuidText(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

GUID SetupClassOf(const dev::InterfaceRecord& r) {
  if (r.interfaceNumber == 0 || r.interfaceNumber == 2) return kClassCamera;
  if (r.interfaceNumber < 0 && r.friendlyName == "USB Composite Device") return kClassUsb;
  return kClassUsbDevice;
}

// Index of the entry for SP_DEVINFO_DATA::DevInst / SP_DEVICE_INTERFACE_DATA::Reserved (1-based,
// 0 never valid).
const Device* DeviceOf(DeviceSet& set, const SP_DEVINFO_DATA* info) {
  if (info == nullptr || info->cbSize != sizeof(SP_DEVINFO_DATA) || info->DevInst == 0 ||
      info->DevInst > set.devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.devices[info->DevInst - 1];
}

void FillDeviceInfo(DeviceSet& set, size_t index, SP_DEVINFO_DATA* info) {
  info->ClassGuid = SetupClassOf(set.devices[index].record);
  info->DevInst = static_cast<DWORD>(index + 1);
  info->Reserved = 0;
}

// Writes a UTF-16 value (REG_SZ, or REG_MULTI_SZ with its extra terminator).
BOOL PutText(const std::u16string& value, bool multi, PDWORD valueType, PBYTE buffer,
             DWORD bufferSize, PDWORD requiredSize) {
  std::u16string v = value;
  v.push_back(0);
  if (multi) v.push_back(0);
  const DWORD bytes = static_cast<DWORD>(v.size() * sizeof(char16_t));
  if (valueType) *valueType = multi ? REG_MULTI_SZ : REG_SZ;
  if (requiredSize) *requiredSize = bytes;
  if (buffer == nullptr || bufferSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, v.data(), bytes);
  return TRUE;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
  (void)parent;
  const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
  const bool all = (flags & DIGCF_ALLCLASSES) != 0;
  if (!all && classGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  uint32_t error = 0;
  // camsim knows only present devices: DIGCF_PRESENT or not, the same list.
  std::vector<dev::InterfaceRecord> records = dev::ListInterfaces(&error);
  if (error != 0) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  std::string prefix;
  if (enumerator != nullptr && *enumerator != 0) prefix = platform::Utf16ToUtf8(enumerator) + "\\";

  auto set = new DeviceSet;
  for (auto& r : records) {
    if (!prefix.empty() &&
        !(r.instanceId.size() >= prefix.size() &&
          EqualNoCase(std::string_view(r.instanceId).substr(0, prefix.size()), prefix))) {
      continue;
    }
    if (interfaces) {
      if (!all && !EqualNoCase(r.classGuid, GuidText(*classGuid))) continue;
    } else if (!all && !IsEqualGUID(SetupClassOf(r), *classGuid)) {
      continue;
    }
    size_t device = set->devices.size();
    for (size_t i = 0; i < set->devices.size(); ++i) {
      if (EqualNoCase(set->devices[i].record.instanceId, r.instanceId)) device = i;
    }
    if (device == set->devices.size()) set->devices.push_back(Device{r});
    if (interfaces) {
      GUID guid;
      try {
        guid = platform::GuidFromText(r.classGuid);
      } catch (...) {
        continue;  // not a class id: camsim and this side disagree, leave the interface out
      }
      set->interfaces.push_back(InterfaceEntry{r, guid, device});
    }
  }
  std::lock_guard lock(g_setsMutex);
  g_sets.insert(set);
  return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO h, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                 DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  if (interfaceClass == nullptr || interfaceData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  const Device* only = nullptr;
  if (device != nullptr && !(only = DeviceOf(*set, device))) return FALSE;
  DWORD seen = 0;
  for (size_t i = 0; i < set->interfaces.size(); ++i) {
    const InterfaceEntry& e = set->interfaces[i];
    if (!IsEqualGUID(e.classGuid, *interfaceClass)) continue;
    if (only && &set->devices[e.device] != only) continue;
    if (seen++ != index) continue;
    interfaceData->InterfaceClassGuid = e.classGuid;
    interfaceData->Flags = SPINT_ACTIVE;
    interfaceData->Reserved = i + 1;
    return TRUE;
  }
  SetLastError(ERROR_NO_MORE_ITEMS);
  return FALSE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO h, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      PDWORD requiredSize, PSP_DEVINFO_DATA device) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved == 0 || interfaceData->Reserved > set->interfaces.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InterfaceEntry& e = set->interfaces[interfaceData->Reserved - 1];
  const std::u16string path = platform::Utf8ToUtf16(e.record.path);
  const DWORD required = static_cast<DWORD>(
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (requiredSize) *requiredSize = required;
  if (detail == nullptr) {
    SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detailSize < required) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  if (device != nullptr) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    FillDeviceInfo(*set, e.device, device);
  }
  return TRUE;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO h, DWORD index, PSP_DEVINFO_DATA device) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  if (device == nullptr || device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (index >= set->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  FillDeviceInfo(*set, index, device);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA info, DWORD property,
                                       PDWORD valueType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  const Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  const dev::InterfaceRecord& r = d->record;
  switch (property) {
    case SPDRP_DEVICEDESC:
      return PutText(platform::Utf8ToUtf16(r.description), false, valueType, buffer, bufferSize,
                     requiredSize);
    case SPDRP_FRIENDLYNAME:
      if (r.friendlyName.empty()) break;
      return PutText(platform::Utf8ToUtf16(r.friendlyName), false, valueType, buffer, bufferSize,
                     requiredSize);
    case SPDRP_LOCATION_INFORMATION:
      if (r.location.empty()) break;
      return PutText(platform::Utf8ToUtf16(r.location), false, valueType, buffer, bufferSize,
                     requiredSize);
    case SPDRP_HARDWAREID: {
      // The full id, then the id without the revision, as a multi-string.
      std::string second = r.hardwareId;
      auto rev = second.find("&REV_");
      if (rev != std::string::npos) second.erase(rev, 9);
      std::u16string ids = platform::Utf8ToUtf16(r.hardwareId);
      ids.push_back(0);
      ids += platform::Utf8ToUtf16(second);
      return PutText(ids, true, valueType, buffer, bufferSize, requiredSize);
    }
    default:
      break;
  }
  // The device has no such property.
  SetLastError(ERROR_INVALID_DATA);
  return FALSE;
}

BOOL SetupDiGetDevicePropertyW(HDEVINFO h, PSP_DEVINFO_DATA info, const DEVPROPKEY* key,
                               DEVPROPTYPE* type, PBYTE buffer, DWORD bufferSize,
                               PDWORD requiredSize, DWORD flags) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  const Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  if (key == nullptr || flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<uint8_t>& pld = d->record.pld;
  if (std::memcmp(&key->fmtid, &DEVPKEY_Device_PhysicalDeviceLocation.fmtid, sizeof(GUID)) != 0 ||
      key->pid != DEVPKEY_Device_PhysicalDeviceLocation.pid || pld.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  const DWORD bytes = static_cast<DWORD>(pld.size());
  if (type) *type = DEVPROP_TYPE_BINARY;
  if (requiredSize) *requiredSize = bytes;
  if (buffer == nullptr || bufferSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, pld.data(), bytes);
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO h) {
  DeviceSet* set = nullptr;
  {
    std::lock_guard lock(g_setsMutex);
    auto it = g_sets.find(static_cast<DeviceSet*>(h));
    if (it == g_sets.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    set = *it;
    g_sets.erase(it);
  }
  delete set;
  return TRUE;
}
