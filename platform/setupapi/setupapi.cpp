/*
 * Answers SetupAPI calls from snapshots of what camsim reports. SetupDiGetClassDevsW filters the
 * camera interface records, and for device lists also the nodes, into a heap-allocated DeviceSet
 * whose address is the handle; SetupDiCreateDeviceInfoList starts an empty one. Calls on a set
 * look the handle up in g_sets first, then find their element through the 1-based numbers left in
 * the caller's structures. A new node goes through SetupDiCreateDeviceInfoW, the hardware-id
 * setter and DIF_REGISTERDEVICE, and removal needs SetupDiSetClassInstallParamsW before
 * DIF_REMOVE. A handle stays registered until SetupDiDestroyDeviceInfoList frees its set.
 * SetupDiGetINFClassW stands apart and only parses a file.
 */
#include "platform/setupapi/setupapi.h"

#include "platform/device/client.h"
#include "platform/device/devnode_wire.h"
#include "platform/win32/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace dev = platform::device;
namespace nodes = platform::device::devnode_wire;

// Setup classes the camera's functions install under.
constexpr GUID kClassCamera = platform::GuidFromText("{CA3E7AB9-B4C3-4AE6-8251-579EF933890F}");
constexpr GUID kClassUsbDevice = platform::GuidFromText("{88BAE032-5A81-49F0-BC3D-A4FF138216D6}");
constexpr GUID kClassUsb = platform::GuidFromText("{36FC9E60-C465-11CF-8056-444553540000}");

// One element of a set. isNode tells which half is meaningful: record for a camera function, node
// for the rest.
struct Device {
  dev::InterfaceRecord record;  // the first interface seen of the device (a camera function)
  // A node beside the cameras, or an element made by SetupDiCreateDeviceInfoW (pending until
  // registered, when node.instanceId is set).
  bool isNode = false;
  nodes::Node node;
  // Set by SetupDiCreateDeviceInfoW and cleared by a successful DIF_REGISTERDEVICE. Hardware ids
  // can be set only while it is true, and removal is refused until it is false.
  bool pending = false;
  std::string className;
  DI_FUNCTION classInstall = 0;  // the function whose parameters were set
  // DI_NEEDREBOOT or 0, from the last successful register or remove; it is reported together with
  // the node's own installFlags.
  DWORD installFlags = 0;
};

// One interface that passed the filter. It holds its own copy of the record, because the device's
// record is that of the first interface only.
struct InterfaceEntry {
  dev::InterfaceRecord record;
  GUID classGuid;
  size_t device;  // index in DeviceSet::devices
};

// Both vectors only grow while the set lives, so an index handed out to a caller keeps naming the
// same entry.
struct DeviceSet {
  std::vector<InterfaceEntry> interfaces;
  std::vector<Device> devices;
};

// Guards g_sets itself. It is held for lookup, insertion and erasure, not while a call works on a
// set's contents.
std::mutex g_setsMutex;
std::set<DeviceSet*> g_sets;

// The handle is compared with the registered addresses and not dereferenced, so a null handle,
// INVALID_HANDLE_VALUE or one already destroyed ends in ERROR_INVALID_HANDLE.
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
  // The text takes 38 characters with braces and dashes, 39 with the NUL.
  char buf[40];
  std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// The size test comes first because std::equal is given no end for b and would read past a shorter
// one. The casts are needed because toupper is undefined for negative char values, which UTF-8
// bytes can be.
bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Derives the setup class, as the record's classGuid is the interface class. Interfaces 0 and 2
// are cameras, interface 1 falls through to kClassUsbDevice, and a negative number means kClassUsb
// only together with the composite friendly name.
GUID SetupClassOf(const dev::InterfaceRecord& r) {
  if (r.interfaceNumber == 0 || r.interfaceNumber == 2) return kClassCamera;
  if (r.interfaceNumber < 0 && r.friendlyName == "USB Composite Device") return kClassUsb;
  return kClassUsbDevice;
}

// Index of the entry for SP_DEVINFO_DATA::DevInst / SP_DEVICE_INTERFACE_DATA::Reserved (1-based,
// 0 never valid).
Device* DeviceOf(DeviceSet& set, const SP_DEVINFO_DATA* info) {
  // With two devices in the set, DevInst 1 and 2 pass and give devices[0] and devices[1], while 0
  // and 3 are refused. The result points into the vector, so it must not be kept across an
  // insertion.
  if (info == nullptr || info->cbSize != sizeof(SP_DEVINFO_DATA) || info->DevInst == 0 ||
      info->DevInst > set.devices.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &set.devices[info->DevInst - 1];
}

// GuidFromText throws on malformed text. Here that becomes an all-zero GUID, so that one node with
// a bad class id does not make filling its SP_DEVINFO_DATA fail.
GUID GuidOrNull(const std::string& text) {
  try {
    return platform::GuidFromText(text);
  } catch (...) {
    return GUID{};
  }
}

// The caller must have checked index and cbSize. cbSize is left as it is, and DevInst becomes
// index + 1, which DeviceOf later turns back into the index.
void FillDeviceInfo(DeviceSet& set, size_t index, SP_DEVINFO_DATA* info) {
  const Device& d = set.devices[index];
  info->ClassGuid = d.isNode ? GuidOrNull(d.node.classGuid) : SetupClassOf(d.record);
  info->DevInst = static_cast<DWORD>(index + 1);
  info->Reserved = 0;
}

// Writes a UTF-16 value (REG_SZ, or REG_MULTI_SZ with its extra terminator).
BOOL PutText(const std::u16string& value, bool multi, PDWORD valueType, PBYTE buffer,
             DWORD bufferSize, PDWORD requiredSize) {
  // The terminators are part of the size: "ab" as REG_SZ is 3 units or 6 bytes, and the list "a",
  // NUL, "b" as REG_MULTI_SZ is 5 units or 10 bytes.
  std::u16string v = value;
  v.push_back(0);
  if (multi) v.push_back(0);
  const DWORD bytes = static_cast<DWORD>(v.size() * sizeof(char16_t));
  // Type and size are written before the buffer is judged, so a first call without a buffer learns
  // how much to allocate.
  if (valueType) *valueType = multi ? REG_MULTI_SZ : REG_SZ;
  if (requiredSize) *requiredSize = bytes;
  if (buffer == nullptr || bufferSize < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, v.data(), bytes);
  return TRUE;
}

// The nodes beside the cameras; none when camsim has no such service.
std::vector<nodes::Node> ListNodes() {
  std::vector<nodes::Node> out;
  auto connection = dev::Connection::Open();
  if (!connection) return out;
  const dev::Reply reply = connection->CallFeature(nodes::kService, nodes::kOpList, {});
  connection->Close();
  if (reply.status != 0) return out;
  dev::WireReader r(reply.body);
  const uint32_t count = r.U32();
  // The count comes from the reply, so the loop also ends when the reader fails or after 4096
  // nodes. Nodes read before a bad one are kept.
  for (uint32_t i = 0; i < count && r.ok() && i < 4096; ++i) {
    nodes::Node n;
    if (!nodes::ReadNode(r, n)) break;
    out.push_back(std::move(n));
  }
  return out;
}

// One request to the node service: its status (0 success) and reply.
uint32_t CallNodes(uint32_t op, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply) {
  auto connection = dev::Connection::Open();
  if (!connection) return ERROR_FILE_NOT_FOUND;
  const dev::Reply answer = connection->CallFeature(nodes::kService, op, body);
  connection->Close();
  // Copied whatever the status is, so callers test the status before they decode the reply.
  // Without a connection the reply is left untouched.
  if (reply) *reply = answer.body;
  return answer.status;
}

}  // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
  (void)parent;
  const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
  const bool all = (flags & DIGCF_ALLCLASSES) != 0;
  // Without DIGCF_ALLCLASSES a class is required, and the filters below dereference classGuid
  // relying on this check.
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
  // The added backslash makes the match end at the enumerator's name: "USB" accepts ids starting
  // with "USB\" but not "USBSTOR\".
  if (enumerator != nullptr && *enumerator != 0) prefix = platform::Utf16ToUtf8(enumerator) + "\\";

  auto set = new DeviceSet;
  for (auto& r : records) {
    if (!prefix.empty() &&
        !(r.instanceId.size() >= prefix.size() &&
          EqualNoCase(std::string_view(r.instanceId).substr(0, prefix.size()), prefix))) {
      continue;
    }
    // classGuid means an interface class with DIGCF_DEVICEINTERFACE and a setup class without it,
    // hence the two different comparisons.
    if (interfaces) {
      if (!all && !EqualNoCase(r.classGuid, GuidText(*classGuid))) continue;
    } else if (!all && !IsEqualGUID(SetupClassOf(r), *classGuid)) {
      continue;
    }
    // The vector's size serves as "not found yet". If the loop meets the same instance id, the
    // index points at that element and no second one is added, so several interfaces can share a
    // device.
    size_t device = set->devices.size();
    for (size_t i = 0; i < set->devices.size(); ++i) {
      if (EqualNoCase(set->devices[i].record.instanceId, r.instanceId)) device = i;
    }
    if (device == set->devices.size()) {
      Device d;
      d.record = r;
      set->devices.push_back(std::move(d));
    }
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
  // Nodes have no interface records, so they appear only in lists of devices, after the cameras.
  if (!interfaces) {
    for (nodes::Node& n : ListNodes()) {
      if (!prefix.empty() &&
          !(n.instanceId.size() >= prefix.size() &&
            EqualNoCase(std::string_view(n.instanceId).substr(0, prefix.size()), prefix))) {
        continue;
      }
      if (!all && !EqualNoCase(n.classGuid, GuidText(*classGuid))) continue;
      // DIGCF_PRESENT has an effect only here: nodes can be absent, while the camera records have
      // been taken without looking at it.
      if ((flags & DIGCF_PRESENT) && !n.present) continue;
      Device d;
      d.isNode = true;
      d.node = std::move(n);
      set->devices.push_back(std::move(d));
    }
  }
  // The set is registered last, when it is complete, since from here on its address is accepted as
  // a handle. A set with no matches is still a success and enumerates as empty.
  std::lock_guard lock(g_setsMutex);
  g_sets.insert(set);
  return set;
}

// Each call scans from the start and counts matches, so index numbers the interfaces of this class
// (and device, if given), not the slots of the vector.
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
    // If slots 0, 2 and 3 match and index is 1, slot 0 is passed with seen 0, slot 2 is taken with
    // seen 1, and Reserved becomes 3.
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
  // Reserved is the slot number plus one that SetupDiEnumDeviceInterfaces stored; 0, as in a
  // structure that was only zeroed, is refused.
  if (interfaceData == nullptr || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      interfaceData->Reserved == 0 || interfaceData->Reserved > set->interfaces.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const InterfaceEntry& e = set->interfaces[interfaceData->Reserved - 1];
  const std::u16string path = platform::Utf8ToUtf16(e.record.path);
  // Counted from the start of the structure: a path of 10 units needs 4 + 11 * 2 = 26 bytes.
  // sizeof the structure would not do, as it includes one array element and padding.
  const DWORD required = static_cast<DWORD>(
      offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (requiredSize) *requiredSize = required;
  if (detail == nullptr) {
    // A null detail with size 0 is the normal size query. With a nonzero size the arguments
    // contradict each other, which gives a different error.
    SetLastError(detailSize == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // cbSize is the fixed size of the structure, not of the caller's buffer; the buffer's length
  // arrives in detailSize.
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
  const Device& d = set->devices[index];
  // The node's own error takes the place of ERROR_NO_MORE_ITEMS, so a caller can tell a broken
  // enumeration from its end. The elements after it can still be read by a higher index.
  if (d.isNode && d.node.enumerationError != 0) {
    SetLastError(d.node.enumerationError);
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
  // Nodes answer only for hardware ids and description. Another property, or an empty value, falls
  // to ERROR_INVALID_DATA below.
  if (d->isNode) {
    if (property == SPDRP_HARDWAREID) {
      if (d->node.hardwareIdError != 0) {
        SetLastError(d->node.hardwareIdError);
        return FALSE;
      }
      if (!d->node.hardwareIds.empty()) {
        std::u16string ids;
        for (size_t i = 0; i < d->node.hardwareIds.size(); ++i) {
          // Only the NULs between strings are added here; PutText appends the last string's
          // terminator and the one that ends the list.
          if (i) ids.push_back(0);
          ids += platform::Utf8ToUtf16(d->node.hardwareIds[i]);
        }
        return PutText(ids, true, valueType, buffer, bufferSize, requiredSize);
      }
    } else if (property == SPDRP_DEVICEDESC && !d->node.description.empty()) {
      return PutText(platform::Utf8ToUtf16(d->node.description), false, valueType, buffer,
                     bufferSize, requiredSize);
    }
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  const dev::InterfaceRecord& r = d->record;
  switch (property) {
    case SPDRP_DEVICEDESC:
      return PutText(platform::Utf8ToUtf16(r.description), false, valueType, buffer, bufferSize,
                     requiredSize);
    case SPDRP_FRIENDLYNAME:
      // An empty friendly name or location counts as absent and leaves the switch for
      // ERROR_INVALID_DATA, whereas an empty description is returned as an empty string.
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
      // Nine characters are "&REV_" and four digits: "USB\VID_1234&PID_5678&REV_0100&MI_00"
      // becomes "USB\VID_1234&PID_5678&MI_00". An id without a revision is listed twice.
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
  // Two keys are answered, the description here and the physical location below. A key matches
  // only if both its GUID and its pid do.
  if (std::memcmp(&key->fmtid, &DEVPKEY_Device_DeviceDesc.fmtid, sizeof(GUID)) == 0 &&
      key->pid == DEVPKEY_Device_DeviceDesc.pid) {
    const std::string& text = d->isNode ? d->node.description : d->record.description;
    if (text.empty()) {
      SetLastError(ERROR_NOT_FOUND);
      return FALSE;
    }
    std::u16string wide = platform::Utf8ToUtf16(text);
    wide.push_back(0);
    const DWORD bytes = static_cast<DWORD>(wide.size() * sizeof(char16_t));
    if (type) *type = DEVPROP_TYPE_STRING;
    if (requiredSize) *requiredSize = bytes;
    if (buffer == nullptr || bufferSize < bytes) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(buffer, wide.data(), bytes);
    return TRUE;
  }
  const std::vector<uint8_t>& pld = d->record.pld;  // empty for the nodes
  // Another key and a device without location data give the same error, so the caller cannot tell
  // them apart.
  if (std::memcmp(&key->fmtid, &DEVPKEY_Device_PhysicalDeviceLocation.fmtid, sizeof(GUID)) != 0 ||
      key->pid != DEVPKEY_Device_PhysicalDeviceLocation.pid || pld.empty()) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  // Binary data: the size is that of the stored bytes, with no terminator added.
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

// Lookup and erasure happen under one lock, so of two calls with the same handle only one gets the
// pointer to delete; the other fails with ERROR_INVALID_HANDLE.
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

namespace {

constexpr size_t kMaxInfBytes = 1 << 20;

std::string Trim(std::string text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text.find_first_not_of(blanks);
  // Text of blanks only has no first character to keep; without this return, substr would throw on
  // npos.
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

// The INF's text as UTF-8: UTF-16LE when it starts with its byte-order mark.
std::string InfText(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // The mark's two bytes are left out and an odd last byte is dropped: 7 bytes give (7 - 2) / 2
    // = 2 units.
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    std::memcpy(wide.data(), bytes.data() + 2, wide.size() * 2);
    return platform::Utf16ToUtf8(wide);
  }
  // A UTF-8 mark must go too, or a section header on the first line would not start with '[' and
  // would be missed. Text without a mark is passed on unchanged.
  size_t skip =
      bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end());
}

// A value without its comment and quotes.
std::string InfValue(std::string value) {
  // A semicolon starts a comment only outside quotes: "A;B" in quotes followed by ; note gives
  // A;B. Blanks at the ends are trimmed after the quotes are gone, so quoting does not preserve
  // them.
  bool quoted = false;
  std::string out;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == ';' && !quoted) break;
    out.push_back(c);
  }
  return Trim(out);
}

}  // namespace

BOOL SetupDiGetINFClassW(PCWSTR infName, LPGUID classGuid, PWSTR className, DWORD classNameSize,
                         PDWORD requiredSize) {
  if (infName == nullptr || classGuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ifstream file(platform::TranslatePath(std::u16string_view(infName)), std::ios::binary);
  if (!file) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<uint8_t> bytes;
  char chunk[4096];
  // The last chunk is usually short: read then reports failure although gcount is above 0, and the
  // second condition keeps those bytes. The next read gets nothing and ends the loop.
  while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    // Tested after each chunk, so a huge file is given up at most one chunk past the limit.
    if (bytes.size() > kMaxInfBytes) {
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    }
  }
  std::string name, guid;
  bool inVersion = false;
  std::stringstream lines(InfText(bytes));
  for (std::string line; std::getline(lines, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // Each header line decides anew whether the following keys count. For "[Version]" close is
      // 8, and substr(1, 7) is the name; a header without its bracket switches the section off.
      inVersion =
          close != std::string::npos && EqualNoCase(Trim(line.substr(1, close - 1)), "Version");
      continue;
    }
    if (!inVersion) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    // A repeated key replaces the earlier value, also when a second Version section brings it.
    if (EqualNoCase(key, "Class")) name = InfValue(line.substr(equals + 1));
    if (EqualNoCase(key, "ClassGUID")) guid = InfValue(line.substr(equals + 1));
  }
  GUID id{};
  // A missing ClassGUID is accepted and leaves id all zero; only text that cannot be parsed is an
  // error.
  if (!guid.empty()) {
    try {
      id = platform::GuidFromText(guid);
    } catch (...) {
      SetLastError(ERROR_INVALID_CLASS);
      return FALSE;
    }
  }
  // A NUL inside the name would make the caller's string end early, so such a name is treated like
  // a missing one.
  if (name.empty() || name.find('\0') != std::string::npos) {
    SetLastError(ERROR_INVALID_CLASS);
    return FALSE;
  }
  const std::u16string wide = platform::Utf8ToUtf16(name);
  // Sizes here are in UTF-16 units, not bytes: "Camera" needs 7, and 14 bytes are copied.
  // requiredSize is set before the buffer test, while classGuid is written only on success.
  const DWORD needed = static_cast<DWORD>(wide.size() + 1);
  if (requiredSize) *requiredSize = needed;
  if (className == nullptr || classNameSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(className, wide.c_str(), needed * sizeof(char16_t));
  *classGuid = id;
  return TRUE;
}

// Neither argument is kept: the set is not bound to a class, and each element brings its own in
// SetupDiCreateDeviceInfoW.
HDEVINFO SetupDiCreateDeviceInfoList(const GUID*, HWND) {
  auto set = new DeviceSet;
  std::lock_guard lock(g_setsMutex);
  g_sets.insert(set);
  return set;
}

BOOL SetupDiCreateDeviceInfoW(HDEVINFO h, PCWSTR deviceName, const GUID* classGuid, PCWSTR, HWND,
                              DWORD flags, PSP_DEVINFO_DATA device) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  if (deviceName == nullptr || *deviceName == 0 || classGuid == nullptr ||
      !(flags & DICD_GENERATE_ID)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = platform::Utf16ToUtf8(deviceName);
  // A backslash would make this an instance id instead of a class name. The length limit counts
  // UTF-8 bytes, so at most 199 are accepted.
  if (name.find('\\') != std::string::npos || name.size() >= 200) {
    SetLastError(ERROR_INVALID_DEVINST_NAME);
    return FALSE;
  }
  // Checked before the element is added, so a bad structure does not leave an unwanted element
  // behind.
  if (device != nullptr && device->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  Device d;
  d.isNode = true;
  d.pending = true;
  d.className = name;
  d.node.classGuid = GuidText(*classGuid);
  set->devices.push_back(std::move(d));
  if (device) FillDeviceInfo(*set, set->devices.size() - 1, device);
  return TRUE;
}

BOOL SetupDiSetDeviceRegistryPropertyW(HDEVINFO h, PSP_DEVINFO_DATA info, DWORD property,
                                       const BYTE* buffer, DWORD size) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  // Ids are sent to the service only at registration, so a later change here would not reach the
  // node.
  if (property != SPDRP_HARDWAREID || !d->pending) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // size is in bytes. The shortest input let through is two units, though a list with one id needs
  // at least three.
  if (buffer == nullptr || size % 2 != 0 || size < 4) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::vector<std::string> ids;
  std::u16string current;
  const size_t units = size / 2;
  bool ended = false;
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    // Copied by memcpy because a BYTE buffer need not be aligned for char16_t.
    std::memcpy(&unit, buffer + 2 * i, 2);
    if (unit != 0) {
      current.push_back(unit);
      continue;
    }
    // An empty string ends the list: for A, NUL, B, NUL, NUL the loop stops at i = 4 with two ids.
    // Units after that are ignored.
    if (current.empty()) {
      ended = true;
      break;
    }
    ids.push_back(platform::Utf16ToUtf8(current));
    current.clear();
  }
  // Without the final empty string the list may have been cut off, so nothing is stored and the
  // earlier ids remain.
  if (!ended || ids.empty() || ids.size() > nodes::kMaxHardwareIds) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  d->node.hardwareIds = std::move(ids);
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsW(HDEVINFO h, PSP_DEVINFO_DATA info,
                                   PSP_CLASSINSTALL_HEADER params, DWORD size) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  if (params == nullptr || size < sizeof(SP_CLASSINSTALL_HEADER) ||
      params->cbSize != sizeof(SP_CLASSINSTALL_HEADER)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // DIF_REMOVE is the only function with parameters here, and its size must match exactly. Scope
  // and HwProfile are not read.
  if (params->InstallFunction != DIF_REMOVE || size != sizeof(SP_REMOVEDEVICE_PARAMS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Remembered on the element, where SetupDiCallClassInstaller looks for it before it removes the
  // node.
  d->classInstall = DIF_REMOVE;
  return TRUE;
}

BOOL SetupDiCallClassInstaller(DI_FUNCTION function, HDEVINFO h, PSP_DEVINFO_DATA info) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  dev::WireWriter w;
  std::vector<uint8_t> reply;
  if (function == DIF_REGISTERDEVICE) {
    if (!d->pending) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The order on the wire is class name, class id, number of hardware ids, then the ids.
    w.Str(d->className)
        .Str(d->node.classGuid)
        .U32(static_cast<uint32_t>(d->node.hardwareIds.size()));
    for (const std::string& id : d->node.hardwareIds) w.Str(id);
    // On failure the element stays pending, so the registration can be tried again.
    if (const uint32_t error = CallNodes(nodes::kOpCreate, w.Take(), &reply)) {
      SetLastError(error);
      return FALSE;
    }
    dev::WireReader r(reply);
    // The service chooses the instance id. It is kept because DIF_REMOVE names the node by it.
    d->node.instanceId = r.Str();
    d->pending = false;
    d->installFlags = 0;
    return TRUE;
  }
  if (function == DIF_REMOVE) {
    if (!d->isNode) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // An element that was never registered has no node to remove, and the removal parameters must
    // have been set on this same element.
    if (d->pending || d->classInstall != DIF_REMOVE) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    w.Str(d->node.instanceId);
    if (const uint32_t error = CallNodes(nodes::kOpRemove, w.Take(), &reply)) {
      // The service's general "not found" is turned into the SetupAPI error for a missing device.
      SetLastError(error == ERROR_FILE_NOT_FOUND ? ERROR_NO_SUCH_DEVINST : error);
      return FALSE;
    }
    dev::WireReader r(reply);
    // The reply's first byte tells whether a restart is needed; nonzero becomes DI_NEEDREBOOT.
    d->installFlags = r.U8() ? DI_NEEDREBOOT : 0;
    // The element is only marked, not erased, since erasing it would shift the DevInst numbers of
    // those after it.
    d->node.present = false;
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO h, PSP_DEVINFO_DATA info,
                                    PSP_DEVINSTALL_PARAMS_W params) {
  DeviceSet* set = SetOf(h);
  if (!set) return FALSE;
  Device* d = DeviceOf(*set, info);
  if (!d) return FALSE;
  if (params == nullptr || params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_W)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // The memset clears cbSize as well, so it is saved and put back.
  const DWORD size = params->cbSize;
  std::memset(params, 0, sizeof *params);
  params->cbSize = size;
  // Joins the result of the last change made through this set with the flags the service listed
  // for the node. Camera functions report 0.
  params->Flags = d->isNode ? (d->installFlags | d->node.installFlags) : 0;
  return TRUE;
}

HDEVINFO SetupDiGetClassDevsExW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags,
                                HDEVINFO set, PCWSTR machine, PVOID reserved) {
  // Adding to an existing set and asking another machine are refused; what remains is exactly the
  // plain call.
  if (set != nullptr || reserved != nullptr || (machine != nullptr && *machine != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  return SetupDiGetClassDevsW(classGuid, enumerator, parent, flags);
}
