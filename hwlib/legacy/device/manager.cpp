// The manager's singleton, start-up and teardown, the hardware-layer factory, slot access and
// the camera list.
#include "hwlib/legacy/device/manager.h"

#include <cstring>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/legacy/device/firmware_service.h"
#include "hwlib/legacy/video/camera_hal.h"
#include "platform/com/objbase.h"
#include "platform/mf/mfapi.h"

namespace {

constexpr const char* kUnit = "Manager";
// Applies to each thread on its own. With the late pump wait below, the teardown can spend 2 + 2 +
// 30 = 34 seconds on the two threads in the worst case.
constexpr DWORD kThreadEndWaitMs = 2000;
// How long the teardown goes on waiting for a pump that passed its bound: it is still handling a
// notification that reads the enumeration layer and the slots.
constexpr DWORD kLatePumpEndWaitMs = 30000;
constexpr UINT kMessagesThreadQuit = 255;

std::atomic<int32_t> g_creating{0};  // 1 once a caller won the right to build the manager
std::atomic<int32_t> g_ready{0};     // 1 once it is built
std::atomic<Manager*> g_instance{nullptr};
Manager::HalFactory g_halFactory;

void Log(const std::string& text) { ZantoLog(LogLevel_Debug, text); }

}  // namespace

// The first caller to move g_creating from 0 to 1 builds the manager, and the others yield in a
// loop until g_ready is set. The release store of g_ready pairs with the acquire loads, so whoever
// sees 1 sees a finished object. Nothing run by the constructor may call this: on the same thread
// it would wait for a flag that is set only after the constructor returns.
Manager* Manager::Instance() {
  if (g_ready.load(std::memory_order_acquire)) return g_instance.load();
  int32_t expected = 0;
  if (g_creating.compare_exchange_strong(expected, 1)) {
    g_instance = new Manager();
    g_ready.store(1, std::memory_order_release);
  }
  while (!g_ready.load(std::memory_order_acquire)) Sleep(0);
  return g_instance.load();
}

// Never builds the manager and never waits: null before the first Instance() has finished and
// after DeleteInstance.
Manager* Manager::Current() {
  return g_ready.load(std::memory_order_acquire) ? g_instance.load() : nullptr;
}

// Does nothing when no manager was built. g_ready stays 1 during the delete, so Current() still
// returns the object while its destructor stops the threads. Afterwards all three globals are back
// at their starting values, and the next Instance() call builds a new manager.
void Manager::DeleteInstance() {
  if (!g_ready.load()) return;
  Manager* instance = g_instance.load();
  delete instance;
  g_instance = nullptr;
  g_ready = 0;
  g_creating = 0;
}

// Has to be set before the first Instance() call to affect the enumeration layer and slot 0,
// because the constructor already makes both through MakeHal. g_halFactory has no lock of its own.
void Manager::SetHalFactory(HalFactory factory) { g_halFactory = std::move(factory); }

std::unique_ptr<CompositeZANTOHal> Manager::MakeHal(int cameraIndex, MediaContext* context) {
  return g_halFactory ? g_halFactory(cameraIndex, context) : MakeCameraHal(cameraIndex, context);
}

Manager::Manager() {
  Log("Manager::Manager called\n");
  m_handleDeviceEvents = true;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  MFStartup(MF_VERSION, MFSTARTUP_LITE);

  // Index -1 with no context marks the layer that only enumerates; it belongs to no slot. If it
  // cannot be made, the count is 0 and start-up takes the path without cameras.
  m_enumerationHal = MakeHal(-1, nullptr);
  const int count = m_enumerationHal ? m_enumerationHal->GetNumberOfConnectedZANTODevices() : 0;
  Log(FormatBounded("NumOfDevices - %d\n", count));

  m_pumpThreadStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_messagesThreadStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Manual reset, unlike the two started events: once the destructor signals it, every wait on it
  // ends and later checks still see it set.
  m_shutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);

  // Slot 0 exists even without a camera. It has a hardware layer, streams and the alive state but
  // no device record, so AcquireCamera(0) can succeed while GetDeviceDetails(0) returns false.
  if (count <= 0) {
    auto zero = std::make_unique<ZantoCameraObjects>(this, nullptr);
    ZantoCameraObjects* slot = zero.get();
    slot->m_hal = MakeHal(0, slot);
    {
      std::lock_guard<std::mutex> lock(m_slotsLock);
      m_ZantoCameraObjectsList[0] = std::move(zero);
    }
    slot->CreateCamera(0);
  } else {
    DeviceListing listing = ListConnectedDevices(*m_enumerationHal);
    std::vector<TZANTODeviceDetails>& list = listing.records;
    list[0].Index = 0;
    auto zero = std::make_unique<ZantoCameraObjects>(this, &list[0]);
    // The hardware layer keeps working with this raw pointer as its context. Moving the unique_ptr
    // into the map does not move the slot itself, so the pointer stays good.
    ZantoCameraObjects* slot = zero.get();
    slot->m_hal = MakeHal(0, slot);
    slot->m_hal->UpdateDeviceId(list[0].DeviceID);
    {
      std::lock_guard<std::mutex> lock(m_slotsLock);
      m_ZantoCameraObjectsList[0] = std::move(zero);
    }
    // The slot is already in the map, but it becomes alive only here, so AcquireCamera(0) refuses
    // it until its streams are made.
    slot->CreateCamera(0);
    ++m_numOfConnectedDevices;
    for (int k = 1; k < count; ++k) {
      // Index is the slot's key in the map, so each record gets its position in the listing: with
      // three cameras, slots 0, 1 and 2.
      list[k].Index = k;
      InsertNewEmptyCamera(&list[k]);
    }
  }
  m_stopWaiting = 0;
  LogService::Instance();
  // The firmware update reaches camera 0 and the event callbacks through the manager.
  DFU::GetInstance()->AttachHost(this);
  // Tells the destructor that there is a host to detach.
  m_dfuAttached = true;
  Log("Manager::Manager ended");
}

Manager::~Manager() {
  // A part wait under way (on the pump thread or its own) ends at once, so the threads can end
  // within their bound.
  if (m_shutdownEvent) SetEvent(m_shutdownEvent);
  if (m_messagesThread) {
    PostThreadMessageW(m_messagesThreadId, kMessagesThreadQuit, 0, 0);
    if (WaitForSingleObject(m_messagesThread, kThreadEndWaitMs) != WAIT_OBJECT_0) {
      Log("Manager::~Manager Message Thread didn't killed\n");
    }
    CloseHandle(m_messagesThread);
  }
  if (m_messagesThreadStarted) CloseHandle(m_messagesThreadStarted);
  if (m_pumpThread) {
    // Posted, not sent: a pump busy with a notification must not hold the teardown beyond the
    // thread's bound.
    if (HWND window = m_window.load()) PostMessageW(window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(m_pumpThread, kThreadEndWaitMs) != WAIT_OBJECT_0) {
      Log("Manager::~Manager Events Thread didn't killed\n");
      // Freed under it, what it reads would be gone; the notifications queued behind the
      // teardown are not handled, so only the one under way is left.
      WaitForSingleObject(m_pumpThread, kLatePumpEndWaitMs);
    }
    CloseHandle(m_pumpThread);
  }
  if (m_pumpThreadStarted) CloseHandle(m_pumpThreadStarted);
  // The firmware update reads its host on the pump thread (a DFU-mode camera's arrival): the
  // host goes only once the device notifications have stopped.
  if (m_dfuAttached) DFU::GetInstance()->AttachHost(nullptr);
  // The part waits end before the slots they look at go.
  EndPartWaits();
  m_enumerationHal.reset();

  std::map<int, std::unique_ptr<ZantoCameraObjects>> slots;
  {
    // The map is emptied under the lock but the slots are destroyed outside it, because
    // DestroyCamera can wait without limit and would otherwise block every slot lookup meanwhile.
    std::lock_guard<std::mutex> lock(m_slotsLock);
    slots.swap(m_ZantoCameraObjectsList);
  }
  for (auto& [index, slot] : slots) {
    if (!slot) continue;
    // The close comes first because DestroyCamera deletes the hardware layer of slots other than
    // 0. Slot 0 keeps its own until the slots are cleared below.
    if (slot->m_hal) slot->m_hal->CloseCamera(StreamType_ColorAndDepth, false);
    slot->DestroyCamera();
  }
  slots.clear();
  {
    std::lock_guard<std::mutex> lock(m_callbacksLock);
    m_eventCallbacks.clear();
  }
  // Closed last, since ShuttingDown and the waits ended above look at this handle.
  if (m_shutdownEvent) CloseHandle(m_shutdownEvent);
}

// Runs in three steps: wait for cameras whose colour, depth or command channel is still missing,
// set up the disconnect markers, then start the threads. The markers belong to the pump thread and
// have no lock, so they must be written before that thread exists.
void Manager::StartFirstObject() {
  // Iterates over a copy of the indices, so m_slotsLock is not held during a wait for parts.
  for (int index : SlotIndices()) {
    TZANTODeviceDetails details;
    if (GetDeviceDetails(index, details) &&
        !(details.ColorConnected && details.DepthConnected && details.HWMonitorConnected)) {
      WaitForMissingParts(index, false);
    }
  }
  for (int index : SlotIndices()) {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    auto it = m_ZantoCameraObjectsList.find(index);
    if (it != m_ZantoCameraObjectsList.end() && it->second)
      it->second->InitDisconnectingState(index);
  }
  // Its result is logged only: the library serves the cameras present either way.
  BeginThreads();
}

// --- Slot access.

ZantoCameraObjects* Manager::FindSlot(int index) {
  // The lock covers only the lookup. The returned pointer is dependable for longer only while the
  // caller holds the slot through AcquireCamera, since a removal waits for its users.
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it == m_ZantoCameraObjectsList.end() ? nullptr : it->second.get();
}

bool Manager::SlotExists(int index) { return FindSlot(index) != nullptr; }

// The record's own lock is taken inside m_slotsLock, here and in the other lookups. A
// ChangeDetails callback that asked for m_slotsLock would take the two in the opposite order and
// could deadlock.
bool Manager::SlotHasDetails(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it != m_ZantoCameraObjectsList.end() && it->second && it->second->HasDetails();
}

std::vector<int> Manager::SlotIndices() {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  std::vector<int> indices;
  for (const auto& entry : m_ZantoCameraObjectsList) indices.push_back(entry.first);
  return indices;
}

// Finding the slot and counting the user happen under one lock, so the slot cannot leave the map
// in between. False for an unknown index or a slot that is not alive; each true needs one
// ReleaseCamera.
bool Manager::AcquireCamera(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it != m_ZantoCameraObjectsList.end() && it->second && it->second->Acquire();
}

void Manager::ReleaseCamera(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it != m_ZantoCameraObjectsList.end() && it->second) it->second->Release();
}

// Checks that somebody holds the slot, not that the caller does, so it is meant for use after the
// caller's own successful AcquireCamera.
ZantoCameraObjects* Manager::HeldCamera(int index) {
  ZantoCameraObjects* slot = FindSlot(index);
  return slot && slot->Users() > 0 ? slot : nullptr;
}

// Null for an unknown slot and for one whose streams are not made yet; GetProjection passes either
// case on as null.
CameraStreams* Manager::GetStreamsHandler(int index) {
  ZantoCameraObjects* slot = FindSlot(index);
  return slot ? slot->Streams() : nullptr;
}

Projection* Manager::GetProjection(int index) {
  CameraStreams* streams = GetStreamsHandler(index);
  return streams ? streams->GetProjection() : nullptr;
}

CompositeZANTOHal* Manager::GetHal(int index) {
  ZantoCameraObjects* slot = FindSlot(index);
  return slot ? slot->Hal() : nullptr;
}

bool Manager::GetDeviceDetails(int index, TZANTODeviceDetails& out) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it != m_ZantoCameraObjectsList.end() && it->second && it->second->CopyDetails(out);
}

// --- Camera list and selection.

int Manager::GetNumberOfConnectedZANTODevices() {
  Log("GetNumberOfConnectedZANTODevices called\n");
  return m_numOfConnectedDevices.load();
}

TZANTO_STATUS Manager::GetListOfZANTODevices(TZANTODeviceDetails* list, int capacity) {
  Log("GetListOfZANTODevices called");
  if (!list) return zantoNullArgument;
  CheckDFUExistanceAndReport();
  if (!m_enumerationHal) return zantoFailure;
  // The layer may see more cameras than the manager holds; only the held count reaches the caller.
  const DeviceListing all = ListConnectedDevices(*m_enumerationHal);
  // A negative capacity means the caller sized the list by the connected count. With 2 cameras
  // held and 3 seen, capacity 1 copies 1 record and capacity -1 copies 2.
  const int limit = capacity >= 0 ? capacity : m_numOfConnectedDevices.load();
  const int copy = std::min(std::min(limit, m_numOfConnectedDevices.load()), all.seen);
  for (int i = 0; i < copy; ++i) list[i] = all.records[i];
  // The listing's own status is returned even when records were copied, so a caller should check
  // both.
  return all.status;
}

int Manager::GetIndexOfDevice(const TZANTODeviceDetails* details) {
  Log("GetIndexOfDevice called");
  if (!details) return -1;
  // The id may fill its field without a terminator, so its length is measured within
  // kDeviceTextChars.
  const size_t length = strnlen(details->DeviceID, kDeviceTextChars);
  std::lock_guard<std::mutex> lock(m_slotsLock);
  for (const auto& [index, slot] : m_ZantoCameraObjectsList) {
    TZANTODeviceDetails held;
    if (slot && slot->CopyDetails(held) &&
        std::strncmp(held.DeviceID, details->DeviceID, length) == 0)
      return index;
  }
  return -1;
}

TZANTO_STATUS Manager::SelectZANTODevice(TZANTODeviceDetails* details, int& index) {
  Log("Manager::SelectZANTODevice");
  index = -1;
  if (!details) return zantoNullArgument;
  index = GetIndexOfDevice(details);
  if (index == -1) {
    Log("ERROR!!!!! Manager::SelectZANTODevice index == -1\n");
    return zantoDeviceNotConnected;
  }
  // The slot is taken while its camera objects are made: a removal on the pump thread then waits
  // for them instead of deleting the slot under them. A slot already going is left as it is.
  if (index == 0 || !AcquireCamera(index)) return zantoSuccess;
  ZantoCameraObjects* slot = HeldCamera(index);
  const bool created = slot && slot->CreateCameraIfNone(index);
  ReleaseCamera(index);
  if (created) {
    Log(FormatBounded("Manager::SelectZANTODevice CreateCamera at index:  %d wes created.\n",
                      index));
  }
  return zantoSuccess;
}

// Copies the record under the lock and fills the caller's structure afterwards, part by part.
// Details of a part that is not connected are left as the caller passed them: without the command
// channel, for example, Location is not written. On failure nothing is written.
TZANTO_STATUS Manager::GetSelectedZANTODevice(int index, TZANTODeviceDetails* details) {
  Log(FormatBounded("GetSelectedZANTODevice called with index = %d.\n", index));
  if (!details) return zantoNullArgument;
  TZANTODeviceDetails held;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    if (m_ZantoCameraObjectsList.empty() ||
        index >= static_cast<int>(m_ZantoCameraObjectsList.size()))
      return zantoFailure;
    auto it = m_ZantoCameraObjectsList.find(index);
    if (it == m_ZantoCameraObjectsList.end() || !it->second || !it->second->CopyDetails(held)) {
      Log("m_ZantoCameraObjectsList[index]->ZANTODeviceDetails is NULL! Cannot "
          "GetSelectedZANTODevice!");
      return zantoFailure;
    }
  }
  details->Index = held.Index;
  std::memcpy(details->DeviceID, held.DeviceID, sizeof(held.DeviceID));
  details->ColorConnected = held.ColorConnected;
  details->DepthConnected = held.DepthConnected;
  details->HWMonitorConnected = held.HWMonitorConnected;
  if (held.ColorConnected) details->ColorDevice = held.ColorDevice;
  if (held.DepthConnected) details->DepthDevice = held.DepthDevice;
  if (held.HWMonitorConnected) {
    details->HWMonitorDevice = held.HWMonitorDevice;
    std::memcpy(details->Location, held.Location, sizeof(held.Location));
  }
  return zantoSuccess;
}

// Looks for the camera by its full device id, taking each slot in turn and releasing it on both
// the match and the no-match path. The command is sent while the slot is taken, so a removal waits
// until it returns.
TZANTO_STATUS Manager::SendHWmonitorCommand(TZANTODeviceDetails* details,
                                            TZANTOCommandDetails& command) {
  Log("Manager::SendHWmonitorCommand called\n");
  if (!details) return zantoNullArgument;
  const std::string wanted(details->DeviceID, strnlen(details->DeviceID, kDeviceTextChars));
  Log(FormatBounded("m_ZantoCameraObjectsList.size() = %d\n",
                    static_cast<int>(SlotIndices().size())));
  Log("ZANTODeviceDetails = " + wanted + "\n");
  for (int index : SlotIndices()) {
    // The indices are a snapshot, so a slot removed since then simply fails the take and is passed
    // over.
    if (!AcquireCamera(index)) continue;
    ZantoCameraObjects* slot = FindSlot(index);
    if (slot && slot->DeviceId() == wanted && slot->Hal()) {
      Log("Manager::SendHWmonitorCommand device found\n");
      const TZANTO_STATUS status = slot->Hal()->SendHWmonitorCommand(command);
      ReleaseCamera(index);
      return status;
    }
    ReleaseCamera(index);
  }
  Log("Manager::SendHWmonitorCommand device didn't find\n");
  return zantoDeviceNotConnected;
}

// --- Events.

TZANTO_STATUS Manager::RegisterEventCallback(EventCallbackData data) {
  Log("RegisterEventCallback called");
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  for (const EventCallbackData& entry : m_eventCallbacks) {
    if (entry.callback == data.callback && entry.context == data.context) return zantoAlreadyExist;
  }
  m_eventCallbacks.push_back(data);
  return zantoSuccess;
}

TZANTO_STATUS Manager::UnRegisterEventCallback(EventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_callbacksLock);
  for (auto it = m_eventCallbacks.begin(); it != m_eventCallbacks.end(); ++it) {
    if (it->callback == callback && it->context == context) {
      // Registration refuses duplicate pairs, so one erase is enough, and returning at once avoids
      // using the invalidated iterator.
      m_eventCallbacks.erase(it);
      return zantoSuccess;
    }
  }
  return zantoObjectNotExist;
}

// Shares the common list with a null context, so the callback receives every event type and is
// removed with UnRegisterEventCallback(callback, nullptr).
TZANTO_STATUS Manager::RegisterDfuEventCallback(EventCallback callback) {
  return RegisterEventCallback({callback, nullptr});
}

// Asks camera 0 only. It is held during the query so that its streams stay; without a slot or
// streams the outputs are not written.
TZANTO_STATUS Manager::QueryOemPropertyInfo(Property property, RangeF32& range, float& step,
                                            float& defaultValue, bool& autoCapable) {
  if (!AcquireCamera(0)) return zantoObjectNotExist;
  ZantoCameraObjects* slot = FindSlot(0);
  CameraStreams* streams = slot ? slot->Streams() : nullptr;
  const TZANTO_STATUS status =
      streams ? streams->QueryPropertyInfo(property, range, step, defaultValue, autoCapable)
              : zantoObjectNotExist;
  ReleaseCamera(0);
  return status;
}

void Manager::NotifyAllCallbacks(TZANTOEventDetails* event) {
  Log("NotifyAllCallbacks called");
  if (!event) return;
  std::vector<EventCallbackData> snapshot;
  {
    // Callbacks run on a copy, outside the lock, so they may register or unregister from inside
    // without deadlocking. One removed after the copy was taken can still be called for this
    // event.
    std::lock_guard<std::mutex> lock(m_callbacksLock);
    snapshot = m_eventCallbacks;
  }
  for (const EventCallbackData& entry : snapshot) {
    if (!entry.callback) continue;
    // All callbacks get the same event object in turn; only Context is set anew for each, so a
    // change one of them makes is seen by the next.
    event->Context = entry.context;
    entry.callback(event);
  }
}

void Manager::FillEvent(int index, TZANTOEventType type, TZANTOEventDetails& event) {
  // Clears the whole structure first, so an event raised with a negative index carries an all-zero
  // device record.
  std::memset(static_cast<void*>(&event), 0, sizeof(event));
  event.EventType = type;
  event.Reserved2 = -1;
  if (index >= 0) GetDeviceDetails(index, event.DeviceDetails);
}

bool Manager::ShuttingDown() const {
  // A zero timeout only polls, and because the event is manual reset the check does not consume
  // the signal.
  return m_shutdownEvent && WaitForSingleObject(m_shutdownEvent, 0) == WAIT_OBJECT_0;
}

void Manager::OnEventCallback(TZANTOEventType type, const char16_t* devicePath) {
  Log("OnEventCallback called");
  // The teardown waits for the pump: what is queued behind it is not handled.
  if (ShuttingDown()) return;
  // Arrivals and removals go to their handlers while m_handleDeviceEvents is set. The firmware,
  // calibration and DFU notices go straight to the callbacks with no device record, and other
  // types are dropped. Only the first two use devicePath.
  switch (type) {
    case DeviceConnected:
      if (m_handleDeviceEvents) OnDeviceConnected(devicePath);
      break;
    case DeviceDisconnected:
      if (m_handleDeviceEvents) OnDeviceDisconnected(devicePath);
      break;
    case FirmwareUpdateRecommended:
    case CalibrationTableUpdateRecommended:
    case DFUDeviceConnected: {
      Log(type == FirmwareUpdateRecommended
              ? "manager::OnEventCallback case FirmwareUpdateRecommended"
          : type == CalibrationTableUpdateRecommended
              ? "manager::OnEventCallback case CalibrationTableUpdateRecommended"
              : "manager::OnEventCallback case DFUDeviceConnected");
      TZANTOEventDetails event;
      FillEvent(-1, type, event);
      NotifyAllCallbacks(&event);
      break;
    }
    default:
      break;
  }
  (void)kUnit;
}
