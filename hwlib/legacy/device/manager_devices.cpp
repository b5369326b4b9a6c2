// Camera arrival and removal, the DFU-mode camera, sleep and resume: what the pump thread does
// with each notification of the hidden window.
#include <cstring>
#include <string>
#include <vector>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/device/firmware_service.h"
#include "hwlib/legacy/device/manager.h"
#include "platform/setupapi/setupapi.h"

namespace {

constexpr const char* kUnit = "Manager";
// Must equal the length of both prefixes below: 4 characters of path lead-in, 4 for "usb#", 8 for
// the vid part, 1 for "&" and 8 for the pid part make 25. IsDfuDevicePresent cuts a path to this
// many characters and compares for exact equality, so a prefix of another length would never
// match.
constexpr size_t kDfuPrefixChars = 25;
constexpr const char16_t* kDfuPathPrefixes[] = {u"\\\\?\\usb#vid_7a3c&pid_0a69",
                                                u"\\\\?\\usb#vid_7a3c&pid_0a95"};
// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}.
constexpr GUID kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

constexpr const char16_t* kColorName = u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB";
constexpr const char16_t* kDepthName = u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth";
constexpr const char16_t* kHwMonitorName = u"Kolva(R) Tessaview(TM) 3D Camera (Front M410)";

// These three numbers are compared with the one isZanto_VID_PID reads from a path. Any other
// number reaches the default branches: BuildDeviceDetails then fails, and a removal clears no flag
// and sets no part marker.
constexpr int kColorInterface = 0;
constexpr int kDepthInterface = 2;
constexpr int kHwMonitorInterface = 4;

void Log(const std::string& text) { ZantoLog(LogLevel_Debug, text); }

void SetPart(TDeviceNamePath& part, const char16_t* name, const char16_t* path) {
  CopyBoundedText(part.FriendlyName, name, kDeviceTextChars);
  CopyBoundedText(part.DevicePath, path, kDeviceTextChars);
}

const char* PartName(int interfaceNumber) {
  switch (interfaceNumber) {
    case kColorInterface:
      return "RGB";
    case kDepthInterface:
      return "DPT";
    default:
      return "HWM";
  }
}

// The path's device id and interface number; false (logged) for a null or foreign path.
bool CheckPath(const char16_t* path, std::string& deviceId, int& interfaceNumber) {
  if (!path) {
    Log("DeviceId is NULL!");
    return false;
  }
  // Preset so that the caller sees -1, which matches no known interface, if the parser leaves the
  // number unset.
  interfaceNumber = -1;
  if (!ZantoTools::Instance()->isZanto_VID_PID(path, deviceId, interfaceNumber)) {
    Log("isZanto_VID_PID failed!");
    return false;
  }
  return true;
}

}  // namespace

// The first interface of an unknown camera creates its slot and raises the arrival event. Later
// interfaces of the same camera find that slot by device id and only add their part to its record,
// which keeps it to one event per camera.
void Manager::OnDeviceConnected(const char16_t* devicePath) {
  std::string deviceId;
  int interfaceNumber = -1;
  if (!CheckPath(devicePath, deviceId, interfaceNumber)) return;
  int index = -1;
  // The status can be ignored because a failed search leaves index at -1, which is the normal
  // result for a camera's first interface.
  FindIndexOfCamera(deviceId, index);
  Log(FormatBounded("Connect %s camera index %d", PartName(interfaceNumber), index));

  if (index < 0) {
    TZANTODeviceDetails details;
    // A failed build is logged and the camera is still inserted. When only the location lookup of
    // the command channel fails, the id, the connected flag and the path are already in the
    // record.
    if (BuildDeviceDetails(interfaceNumber, deviceId, devicePath, details) != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
    }
    index = InsertNewEmptyCamera(&details);
    // Synchronous, so the wait runs on this thread and the arrival event goes out only after it
    // has ended.
    WaitForMissingParts(index, true);
    TZANTOEventDetails event;
    FillEvent(index, DeviceConnected, event);
    NotifyAllCallbacks(&event);
    Log(FormatBounded("Device connected:  index = %d ", index));
  } else {
    ZantoCameraObjects* slot = FindSlot(index);
    if (!slot || !slot->HasDetails()) {
      Log("m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot AddPartialCamera!");
      return;
    }
    Log(FormatBounded("OnDeviceConnected: m_ZantoCameraObjectsList[%d]->Disconnecting = %s", index,
                      slot->DisconnectingText().c_str()));
    // Some part of this camera has already been removed while others are still expected to go. For
    // example, depth leaves, then colour arrives: the path is parked here and OnDeviceDisconnected
    // replays it after the last removal. Returning now also leaves the removal state alone,
    // because InitDisconnectingState below is not reached.
    if (slot->Marker(ZantoCameraObjects::Marker_Seen)) {
      slot->SetPendingConnect(devicePath);
      Log("Detected Isolated Connect! It is delayed until after all disconnect events will be "
          "processed!");
      return;
    }
    TZANTO_STATUS status = zantoSuccess;
    // The existing record is edited in place, so the parts filled by earlier interfaces stay. The
    // status is captured by reference to carry the result out of the lambda.
    slot->ChangeDetails([&](TZANTODeviceDetails& details) {
      status = BuildDeviceDetails(interfaceNumber, deviceId, devicePath, details);
    });
    if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  }
  // Both branches meet here, and the slot is looked up again because a new camera's index is known
  // only after the insert.
  if (ZantoCameraObjects* slot = FindSlot(index)) {
    slot->InitDisconnectingState(index);
    Log(FormatBounded("OnDeviceConnected: m_ZantoCameraObjectsList[%d]->Disconnecting = %s", index,
                      slot->DisconnectingText().c_str()));
  }
}

// Fills the id and the one part that belongs to the interface, leaving the other parts untouched.
// Repeated calls on the same record therefore build up the full camera in whatever order its
// interfaces arrive.
TZANTO_STATUS Manager::BuildDeviceDetails(int interfaceNumber, const std::string& deviceId,
                                          const char16_t* path, TZANTODeviceDetails& details) {
  CopyBoundedText(details.DeviceID, deviceId.c_str(), kDeviceTextChars);
  switch (interfaceNumber) {
    case kColorInterface:
      Log("Build new device(color)");
      details.ColorConnected = true;
      SetPart(details.ColorDevice, kColorName,
              ListedVideoPath(interfaceNumber, deviceId, path).c_str());
      return zantoSuccess;
    case kDepthInterface:
      Log("Build new device(depth)");
      details.DepthConnected = true;
      SetPart(details.DepthDevice, kDepthName,
              ListedVideoPath(interfaceNumber, deviceId, path).c_str());
      return zantoSuccess;
    case kHwMonitorInterface: {
      Log("Build new device(HWmonitor)");
      details.HWMonitorConnected = true;
      // The notified path is stored as it is, since ListedVideoPath looks up colour and depth
      // only.
      SetPart(details.HWMonitorDevice, kHwMonitorName, path);
      char location[1024] = {};
      // Without an enumeration layer the result is the same as for a failed lookup: Location keeps
      // its old text, while the flag and path set above remain.
      if (!m_enumerationHal ||
          m_enumerationHal->GetCameraLocation(deviceId, location) != zantoSuccess) {
        return zantoFailure;
      }
      CopyBoundedText(details.Location, location, kDeviceTextChars);
      return zantoSuccess;
    }
    default:
      return zantoFailure;
  }
}

// A notification names the interface in the class the window registered for, the capture class;
// the media layer finds and opens the same interface under the path Media Foundation lists, of
// another class. Kept as notified, an interface that came back could not be opened again.
std::u16string Manager::ListedVideoPath(int interfaceNumber, const std::string& deviceId,
                                        const char16_t* notified) {
  // With no enumeration layer, a failed listing or no matching record, control falls through to
  // the notified path at the end.
  if (m_enumerationHal) {
    const DeviceListing listing = ListConnectedDevices(*m_enumerationHal);
    if (listing.status == zantoSuccess) {
      for (int i = 0; i < listing.seen; ++i) {
        const TZANTODeviceDetails& listed = listing.records[i];
        // The length is bounded because the id may fill its array without a terminating zero. A
        // record must match the id and also have the wanted part connected; otherwise the search
        // goes on to the next record.
        if (deviceId != std::string(listed.DeviceID, strnlen(listed.DeviceID, kDeviceTextChars)))
          continue;
        if (interfaceNumber == kColorInterface && listed.ColorConnected)
          return listed.ColorDevice.DevicePath;
        if (interfaceNumber == kDepthInterface && listed.DepthConnected)
          return listed.DepthDevice.DevicePath;
      }
    }
  }
  Log(FormatBounded("%s interface of %s not listed; its notified path is kept",
                    PartName(interfaceNumber), deviceId.c_str()));
  // Building the string needs a non-null pointer; the arrival handler has already turned null
  // paths away in CheckPath.
  return notified;
}

// Collects the removals of a camera's interfaces one by one and tears the camera down only when
// the slot reports all its parts as disconnecting. Until then each call just updates flags and
// markers.
void Manager::OnDeviceDisconnected(const char16_t* devicePath) {
  std::string deviceId;
  int interfaceNumber = -1;
  if (!CheckPath(devicePath, deviceId, interfaceNumber)) return;
  int index = -1;
  if (FindIndexOfCamera(deviceId, index) != zantoSuccess) {
    Log("FindIndexOfCamera failed!");
    return;
  }
  ZantoCameraObjects* slot = FindSlot(index);
  if (!slot || !slot->HasDetails()) {
    Log("m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot AddPartialCamera!");
    return;
  }
  // A colour interface going takes the whole camera with it; depth takes the command channel.
  slot->ChangeDetails([&](TZANTODeviceDetails& details) {
    switch (interfaceNumber) {
      case kColorInterface:
        details.ColorConnected = details.DepthConnected = details.HWMonitorConnected = false;
        break;
      case kDepthInterface:
        details.DepthConnected = details.HWMonitorConnected = false;
        break;
      case kHwMonitorInterface:
        details.HWMonitorConnected = false;
        break;
      default:
        break;
    }
  });
  // Unlike the flags above, a marker is set only for the interface this notification names. After
  // a colour removal all three flags are false, yet only the colour marker is new; depth and the
  // command channel get theirs from their own notifications.
  switch (interfaceNumber) {
    case kColorInterface:
      slot->SetMarker(ZantoCameraObjects::Marker_Color);
      break;
    case kDepthInterface:
      slot->SetMarker(ZantoCameraObjects::Marker_Depth);
      break;
    case kHwMonitorInterface:
      slot->SetMarker(ZantoCameraObjects::Marker_HwMonitor);
      break;
    default:
      break;
  }
  // Tells OnDeviceConnected that a removal is under way, so that an arrival in between is delayed.
  slot->SetMarker(ZantoCameraObjects::Marker_Seen);
  // Notifications are handled one after another, behind the removal settling: an arrival delayed
  // behind the removal of the camera's other parts can be undone by its own removal before it
  // is handled. Handled then, it would announce a camera that is gone.
  if (slot->DropPendingConnectOf(devicePath))
    Log("The delayed connect was undone by this removal and is dropped");
  Log(FormatBounded("Disconnect %s camera index %d", PartName(interfaceNumber), index));
  Log(FormatBounded("OnDeviceDisconnected: m_ZantoCameraObjectsList[%d]->Disconnecting = %s", index,
                    slot->DisconnectingText().c_str()));
  if (!slot->AllPartsDisconnecting()) return;

  // The pending path and the event are taken before RemoveExistCamera, which deletes the slot for
  // any index other than 0. The slot pointer must not be used after that call.
  std::u16string pendingPath;
  const bool pending = slot->TakePendingConnect(pendingPath);
  TZANTOEventDetails event;
  FillEvent(index, DeviceDisconnected, event);
  RemoveExistCamera(index);
  NotifyAllCallbacks(&event);
  Log(FormatBounded("Device disconnected:  index = %d ", index));
  // Replayed after the removal event, so callbacks hear that the camera left before they hear that
  // it came back.
  if (pending) {
    Log("Connect was previously observed before last disconnect. Handling that connect...");
    OnDeviceConnected(pendingPath.c_str());
  }
}

// Slots without details are skipped, so an empty slot 0 matches no id. On failure index is -1,
// which OnDeviceConnected relies on.
TZANTO_STATUS Manager::FindIndexOfCamera(const std::string& deviceId, int& index) {
  index = -1;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    for (const auto& [i, slot] : m_ZantoCameraObjectsList) {
      if (slot && slot->HasDetails() && slot->DeviceId() == deviceId) {
        index = i;
        return zantoSuccess;
      }
    }
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoFailure;
}

// Slot 0 is preferred whenever it holds no details, even if other slots are in use. The result is
// not reserved, because the lock ends with this call; two inserts must not overlap, or both could
// get the same index.
int Manager::GetNextAvailableIndex() {
  Log("Manager::GetNextAvailableIndex called");
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto zero = m_ZantoCameraObjectsList.find(0);
  if (m_ZantoCameraObjectsList.empty() || zero == m_ZantoCameraObjectsList.end() || !zero->second ||
      !zero->second->HasDetails()) {
    Log("Manager::GetNextAvailableIndex index = 0");
    return 0;
  }
  const int size = static_cast<int>(m_ZantoCameraObjectsList.size());
  // Picks the lowest gap, or the size when there is none. Slots 0, 1 and 3 give size 3 and a gap
  // at 2, so 2 is returned; slots 0, 1 and 2 have no gap, so 3 is returned.
  int index = size;
  for (int i = 0; i < size; ++i) {
    auto it = m_ZantoCameraObjectsList.find(i);
    if (it == m_ZantoCameraObjectsList.end() || !it->second) {
      index = i;
      break;
    }
  }
  Log(FormatBounded("Manager::GetNextAvailableIndex index = %d", index));
  return index;
}

// Slot 0 is refilled in place, while any other index gets a new slot object. With null details a
// new slot receives a default record, but slot 0 is left unchanged and not counted.
int Manager::InsertNewEmptyCamera(const TZANTODeviceDetails* details) {
  Log("InsertNewEmptyCamera called\n");
  const int index = GetNextAvailableIndex();
  Log(FormatBounded("Manager::InsertNewEmptyCamera found Available Index at:  %d.\n", index));
  ZantoCameraObjects* slot = nullptr;
  if (index != 0) {
    TZANTODeviceDetails record = details ? *details : TZANTODeviceDetails();
    record.Index = index;
    auto made = std::make_unique<ZantoCameraObjects>(this, &record);
    slot = made.get();
    slot->m_index = index;
    // The hardware layer is attached before the slot enters the table, so a lookup under the lock
    // cannot find it half built. MarkAlive comes last, and AcquireCamera refuses the slot until
    // then.
    slot->m_hal = MakeHal(index, slot);
    slot->m_hal->UpdateDeviceId(record.DeviceID);
    {
      std::lock_guard<std::mutex> lock(m_slotsLock);
      // The table now owns the object; the raw slot pointer still refers to it and stays usable
      // below.
      m_ZantoCameraObjectsList[index] = std::move(made);
    }
    slot->MarkAlive();
    ++m_numOfConnectedDevices;
  } else {
    slot = FindSlot(0);
    if (slot && details) {
      TZANTODeviceDetails record = *details;
      record.Index = 0;
      slot->SetDetails(&record);
      slot->MarkAlive();
      ++m_numOfConnectedDevices;
      // Slot 0 keeps the hardware layer it has, which therefore has to be told the new camera's
      // id.
      if (slot->m_hal) slot->m_hal->UpdateDeviceId(record.DeviceID);
    }
  }
  if (slot) slot->WriteFwVersionToLog();
  return index;
}

// Streams are closed first, then the camera objects are destroyed, and only then does the slot
// leave the table. Slot 0 stays in the table for the next camera. An absent slot returns early and
// leaves the count unchanged.
void Manager::RemoveExistCamera(int index) {
  Log(FormatBounded("RemoveExistCamera called with index = %d.\n", index));
  ZantoCameraObjects* slot = FindSlot(index);
  if (!slot) return;
  if (CameraStreams* streams = slot->Streams())
    streams->CloseCamera(StreamType_ColorAndDepth, true);
  slot->DestroyCamera();
  if (index != 0) {
    // Declared outside the locked block so that the slot's destructor runs after m_slotsLock is
    // released.
    std::unique_ptr<ZantoCameraObjects> removed;
    {
      std::lock_guard<std::mutex> lock(m_slotsLock);
      auto it = m_ZantoCameraObjectsList.find(index);
      if (it != m_ZantoCameraObjectsList.end()) {
        removed = std::move(it->second);
        m_ZantoCameraObjectsList.erase(it);
      }
    }
  }
  --m_numOfConnectedDevices;
}

bool Manager::IsDfuDevicePresent() {
  HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceClass, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    std::printf("##### DFU: SetupDiGetClassDevs   failed hr: %d.\n",
                static_cast<int>(HRESULT_FROM_WIN32(GetLastError())));
    return false;
  }
  bool present = false;
  // Ends at the first match or when the enumeration has no further member. A member whose details
  // cannot be read is skipped.
  for (DWORD member = 0; !present; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceClass, member, &data)) break;
    DWORD required = 0;
    // Called without a buffer only to learn the size needed. If it reports nothing, required stays
    // 0 and the next check skips the member.
    SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<uint8_t> storage(required);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // SetupAPI expects the size of the fixed structure here, not that of the whole buffer, which
    // also holds the variable-length path.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) continue;
    const std::u16string_view path(detail->DevicePath);
    for (const char16_t* prefix : kDfuPathPrefixes) {
      // A path shorter than 25 characters is simply compared whole and does not match.
      if (path.substr(0, kDfuPrefixChars) == prefix) present = true;
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return present;
}

bool Manager::CheckDFUExistanceAndReport() {
  Log("CheckDFUExistanceAndReport called");
  // Returns before the firmware service is touched, so during teardown false does not mean that no
  // DFU camera is present.
  if (ShuttingDown()) return false;
  const bool present = IsDfuDevicePresent();
  if (present) {
    GetFirmwareService().DFUConnectedNotification();
  } else {
    GetFirmwareService().DFUDisConnectedNotification();
  }
  return present;
}

TZANTO_STATUS Manager::PrepareForSystemSleepMode() {
  Log("PrepareForSystemSleepMode called");
  return zantoSuccess;
}

TZANTO_STATUS Manager::ResumeFromSystemSleepMode() {
  Log("ResumeFromSystemSleepMode called");
  return zantoSuccess;
}
