/*
 * Holds what belongs to one camera slot: its details record, the hardware layer, the stream layer
 * and the state of its parts. Users enter through Acquire and leave through Release; DestroyCamera
 * refuses new ones, waits for the last to leave and then takes the slot apart. Separately, the
 * colour and depth parts each have an in-use flag and a closed event, with which callers wait for
 * a part and claim it under the camera mutex. Details, streams and user count have their own
 * locks, and streams are destroyed outside theirs.
 */
#include "hwlib/legacy/device/camera_objects.h"

#include <cstring>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/device/gvd_report.h"
#include "hwlib/legacy/device/manager.h"
#include "hwlib/legacy/device/slot_streams.h"

namespace {

constexpr const char* kUnit = "ZantoCameraObjects";
// These must equal the TCamType values, because LockCameraWhenPartFree casts one to int and passes
// it on.
constexpr int kColorPart = 0;
constexpr int kDepthPart = 1;
constexpr int kBothParts = 2;

void Log(const std::string& text) { ZantoLog(LogLevel_Debug, text); }

bool TouchesColor(int part) { return part == kColorPart || part == kBothParts; }
bool TouchesDepth(int part) { return part == kDepthPart || part == kBothParts; }

}  // namespace

ZantoCameraObjects::ZantoCameraObjects(Manager* manager, const TZANTODeviceDetails* details)
    : m_manager(manager) {
  if (details) m_deviceDetails = std::make_unique<TZANTODeviceDetails>(*details);
  if (details) m_index = details->Index;
  // All three events are manual-reset and start signalled: a new slot has no users and no part in
  // use, so a wait on it returns at once.
  m_idleEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_colorClosedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_depthClosedEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
}

// Unlike DestroyCamera this does not wait for users, so none may be left in the slot.
ZantoCameraObjects::~ZantoCameraObjects() {
  // The stream layer goes before the hardware layer it works through.
  std::unique_ptr<CameraStreams> streams;
  {
    std::lock_guard<std::mutex> lock(m_streamsLock);
    streams = std::move(m_streams);
  }
  streams.reset();
  m_hal.reset();
  CloseHandle(m_idleEvent);
  CloseHandle(m_colorClosedEvent);
  CloseHandle(m_depthClosedEvent);
}

// The alive check and the count share one lock with DestroyCamera, so a user is either counted
// before the slot closes or refused. Each true needs exactly one Release.
bool ZantoCameraObjects::Acquire() {
  std::lock_guard<std::mutex> lock(m_usersLock);
  if (!m_alive.load()) return false;
  // The idle event is reset only for a user that got in: a refused take leaves it signalled.
  if (m_userCount.fetch_add(1) == 0) ResetEvent(m_idleEvent);
  return true;
}

void ZantoCameraObjects::Release() {
  std::lock_guard<std::mutex> lock(m_usersLock);
  // A surplus Release is ignored, which keeps the count from going negative.
  if (m_userCount.load() <= 0) return;
  if (m_userCount.fetch_sub(1) == 1) SetEvent(m_idleEvent);
}

void ZantoCameraObjects::MarkAlive() {
  std::lock_guard<std::mutex> lock(m_usersLock);
  m_alive = 1;
  if (m_userCount.load() == 0) SetEvent(m_idleEvent);
}

void ZantoCameraObjects::CreateCamera(int index) {
  MakeStreams(index);
  // Comes last, so that a slot being opened admits users only after its streams are in place.
  MarkAlive();
}

bool ZantoCameraObjects::CreateCameraIfNone(int index) {
  // Held over both the check and the build, so of two simultaneous callers one builds and the
  // other gets false.
  std::lock_guard<std::mutex> creating(m_createLock);
  if (Streams()) return false;
  // The caller holds the slot, so it is alive, unless its removal has begun: then it must stay
  // refused, not be made alive again under the removal.
  MakeStreams(index);
  return true;
}

void ZantoCameraObjects::MakeStreams(int index) {
  Log(FormatBounded("CreateCamera called with index = %d.\n", index));
  // Others read the index meanwhile; a selection passes the one the slot has.
  if (m_index != index) m_index = index;
  // Built before the lock is taken, so readers of m_streams are held up only for the swap.
  std::unique_ptr<CameraStreams> made = MakeSlotStreams(*this);
  {
    std::lock_guard<std::mutex> lock(m_streamsLock);
    made.swap(m_streams);
  }
  made.reset();  // the streams this replaced, outside the lock
  // Must follow the swap, since the report is skipped while the slot has no streams.
  WriteGvdToLog();
}

// Must not be called by a thread that has itself acquired the slot: the wait has no time limit and
// would never end. A repeated call finds the slot no longer alive and skips the wait.
void ZantoCameraObjects::DestroyCamera() {
  Log("DestroyCamera called.");
  bool wasAlive = false;
  {
    std::lock_guard<std::mutex> lock(m_usersLock);
    wasAlive = m_alive.exchange(0) != 0;
  }
  // Calls that took the slot finish first; no new one gets in.
  if (wasAlive) WaitForSingleObject(m_idleEvent, INFINITE);
  // Slot 0 loses only its details here; its streams and hardware layer stay until the destructor.
  if (m_index != 0) {
    std::unique_ptr<CameraStreams> streams;
    {
      std::lock_guard<std::mutex> lock(m_streamsLock);
      streams = std::move(m_streams);
    }
    streams.reset();
    m_hal.reset();
  }
  std::lock_guard<std::mutex> lock(m_detailsLock);
  m_deviceDetails.reset();
}

bool ZantoCameraObjects::HasDetails() const {
  std::lock_guard<std::mutex> lock(m_detailsLock);
  return m_deviceDetails != nullptr;
}

bool ZantoCameraObjects::CopyDetails(TZANTODeviceDetails& out) const {
  std::lock_guard<std::mutex> lock(m_detailsLock);
  if (!m_deviceDetails) return false;
  out = *m_deviceDetails;
  return true;
}

void ZantoCameraObjects::SetDetails(const TZANTODeviceDetails* details) {
  std::lock_guard<std::mutex> lock(m_detailsLock);
  if (details) {
    m_deviceDetails = std::make_unique<TZANTODeviceDetails>(*details);
  } else {
    m_deviceDetails.reset();
  }
}

// The callback runs with m_detailsLock held, and that mutex is not recursive. It must therefore
// work on the record it is given and not call CopyDetails, SetDetails or DeviceId.
bool ZantoCameraObjects::ChangeDetails(const std::function<void(TZANTODeviceDetails&)>& change) {
  std::lock_guard<std::mutex> lock(m_detailsLock);
  if (!m_deviceDetails) return false;
  change(*m_deviceDetails);
  return true;
}

std::string ZantoCameraObjects::DeviceId() const {
  std::lock_guard<std::mutex> lock(m_detailsLock);
  if (!m_deviceDetails) return std::string();
  // The length is bounded by the field, so an id that fills it without a terminator is still read
  // correctly.
  return std::string(m_deviceDetails->DeviceID,
                     strnlen(m_deviceDetails->DeviceID, kDeviceTextChars));
}

TZANTO_STATUS ZantoCameraObjects::UpdateMissingCameras() {
  if (!m_hal) return zantoFailure;
  int expected = 0;
  const TZANTO_STATUS status = m_hal->GetExpectedCameras(expected);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  TZANTODeviceDetails details;
  int present = 0;
  if (CopyDetails(details))
    present = (details.ColorConnected ? 1 : 0) | (details.DepthConnected ? 2 : 0);
  // Bit 1 is colour and bit 2 depth. With both expected (3) and only colour present (1), 3 & ~1
  // leaves 2, depth missing. A slot without details counts as having neither. A result outside 1
  // to 3 is stored as 0, and a failed query above leaves the previous value.
  const int missing = expected & ~present;
  m_missingParts = (missing >= 1 && missing <= 3) ? missing : 0;
  return zantoSuccess;
}

void ZantoCameraObjects::InitDisconnectingState(int index) {
  TZANTODeviceDetails details;
  const bool held = CopyDetails(details);
  // A connected part starts at 0 and an absent one at 1, so a record with only colour connected
  // gives 0, 1, 1. Without details all three are 1.
  m_disconnecting[Marker_Color] = held && details.ColorConnected ? 0 : 1;
  m_disconnecting[Marker_Depth] = held && details.DepthConnected ? 0 : 1;
  m_disconnecting[Marker_HwMonitor] = held && details.HWMonitorConnected ? 0 : 1;
  m_disconnecting[Marker_Seen] = 0;
  Log(FormatBounded("InitDisconnectingState: m_ZantoCameraObjectsList[%d]->Disconnecting = %s",
                    index, DisconnectingText().c_str()));
}

std::string ZantoCameraObjects::DisconnectingText() const {
  // Reads the markers by number, so the labels hold only while colour, depth and monitor are
  // markers 0, 1 and 2.
  return FormatBounded("(RGB: %d, DPT: %d, HwMon: %d)", m_disconnecting[0], m_disconnecting[1],
                       m_disconnecting[2]);
}

// Keeps one path at a time; a later call replaces the earlier one. No lock is taken here or in the
// two methods below, so callers must keep them from overlapping.
void ZantoCameraObjects::SetPendingConnect(const std::u16string& path) {
  m_pendingConnect = true;
  m_pendingPath = path;
}

bool ZantoCameraObjects::TakePendingConnect(std::u16string& path) {
  const bool pending = m_pendingConnect;
  // Assigned even when nothing is pending, so the caller must go by the return value.
  path = m_pendingPath;
  m_pendingConnect = false;
  m_pendingPath.clear();
  return pending;
}

bool ZantoCameraObjects::DropPendingConnectOf(const std::u16string& path) {
  if (!m_pendingConnect || m_pendingPath != path) return false;
  m_pendingConnect = false;
  m_pendingPath.clear();
  return true;
}

void ZantoCameraObjects::WriteGvdToLog() {
  if (!m_hal || !Streams()) {
    Log(FormatBounded("Unable to write Gvd to log for camera %d", m_index));
    return;
  }
  TGVDInfo gvd{};
  if (m_hal->GetGVD(gvd) != zantoSuccess) {
    Log(FormatBounded("Fail to get GVD for camera: %d", m_index));
    return;
  }
  char text[kGvdReportBytes];
  if (GVDToString(gvd, text) != zantoSuccess) {
    Log(FormatBounded("GVDToString failed for camera: %d", m_index));
    return;
  }
  Log("\n\n\nGVD info for Camera " + std::to_string(m_index) + "\n============\n" + text +
      "============\n");
}

void ZantoCameraObjects::WriteFwVersionToLog() {
  if (!m_hal) {
    Log(FormatBounded("Unable to write FW version and serial number to log for camera %d",
                      m_index));
    return;
  }
  FWRevisionInfo firmware{};
  HWRevisionInfo hardware{};
  if (m_hal->GetFWData(firmware, hardware) != zantoSuccess) {
    Log(FormatBounded("Fail to get FW data for camera: %d", m_index));
    return;
  }
  Log("\n\n\nFW Data camera " + std::to_string(m_index) + ":\n============\nFW version:" +
      std::to_string(firmware.major) + "." + std::to_string(firmware.minor) + "." +
      std::to_string(firmware.build) + "." + std::to_string(firmware.revision) + "\n" +
      "Serial number:" + std::to_string(firmware.moduleSerial) + "\n============\n");
}

// The flag and its event change together under the mutex. As the mutex is recursive, a thread that
// got it from WaitUntilNotInUse can claim the part here before unlocking, leaving no gap for
// another.
void ZantoCameraObjects::MarkInUse(int part) {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  if (TouchesColor(part)) {
    m_colorInUse = 1;
    ResetEvent(m_colorClosedEvent);
  }
  if (TouchesDepth(part)) {
    m_depthInUse = 1;
    ResetEvent(m_depthClosedEvent);
  }
}

// Returns with m_cameraMutex locked, and the caller must unlock it. The mutex is given up before
// each wait because MarkNotInUse needs it; a caller that already held it would keep one level
// locked and block that release. For both parts the waits run one after the other, so colour may
// be taken again during the wait for depth.
void ZantoCameraObjects::WaitUntilNotInUse(int part) {
  for (;;) {
    m_cameraMutex.lock();
    const bool busy = (TouchesColor(part) && m_colorInUse) || (TouchesDepth(part) && m_depthInUse);
    if (!busy) return;  // with the mutex held
    m_cameraMutex.unlock();
    // The flags are cleared under the mutex before their events are set, so the loop re-checks.
    if (TouchesColor(part) && m_colorInUse) WaitForSingleObject(m_colorClosedEvent, INFINITE);
    if (TouchesDepth(part) && m_depthInUse) WaitForSingleObject(m_depthClosedEvent, INFINITE);
  }
}

bool ZantoCameraObjects::IsInUse(int part) {
  // Read without the mutex, so the answer may be outdated on return; use WaitUntilNotInUse before
  // claiming a part.
  return (TouchesColor(part) && m_colorInUse) || (TouchesDepth(part) && m_depthInUse);
}

// Uses are not counted: one call frees the part however often it was marked. The event wakes every
// waiter, and the mutex then lets them re-check one at a time.
void ZantoCameraObjects::MarkNotInUse(int part) {
  std::lock_guard<std::recursive_mutex> lock(m_cameraMutex);
  if (TouchesColor(part)) {
    m_colorInUse = 0;
    SetEvent(m_colorClosedEvent);
  }
  if (TouchesDepth(part)) {
    m_depthInUse = 0;
    SetEvent(m_depthClosedEvent);
  }
}

bool ZantoCameraObjects::CameraObjectExists() {
  return m_manager && m_manager->SlotExists(m_index);
}

// True means the camera mutex is held and must be unlocked by the caller; false means it was not
// taken.
bool ZantoCameraObjects::LockCameraWhenPartFree(TCamType part) {
  if (!CameraObjectExists()) return false;
  WaitUntilNotInUse(static_cast<int>(part));
  return true;
}

bool ZantoCameraObjects::ProjectionHasCalibration() {
  CameraStreams* streams = Streams();
  return streams && streams->ProjectionHasCalibration();
}

TZANTO_STATUS ZantoCameraObjects::QueryProjectionProperty(Property property, float& value) {
  CameraStreams* streams = Streams();
  return streams ? streams->QueryProjectionProperty(property, value) : zantoNotSupported;
}

TZANTO_STATUS ZantoCameraObjects::GetFWData(FWRevisionInfo& firmware, HWRevisionInfo& hardware) {
  return m_hal ? m_hal->GetFWData(firmware, hardware) : zantoFailure;
}

TZANTO_STATUS ZantoCameraObjects::RaiseEvent(const TZANTOEventDetails& event) {
  if (!m_manager) return zantoFailure;
  TZANTOEventDetails copy = event;
  // An event without a device id gets the slot's own record, if there is one. The callbacks
  // receive the address of this local copy, which is valid only during the call.
  if (copy.DeviceDetails.DeviceID[0] == '\0') CopyDetails(copy.DeviceDetails);
  m_manager->NotifyAllCallbacks(&copy);
  return zantoSuccess;
}

StreamSink* ZantoCameraObjects::GetStreamSink() {
  CameraStreams* streams = Streams();
  return streams ? streams->GetStreamSink() : nullptr;
}
