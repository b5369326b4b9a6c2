// Camera events and their subscribers, and camera access for the exported API: selection, the
// device lists, firmware commands, the version report and the firmware logs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/command/gvd_layout.h"
#include "hwlib/hal/utility/composite_hal.h"

using namespace Zanto;

// --- Subscribers.

TZANTO_STATUS Manager::RegisterEventCallback(EventCallbackData data) {
  // The pair of callback and context identifies a subscriber: the same function may be listed
  // twice with different contexts, while an exact repeat gets zantoAlreadyExist and leaves the
  // list as it was. The search and the insertion share one lock, so two threads registering the
  // same pair cannot both find it absent. The warning is logged after the block, with the lock
  // already released.
  ZLOG_DEBUG("RegisterEventCallback called");
  {
    std::lock_guard<std::mutex> lock(m_callbacksLock);
    bool listed = false;
    for (const auto& entry : m_EventCallbacks) {
      listed = listed || (entry.callback == data.callback && entry.context == data.context);
    }
    if (!listed) {
      m_EventCallbacks.push_back(data);
      return zantoSuccess;
    }
  }
  ZLOG_WARN("Trying to register to the same callback twice!");
  return zantoAlreadyExist;
}

// Both the callback and the context must match the registration. A callback added through
// RegisterDfuEventCallback is therefore removed with a null context. The loop returns right after
// the erase, so the invalidated iterator is not used again.
TZANTO_STATUS Manager::UnRegisterEventCallback(EventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  for (auto it = m_EventCallbacks.begin(); it != m_EventCallbacks.end(); ++it) {
    if (it->callback == callback && it->context == context) {
      m_EventCallbacks.erase(it);
      return zantoSuccess;
    }
  }
  return zantoObjectNotExist;
}

// DFU subscribers share the one list with the others, so this callback is also called for the
// camera events.
TZANTO_STATUS Manager::RegisterDfuEventCallback(EventCallback callback) {
  return RegisterEventCallback(EventCallbackData{callback, nullptr});
}

// Callbacks run on a copy of the list, outside m_callbacksLock. A callback may thus register or
// unregister without waiting for a lock its own thread holds, and such a change takes effect from
// the next event.
void Manager::NotifyAllCallbacks(TZANTOEventDetails* details) {
  std::vector<EventCallbackData> subscribers;
  {
    std::lock_guard<std::mutex> lock(m_callbacksLock);
    subscribers = m_EventCallbacks;
  }
  ZLOG_INFO("NotifyAllCallbacks will call " << subscribers.size() << " subsribers");
  if (!details) return;
  for (const auto& entry : subscribers) {
    // One record serves all subscribers in turn, and only the context is set anew for each.
    // Whatever a callback changes in the other fields is seen by the callbacks after it.
    details->Context = entry.context;
    if (entry.callback) entry.callback(details);
  }
}

// Builds the record for an event about a slot's camera. The details are read from the slot, so for
// a removal this must run before the slot is emptied.
void Manager::FillEventDetails(int index, TZANTOEventType type, TZANTOEventDetails* details) {
  if (!details) return;
  CopyDetails(index, details->DeviceDetails);
  details->EventType = type;
  details->Reserved1 = 0;
  details->Reserved2 = -1;
}

// Splits the events in two groups. Arrival and removal go to their handlers, which update the
// slots and send their own event when the camera as a whole has come or gone. The three other
// known types are passed straight to the subscribers.
void Manager::OnEventCallback(TZANTOEventType type, const char16_t* devicePath) {
  ZLOG_INFO("OnEventCallback called");
  TZANTOEventDetails details;
  switch (type) {
    case DeviceConnected:
      OnDeviceConnected(devicePath);
      return;
    case DeviceDisconnected:
      OnDeviceDisconnected(devicePath);
      return;
    case FirmwareUpdateRecommended:
      ZLOG_INFO("manager::OnEventCallback case FirmwareUpdateRecommended");
      break;
    case CalibrationTableUpdateRecommended:
      ZLOG_INFO("manager::OnEventCallback case CalibrationTableUpdateRecommended");
      break;
    case DFUDeviceConnected:
      ZLOG_INFO("manager::OnEventCallback case DFUDeviceConnected");
      break;
    // An unknown type ends here without reaching a subscriber.
    default:
      return;
  }
  // These events concern no slot, so the device details go out zeroed. The memset also clears
  // Reserved1, which leaves only the type and Reserved2 to set, the latter to the same -1 that
  // FillEventDetails uses.
  std::memset(static_cast<void*>(&details), 0, sizeof(details));
  details.EventType = type;
  details.Reserved2 = -1;
  NotifyAllCallbacks(&details);
}

// --- Selection and lists.

int Manager::GetIndexOfDevice(const TZANTODeviceDetails* details) {
  ZLOG_DEBUG("GetIndexOfDevice called");
  if (!details) return -1;
  // The caller's id may fill its field with no terminator. strnlen stops at the field's end, and
  // the comparison below reads no further than that length.
  const size_t length = strnlen(details->DeviceID, kDeviceTextChars);
  std::lock_guard<std::mutex> lock(m_slotsLock);
  for (const auto& [index, slot] : m_ZantoCameraObjectsList) {
    if (slot && slot->m_deviceDetails &&
        std::strncmp(slot->m_deviceDetails->DeviceID, details->DeviceID, length) == 0) {
      return index;
    }
  }
  return -1;
}

// Finds the caller's camera among the slots and makes sure its layers exist. The index is written
// only when the camera is found; on the two error returns the caller's variable keeps its value.
TZANTO_STATUS Manager::SelectZANTODevice(TZANTODeviceDetails* details, int& index) {
  ZLOG_INFO("Manager::SelectZANTODevice");
  if (!details) return zantoNullArgument;
  const int found = GetIndexOfDevice(details);
  if (found == -1) {
    ZLOG_WARN("Manager::SelectZANTODevice index == -1\n");
    return zantoDeviceNotConnected;
  }
  index = found;
  // Slot 0 is reported at once, and no layers are created for it here.
  if (found == 0) return zantoSuccess;
  if (!AcquireCamera(found)) return zantoSuccess;
  CameraObject* slot = GetCamera(found);
  // The stream handler tells whether the layers exist, so selecting a camera a second time leaves
  // them alone. The check and the creation both lie between AcquireCamera and ReleaseCamera, and
  // the result is kept in a local because the slot is not touched after the release.
  const bool opened = slot->m_streamHandler != nullptr;
  if (!opened) slot->CreateCamera(found);
  ReleaseCamera(found);
  if (!opened) {
    ZLOG_INFO("Manager::SelectZANTODevice - Camera at index:  " << found << " was created.");
  }
  return zantoSuccess;
}

int Manager::GetNumberOfConnectedZANTODevices() {
  ZLOG_DEBUG("GetNumberOfConnectedZANTODevices called\n");
  return m_NumOfConnectedDevices;
}

TZANTO_STATUS Manager::GetSelectedZANTODevice(int index, TZANTODeviceDetails* details) {
  ZLOG_DEBUG("GetSelectedZANTODevice called with index = " << index << ".");
  size_t size;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    size = m_ZantoCameraObjectsList.size();
  }
  if (size == 0 || index < 0 || static_cast<size_t>(index) >= size || !details) {
    return zantoFailure;
  }
  // A slot may exist without details, as slot 0 does when it holds no camera. That case ends in
  // zantoFailure like a bad index, but with a warning.
  if (CopyDetails(index, *details)) return zantoSuccess;
  ZLOG_WARN(
      "m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot "
      "GetSelectedZANTODevice!");
  return zantoFailure;
}

TZANTO_STATUS Manager::GetListOfZANTODevices(TZANTODeviceDetails* list, int length) {
  ZLOG_INFO("GetListOfZANTODevices called");
  // The DFU check comes first, so each listing also refreshes what the DFU object knows, even when
  // there is no enumeration layer to ask. Its result does not affect the list.
  CheckDFUExistanceAndReport();
  if (!m_EnumerationHal) return zantoDeviceNotConnected;
  return m_EnumerationHal->GetListOfZANTODevices(list, length);
}

TZANTO_STATUS Manager::SendHWmonitorCommand(TZANTODeviceDetails* details,
                                            TZANTOCommandDetails& command) {
  ZLOG_DEBUG("Manager::SendHWmonitorCommand called\n");
  if (!details) {
    ZLOG_ERROR("ZANTODeviceDetails are not initialized!");
    return zantoNullArgument;
  }
  ZLOG_DEBUG("m_ZantoCameraObjectsList.size() = " << SlotIndices().size() << "\n");
  // The importer's record may hold no terminator: the id is read within its field.
  const std::string_view wanted = FieldText(details->DeviceID, kDeviceTextChars);
  ZLOG_DEBUG("ZANTODeviceDetails.DeviceID = " << std::string(wanted) << "\n");
  // The indices are a snapshot, so a slot may have gone by the time its turn comes; AcquireCamera
  // then fails and the loop moves on. Each slot acquired is released on both ways out of the body,
  // on a match and on a mismatch.
  for (int index : SlotIndices()) {
    if (!AcquireCamera(index)) continue;
    CameraObject* slot = GetCamera(index);
    if (slot->m_deviceDetails && slot->m_hal &&
        FieldText(slot->m_deviceDetails->DeviceID, kDeviceTextChars) == wanted) {
      ZLOG_DEBUG("Manager::SendHWmonitorCommand device found\n");
      // The first slot with the wanted id decides the outcome: its status is returned as it is,
      // and no other slot is tried if the command fails.
      const TZANTO_STATUS status = slot->m_hal->SendHWmonitorCommand(command);
      ReleaseCamera(index);
      return status;
    }
    ReleaseCamera(index);
  }
  ZLOG_WARN("Manager::SendHWmonitorCommand device wasn't found\n");
  return zantoDeviceNotConnected;
}

// --- The version report.

namespace {

// Copies as much of the text as fits into size bytes and terminates it.
void CopyBounded(const char* text, char* out, size_t size) {
  // The size must be at least 1, since size - 1 would wrap around at 0; both callers test this
  // first. With size 4, the text "12345" is stored as "123" and the terminator.
  const size_t length = strnlen(text, size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

TZANTO_STATUS Manager::GetGVDString(int index, char* text, size_t size) {
  // A missing slot and a slot that cannot be acquired give different codes: zantoCameraNotFound
  // here, zantoFailure below.
  if (!GetCamera(index)) {
    ZLOG_WARN("Get-GVD-String was called for a camera that is no longer present!");
    return zantoCameraNotFound;
  }
  if (!AcquireCamera(index)) return zantoFailure;
  CameraObject* slot = GetCamera(index);
  TZANTO_STATUS status = zantoFailure;
  if (slot->m_gvdLayout && slot->m_hal && text && size > 0) {
    ZLOG_DEBUG("Manager::GetGVDString");
    // The buffer starts zeroed and has one byte more than the layout, so the data is followed by a
    // zero. If the read fails, formatting still runs on what the buffer holds and text is still
    // written, so the caller must go by the returned status.
    std::vector<char> gvd(slot->m_gvdLayout->TotalSize() + 1, 0);
    status = slot->m_hal->GetGVD(static_cast<unsigned>(slot->m_gvdLayout->TotalSize()), gvd.data());
    std::vector<char> formatted(GvdLayout::kMaxTextChars + 1, 0);
    slot->m_gvdLayout->ToString(reinterpret_cast<const unsigned char*>(gvd.data()),
                                formatted.data());
    // The smaller of the caller's size and kGvdTextBytes is the limit, terminator included.
    CopyBounded(formatted.data(), text, std::min(size, kGvdTextBytes));
  }
  ReleaseCamera(index);
  return status;
}

TZANTO_STATUS Manager::GetGVDFieldByName(int index, const char* name, char* text, size_t size) {
  if (!GetCamera(index)) {
    ZLOG_WARN("Get-GVD-Field was called for a camera that is no longer present!");
    return zantoCameraNotFound;
  }
  if (!AcquireCamera(index)) return zantoFailure;
  CameraObject* slot = GetCamera(index);
  TZANTO_STATUS status = zantoFailure;
  // A slot without a layout or hardware layer is logged as an error, while null or empty arguments
  // give the same zantoFailure silently.
  if (!slot->m_gvdLayout || !slot->m_hal) {
    ZLOG_ERROR("Camera GVD was not updated for camera with index: " << index);
  } else if (name && text && size > 0) {
    ZLOG_DEBUG("Manager::GetGVDFieldByName");
    std::vector<char> gvd(slot->m_gvdLayout->TotalSize() + 1, 0);
    status = slot->m_hal->GetGVD(static_cast<unsigned>(slot->m_gvdLayout->TotalSize()), gvd.data());
    char value[GvdField::kValueChars] = {};
    // The field is looked up only in data that was read successfully. An unknown name turns the
    // read's success into zantoFailure, and the caller's text is written only when both steps
    // succeed, unlike in GetGVDString.
    if (status == zantoSuccess &&
        !slot->m_gvdLayout->GetFieldByName(reinterpret_cast<const unsigned char*>(gvd.data()), name,
                                           value)) {
      ZLOG_WARN("Couldn't fetch field " << name << "!");
      status = zantoFailure;
    } else if (status == zantoSuccess) {
      CopyBounded(value, text, std::min(size, kGvdFieldBytes));
    }
  }
  ReleaseCamera(index);
  return status;
}
