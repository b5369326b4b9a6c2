// Camera arrival and removal, the DFU-mode device, sleep and resume: what the pump thread does
// with each notification of the hidden window.
#include <cstring>
#include <string>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/base/scope_exit_action.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"
#include "hwlib/streams/projection/projection.h"
#include "platform/device/dbt.h"
#include "platform/setupapi/setupapi.h"

using namespace Zanto;

namespace {

// The length of each prefix below: 4 characters up to the second backslash pair's end, 4 for
// "usb#", 8 for the vid part, 1 for "&" and 8 for the pid part make 25. IsDfUdevice cuts the path
// to this length and compares for equality, so a prefix of another length would not match.
constexpr size_t kDfuPathPrefixChars = 25;
constexpr const char16_t* kDfuPathPrefixes[] = {u"\\\\?\\usb#vid_7a3c&pid_0a69",
                                                u"\\\\?\\usb#vid_7a3c&pid_0a95"};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB devices.
constexpr GUID kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The names are fixed texts that FillPartialCameraDetails puts in the details by the kind of part;
// they are not read from the camera.
constexpr const char16_t* kColorFriendlyName = u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB";
constexpr const char16_t* kDepthFriendlyName =
    u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth";
constexpr const char16_t* kHwmFriendlyName = u"Kolva(R) Tessaview(TM) 3D Camera (Front M410)";

void SetPart(TDeviceNamePath& part, const char16_t* name, const char16_t* path) {
  CopyBoundedText(part.FriendlyName, name, kDeviceTextChars);
  CopyBoundedText(part.DevicePath, path, kDeviceTextChars);
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

const char* PartName(Device kind) {
  switch (kind) {
    case Device_RGB:
      return "RGB";
    case Device_DPT:
      return "DPT";
    default:
      return "HWM";
  }
}

}  // namespace

// A camera arrives as separate notifications for its RGB, DPT and HWM parts, tied together by the
// key parsed from the path. The first part makes the slot and announces the camera; a later one
// only fills in its part. If the slot is in the middle of a removal, the arrival is stored for
// OnDeviceDisconnected to handle.
void Manager::OnDeviceConnected(const char16_t* devicePath) {
  if (!devicePath) {
    ZLOG_DEBUG("DeviceId is NULL!");
    return;
  }
  ZantoTools* tools = ZantoTools::GetInstance();
  if (!tools || !tools->isZanto_VID_PID(devicePath)) {
    ZLOG_DEBUG("Connected device is not isZanto VID/PID");
    return;
  }
  std::string key;
  Device kind = Device_RGB;
  if (!tools->parseDeviceID(devicePath, &key, &kind)) {
    ZLOG_ERROR("ParseDeviceID failed on ZANTO VID/PID device!");
    return;
  }
  int index = -1;
  const bool known = FindIndexOfCamera(key, index) == zantoSuccess;
  ZLOG_INFO("Connect " << PartName(kind) << " camera index " << index);

  // The index is captured by reference, so for a new camera the line shows the slot chosen later
  // and not the -1 left by the failed search.
  auto logDisconnecting = [&](CameraObject* slot) {
    ZLOG_DEBUG("OnDeviceConnected: m_ZantoCameraObjectsList["
               << index << "]->Disconnecting = (RGB: " << (slot->Disconnecting.rgb ? 1 : 0)
               << ", DPT: " << (slot->Disconnecting.dpt ? 1 : 0)
               << ", HwMon: " << (slot->Disconnecting.hwMon ? 1 : 0) << ")");
  };

  if (!known) {
    TZANTODeviceDetails details;
    // A failure here comes before a slot is taken or the camera counted, so there is nothing to
    // undo.
    if (FillPartialCameraDetails(kind, key, devicePath, details) != zantoSuccess) {
      ZLOG_FATAL(
          "Could not Fill Partial Camera Details, unable to proceed with OnDeviceConnected!");
      return;
    }
    // The order matters: the slot must exist before its missing parts can be completed, and the
    // version is read after that. Subscribers hear of the camera only once all this has succeeded.
    index = InsertNewEmptyCamera(&details);
    CompleteMissingParts(index, true);
    CameraObject* slot = GetCamera(index);
    if (!slot || slot->PrepareVersionAndGeneration() != zantoSuccess) {
      ZLOG_ERROR("Device was connected, but couldn't retrive GVD from it! Skipping connect event");
      // Frees the slot and takes back the count that InsertNewEmptyCamera raised. No event is
      // sent, as the subscribers were never told of this camera.
      RemoveExistCamera(index);
      return;
    }
    if (index == 0) slot->CreateSyncStreamFactory();
    InitializeFWLogOptionsFromXml();
    TZANTOEventDetails event;
    FillEventDetails(index, DeviceConnected, &event);
    NotifyAllCallbacks(&event);
    ZLOG_INFO("Device connected:  index = " << index);
    slot->InitializeDisconnectingState(index);
    logDisconnecting(slot);
    return;
  }

  CameraObject* slot = GetCamera(index);
  if (!slot || !slot->m_deviceDetails) {
    ZLOG_INFO(
        "m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot AddPartialCamera!");
    return;
  }
  logDisconnecting(slot);
  // Some parts of this camera are already marked as going, so the new part belongs to its next
  // appearance. Filling it in now would lose it when the last removal empties the slot. One path
  // is enough: when it is replayed the camera counts as new, and CompleteMissingParts is run for
  // the rest.
  if (slot->Disconnecting.any) {
    slot->m_pendingConnect = true;
    slot->m_pendingDevicePath = devicePath;
    ZLOG_INFO(
        "Detected Isolated Connect! It is delayed until after all disconnect events will be "
        "processed!");
    return;
  }
  if (AddPartialCamera(index, kind, devicePath, key) != zantoSuccess) {
    ZLOG_ERROR("AddPartialCamera failed! Newely connected camera could be in bad state!");
  }
  // The part is back, so the removal state is set up afresh even if filling in the part failed.
  slot->InitializeDisconnectingState(index);
  logDisconnecting(slot);
}

// Parts leave one by one. Each removal clears the part's connected flag and marks it as
// disconnecting; the camera is taken down and its event sent only when the last of the three marks
// is set.
void Manager::OnDeviceDisconnected(const char16_t* devicePath) {
  if (!devicePath) {
    ZLOG_WARN("DeviceId is NULL!");
    return;
  }
  ZantoTools* tools = ZantoTools::GetInstance();
  if (!tools || !tools->isZanto_VID_PID(devicePath)) {
    ZLOG_DEBUG("isZanto_VID_PID failed!");
    return;
  }
  std::string key;
  Device kind = Device_RGB;
  if (!tools->parseDeviceID(devicePath, &key, &kind)) {
    ZLOG_WARN("parseDeviceID failed!");
    return;
  }
  int index = -1;
  if (FindIndexOfCamera(key, index) != zantoSuccess) {
    ZLOG_WARN("FindIndexOfCamera failed!");
    return;
  }
  CameraObject* slot = GetCamera(index);
  if (!slot || !slot->m_deviceDetails) {
    ZLOG_INFO(
        "m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot AddPartialCamera!");
    return;
  }
  {
    // API calls and the slot's layers copy the details on other threads under the same lock.
    std::lock_guard<std::mutex> lock(m_slotsLock);
    switch (kind) {
      case Device_RGB:
        slot->m_deviceDetails->ColorConnected = false;
        break;
      case Device_DPT:
        slot->m_deviceDetails->DepthConnected = false;
        break;
      case Device_HWM:
        slot->m_deviceDetails->HWMonitorConnected = false;
        break;
    }
  }
  slot->MarkDisconnecting(kind);
  // Notifications are handled one after another, behind the removal settling: an arrival delayed
  // behind the removal of the camera's other parts can be undone by its own removal before it
  // is handled. Handled then, it would announce a camera that is gone.
  if (slot->m_pendingConnect && slot->m_pendingDevicePath == devicePath) {
    slot->m_pendingConnect = false;
    slot->m_pendingDevicePath.clear();
    ZLOG_INFO("The delayed connect was undone by this removal and is dropped");
  }
  ZLOG_INFO("Disconnect " << PartName(kind) << " camera index " << index);
  ZLOG_DEBUG("OnDeviceDisconnected: m_ZantoCameraObjectsList["
             << index << "]->Disconnecting = (RGB: " << (slot->Disconnecting.rgb ? 1 : 0)
             << ", DPT: " << (slot->Disconnecting.dpt ? 1 : 0)
             << ", HwMon: " << (slot->Disconnecting.hwMon ? 1 : 0) << ")");
  // With RGB and DPT marked but not HwMon, the method ends here: the slot stays and subscribers
  // hear nothing yet.
  if (!(slot->Disconnecting.rgb && slot->Disconnecting.dpt && slot->Disconnecting.hwMon)) return;

  if (slot->m_projection) {
    slot->m_projection->StopThermalLoop();
  } else {
    ZLOG_DEBUG("The following Camera was connected and disconnected without using it: CameraIndex="
               << index << " , DeviceID=" << Narrow(devicePath));
  }
  // The log thread was started with a plain pointer to the slot's hardware layer, so it must stop
  // before RemoveExistCamera takes that layer away.
  slot->m_fwLogs.StopLogThread();
  // The delayed arrival is copied out because removal frees a slot other than 0. Slot 0 outlives
  // its camera, so its fields are cleared too; otherwise the next camera there would inherit the
  // arrival.
  const bool pending = slot->m_pendingConnect;
  const std::u16string pendingPath = slot->m_pendingDevicePath;
  slot->m_pendingConnect = false;
  slot->m_pendingDevicePath.clear();
  TZANTOEventDetails event;
  // The record is filled while the slot still has its details and sent after the removal, so a
  // subscriber that asks for the number of cameras no longer finds this one counted. From the
  // removal on, slot may point to a freed object.
  FillEventDetails(index, DeviceDisconnected, &event);
  RemoveExistCamera(index);
  NotifyAllCallbacks(&event);
  ZLOG_INFO("Device disconnected:  index = " << index);
  if (pending) {
    ZLOG_INFO("Connect was previously observed before last disconnect. Handling that connect...");
    // The arrival is handled after the disconnect event, so subscribers see the old camera go
    // before the new one comes. The slot's key is gone by now, and the call takes the path for a
    // new camera.
    OnDeviceConnected(pendingPath.c_str());
  }
}

// Looks up a slot by the whole key. The index is -1 whenever the result is zantoFailure, which for
// OnDeviceConnected is the normal sign of a new camera. The lock covers only the search and does
// not hold the slot for the caller.
TZANTO_STATUS Manager::FindIndexOfCamera(const std::string& key, int& index) {
  index = -1;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    for (const auto& [i, slot] : m_ZantoCameraObjectsList) {
      if (slot && slot->m_deviceDetails && key == slot->m_deviceDetails->DeviceID) {
        index = i;
        return zantoSuccess;
      }
    }
  }
  ZLOG_DEBUG("Returning with status " << zantoFailure);
  return zantoFailure;
}

// Fills the fields of one part and leaves the other parts alone, so it serves both a new record
// and the copy of a slot's details in AddPartialCamera.
TZANTO_STATUS Manager::FillPartialCameraDetails(Device kind, const std::string& key,
                                                const char16_t* devicePath,
                                                TZANTODeviceDetails& details) {
  CopyBoundedText(details.DeviceID, key.c_str(), kDeviceTextChars);
  switch (kind) {
    case Device_RGB:
      ZLOG_INFO("Build new device(color)");
      details.ColorConnected = true;
      SetPart(details.ColorDevice, kColorFriendlyName,
              ListedVideoPath(kind, key, devicePath).c_str());
      return zantoSuccess;
    case Device_DPT:
      ZLOG_INFO("Build new device(depth)");
      details.DepthConnected = true;
      SetPart(details.DepthDevice, kDepthFriendlyName,
              ListedVideoPath(kind, key, devicePath).c_str());
      return zantoSuccess;
    case Device_HWM: {
      ZLOG_INFO("Build new device(HWmonitor)");
      details.HWMonitorConnected = true;
      SetPart(details.HWMonitorDevice, kHwmFriendlyName, devicePath);
      char location[kDeviceTextChars] = {};
      // The location is obtained only with the HWM part and is required: without an enumeration
      // layer, or if the query fails, the result is zantoFailure although the part's path and flag
      // are already set.
      if (m_EnumerationHal && m_EnumerationHal->GetCameraLocation(key, location) == zantoSuccess) {
        CopyBoundedText(details.Location, location, kDeviceTextChars);
        return zantoSuccess;
      }
      ZLOG_ERROR("Couldn't retrive Camera Location for Device Id = " << key);
      return zantoFailure;
    }
  }
  return zantoFailure;
}

// A notification names the interface in the class the window registered for, the capture class;
// the media layer finds and opens the same interface under the path Media Foundation lists, of
// another class. Kept as notified, a part that came back could not be opened again.
std::u16string Manager::ListedVideoPath(Device kind, const std::string& key,
                                        const char16_t* notified) {
  // Without an enumeration layer the count is 0, and the notified path is returned as the
  // fallback.
  const int count = m_EnumerationHal ? m_EnumerationHal->GetNumberOfConnectedZANTODevices() : 0;
  if (count > 0) {
    std::vector<TZANTODeviceDetails> list(count);
    if (m_EnumerationHal->GetListOfZANTODevices(list.data(), count) == zantoSuccess) {
      for (const TZANTODeviceDetails& listed : list) {
        if (std::strncmp(listed.DeviceID, key.c_str(), kDeviceTextChars) != 0) continue;
        // A listed path is taken only if the entry has the same key and lists the wanted part as
        // connected. An entry with the right key but without that part is passed over, which can
        // also lead to the fallback.
        if (kind == Device_RGB && listed.ColorConnected) return listed.ColorDevice.DevicePath;
        if (kind == Device_DPT && listed.DepthConnected) return listed.DepthDevice.DevicePath;
      }
    }
  }
  ZLOG_WARN("The " << PartName(kind) << " part of " << key
                   << " is not listed; keeping the notified path " << Narrow(notified));
  return notified;
}

TZANTO_STATUS Manager::AddPartialCamera(int index, Device kind, const char16_t* devicePath,
                                        const std::string& key) {
  CameraObject* slot = GetCamera(index);
  if (!slot || !slot->m_deviceDetails) return zantoFailure;
  // API calls and the part searches use the slot's details on other threads under the slots'
  // lock: the part is filled in a copy (the enumeration and the location read take their time)
  // and only its own fields go back.
  TZANTODeviceDetails filled;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    filled = *slot->m_deviceDetails;
  }
  // The status is returned but does not stop the copying below: whatever was filled goes back to
  // the slot. The lock is free during this call and taken again after it.
  const TZANTO_STATUS status = FillPartialCameraDetails(kind, key, devicePath, filled);
  std::lock_guard<std::mutex> lock(m_slotsLock);
  TZANTODeviceDetails& own = *slot->m_deviceDetails;
  switch (kind) {
    case Device_RGB:
      // Only the fields of this kind are written. Copying the whole record back would overwrite
      // changes other code made to the other parts while the lock was free.
      own.ColorDevice = filled.ColorDevice;
      own.ColorConnected = filled.ColorConnected;
      break;
    case Device_DPT:
      own.DepthDevice = filled.DepthDevice;
      own.DepthConnected = filled.DepthConnected;
      break;
    case Device_HWM:
      own.HWMonitorDevice = filled.HWMonitorDevice;
      own.HWMonitorConnected = filled.HWMonitorConnected;
      // If the location could not be read, this writes back the value copied from the slot at the
      // start.
      CopyBoundedText(own.Location, filled.Location, kDeviceTextChars);
      break;
  }
  return status;
}

// Slot 0 comes first and counts as free when it has no details, because RemoveExistCamera leaves
// its object in the list. The other slots are erased, so they are free when their index is
// missing.
int Manager::GetNextAvailableIndex() {
  ZLOG_DEBUG("Manager::GetNextAvailableIndex called");
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto zero = m_ZantoCameraObjectsList.find(0);
  if (zero == m_ZantoCameraObjectsList.end() || !zero->second || !zero->second->m_deviceDetails) {
    ZLOG_DEBUG("GetNextAvailableIndex index = 0");
    return 0;
  }
  const int size = static_cast<int>(m_ZantoCameraObjectsList.size());
  // Finds the lowest gap. With slots 0, 1 and 3 the size is 3 and index 2 is returned. With 0, 1
  // and 2 there is no gap, and the size, 3, is the next index. No index below the size being free
  // means the indices run without a gap, so the size itself cannot be in use.
  for (int i = 0; i < size; ++i) {
    auto it = m_ZantoCameraObjectsList.find(i);
    if (it == m_ZantoCameraObjectsList.end() || !it->second) {
      ZLOG_DEBUG("GetNextAvailableIndex index = " << i);
      return i;
    }
  }
  ZLOG_DEBUG("No empty spaces found! GetNextAvailableIndex index = " << size);
  return size;
}

// Takes the lowest free slot for a camera. Only a call with details raises the number of connected
// cameras, which RemoveExistCamera lowers again.
int Manager::InsertNewEmptyCamera(const TZANTODeviceDetails* details) {
  ZLOG_INFO("InsertNewEmptyCamera called");
  const int index = GetNextAvailableIndex();
  ZLOG_INFO("Manager::InsertNewEmptyCamera found Available Index at:  " << index << ".");
  if (details) ++m_NumOfConnectedDevices;
  CameraObject* slot = nullptr;
  if (index != 0) {
    auto made = std::make_unique<CameraObject>(details, &m_FWLogsVersionManager);
    slot = made.get();
    // The index and the manager are set before the slot enters the list, where other threads can
    // find it. The plain pointer stays valid after the move, since the list then owns the same
    // object.
    slot->m_index = index;
    slot->m_seams.SetManager(this);
    std::lock_guard<std::mutex> lock(m_slotsLock);
    m_ZantoCameraObjectsList[index] = std::move(made);
  } else {
    // Slot 0 is not made here: the object already in the list is used again.
    slot = GetCamera(0);
  }
  if (slot) slot->AttachDevice(index, details, FactoryFor(*slot));
  return index;
}

// Empties a slot after its camera has gone. Streams are closed before the layers are destroyed in
// both branches, but only a slot other than 0 leaves the list.
void Manager::RemoveExistCamera(int index) {
  ZLOG_INFO("RemoveExistCamera called with index = " << index << ".");
  CameraObject* slot = GetCamera(index);
  if (slot && index != 0) {
    if (slot->m_hal) slot->m_hal->CloseCamera(StreamType_ColorAndDepth, true);
    slot->DestroyCamera();
    // Declared outside the locked block so that the slot's destructor runs after m_slotsLock is
    // released. Destroying it under the lock would hold up the threads that need the list, and
    // would block for ever if the destructor had to wait for one of them.
    std::unique_ptr<CameraObject> removed;
    {
      std::lock_guard<std::mutex> lock(m_slotsLock);
      auto it = m_ZantoCameraObjectsList.find(index);
      if (it != m_ZantoCameraObjectsList.end()) {
        removed = std::move(it->second);
        m_ZantoCameraObjectsList.erase(it);
      }
    }
  } else if (slot) {
    // Slot 0 keeps its object and its place in the list, ready for GetNextAvailableIndex to offer
    // again. It may have no stream handler if the camera was never used.
    if (StreamsHandlerFSM* streams = slot->StreamHandler())
      streams->CloseCamera(StreamType_ColorAndDepth, true);
    slot->DestroyCamera();
  }
  --m_NumOfConnectedDevices;
}

// Walks the USB device interfaces now present and stops at the first whose path starts with one of
// the DFU prefixes. A failed system call also gives false, so false can mean that the search broke
// off.
bool Manager::IsDfUdevice() {
  HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceClass, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    ZLOG_ERROR("##### DFU: SetupDiGetClassDevs failed hr: "
               << static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
    return false;
  }
  // Frees the device list on every return below, including those from inside the loop.
  ScopeExitAction destroyList([set] { SetupDiDestroyDeviceInfoList(set); });
  for (DWORD member = 0;; ++member) {
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // This failure is also the normal end of the walk: once member passes the last interface the
    // call fails with ERROR_NO_MORE_ITEMS. Hence it is logged only at debug level.
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &kUsbDeviceClass, member, &data)) {
      ZLOG_DEBUG("##### DFU: SetupDiEnumDeviceInterfaces failed hr: "
                 << static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
      return false;
    }
    DWORD required = 0;
    // Asks only for the size. With no buffer the call is expected to fail with
    // ERROR_INSUFFICIENT_BUFFER and to set required; another error ends the search.
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      ZLOG_ERROR("##### DFU: SetupDiGetDeviceInterfaceDetail failed hr: "
                 << static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
      return false;
    }
    // The record ends in a path of variable length, so it is allocated with the size just reported
    // and freed at the end of each pass.
    auto* detail =
        static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(LocalAlloc(LMEM_FIXED, required));
    if (!detail) {
      ZLOG_ERROR("##### DFU: LocalAlloc failed hr: "
                 << static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
      return false;
    }
    ScopeExitAction freeDetail([detail] { LocalFree(detail); });
    // The system expects the size of the fixed structure here, not the allocated size; with
    // another value the second call fails.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr)) {
      ZLOG_ERROR("##### DFU: Second SetupDiGetDeviceInterfaceDetail failed hr: "
                 << static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
      return false;
    }
    const std::u16string_view path(detail->DevicePath);
    for (const char16_t* prefix : kDfuPathPrefixes) {
      // The comparison is exact, including letter case. What follows the first 25 characters, such
      // as the instance part of the path, is ignored.
      if (path.substr(0, kDfuPathPrefixChars) == prefix) return true;
    }
  }
}

// Passes the present state to the DFU object on every call, whether or not it has changed since
// the last one. A search that failed is reported as disconnected, because IsDfUdevice returns
// false for it.
bool Manager::CheckDFUExistanceAndReport() {
  ZLOG_INFO("CheckDFUExistanceAndReport called");
  if (IsDfUdevice()) {
    DFU::GetInstance()->DFUConnectedNotification();
    return true;
  }
  DFU::GetInstance()->DFUDisConnectedNotification();
  return false;
}

TZANTO_STATUS Manager::PrepareForSystemSleepMode() {
  ZLOG_WARN("PrepareForSystemSleepMode called");
  return zantoSuccess;
}

TZANTO_STATUS Manager::ResumeFromSystemSleepMode() {
  ZLOG_WARN("ResumeFromSystemSleepMode called");
  return zantoSuccess;
}
