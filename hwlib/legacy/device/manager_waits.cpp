// Waits for the parts of a camera that have not arrived yet: the command channel first (at most
// 5000 ms), then the colour and depth parts, each polled every 1500 ms through the slot's own
// hardware layer. A synchronous wait (a new camera's first connect) gives up after 5000 ms; an
// asynchronous one (the first object's start-up) polls on its own thread until the part comes,
// the slot goes, the stop-waiting flag is set or the manager goes.
#include <cstring>
#include <vector>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/named_thread.h"
#include "hwlib/legacy/device/manager.h"

namespace {

constexpr uint64_t kSynchronousLimitMs = 5000;
constexpr uint64_t kHwMonitorLimitMs = 5000;
constexpr DWORD kPollMs = 1500;
constexpr DWORD kWaitThreadEndMs = 5000;
constexpr int kColorPart = 1;
constexpr int kDepthPart = 2;
// Bits of MissingParts, tested with &: a value of 3 means that both parts are missing. They equal
// the part numbers above but are used as a mask, not as a part.
constexpr int kMissingColor = 1;
constexpr int kMissingDepth = 2;

// Allocated for one wait thread, which owns it once started; if the thread cannot start,
// WaitForMissingParts deletes it.
struct WaitThreadArgument {
  Manager* manager;
  Manager::WaitRequest request;
};

uint64_t NowMs() { return GetTickCount64(); }

}  // namespace

// The command channel is waited for on the caller's thread in both modes, and without it no part
// is looked for. Synchronous part waits then run one after the other, each with its own time
// limit; asynchronous ones get a thread each.
void Manager::WaitForMissingParts(int index, bool synchronous) {
  // Cleared first, so that a stop asked of an earlier wait does not end the asynchronous waits
  // started below at their first check.
  m_stopWaiting = 0;
  TZANTODeviceDetails details;
  if (GetDeviceDetails(index, details) && !details.HWMonitorConnected) {
    WaitForHwMonitor(index);
    // details is a copy taken before the wait, so it is read again to see what WaitForHwMonitor
    // stored in the slot.
    if (!GetDeviceDetails(index, details) || !details.HWMonitorConnected) return;
  }
  if (!AcquireCamera(index)) return;
  // The slot refreshes its own view before MissingParts is read. It is released before any
  // waiting, because each poll acquires it again for itself.
  if (ZantoCameraObjects* slot = FindSlot(index)) slot->UpdateMissingCameras();
  ZantoCameraObjects* slot = FindSlot(index);
  const int missing = slot ? slot->MissingParts() : 0;
  ReleaseCamera(index);

  for (const int part : {kColorPart, kDepthPart}) {
    const int bit = part == kColorPart ? kMissingColor : kMissingDepth;
    if (!(missing & bit)) continue;
    const WaitRequest request{part, index, synchronous};
    if (synchronous) {
      WaitForMissingPart(request);
      continue;
    }
    auto* argument = new WaitThreadArgument{this, request};
    // Counted before the start, because the thread lowers the count when it ends and could do so
    // before a later increment. If no thread starts, the count and the argument are both undone
    // here.
    ++m_runningWaits;
    HANDLE thread =
        StartNamedThread(&Manager::PartWaitThread, argument,
                         part == kColorPart ? "Zanto Color_Wait" : "Zanto Depth_Wait", nullptr);
    if (!thread) {
      --m_runningWaits;
      delete argument;
      continue;
    }
    std::lock_guard<std::mutex> lock(m_waitsLock);
    m_waitThreads.push_back(thread);
  }
}

DWORD WINAPI Manager::PartWaitThread(LPVOID argument) {
  std::unique_ptr<WaitThreadArgument> owned(static_cast<WaitThreadArgument*>(argument));
  owned->manager->WaitForMissingPart(owned->request);
  --owned->manager->m_runningWaits;
  return 0;
}

// Polls at once and then after each pause, holding the slot only during the poll. The limit is
// checked after a failed poll: at 0, 1500, 3000 and 4500 ms the wait goes on, and the poll at
// about 6000 ms is the last. The stop-waiting flag ends only asynchronous waits.
void Manager::WaitForMissingPart(const WaitRequest& request) {
  m_waitStartMs = NowMs();
  while (request.synchronous || !StopWaitingFlag()) {
    if (!AcquireCamera(request.index)) return;
    const bool found = UpdateMissingPart(request.index, request.part);
    ReleaseCamera(request.index);
    if (found) return;
    if (request.synchronous && NowMs() - m_waitStartMs.load() >= kSynchronousLimitMs) return;
    // The pause ends early when the manager goes.
    if (WaitForSingleObject(m_shutdownEvent, kPollMs) == WAIT_OBJECT_0) return;
  }
}

// The caller must hold the camera. The slot's device is found in a fresh listing by its id, and
// only the fields of the requested part are copied, so what the slot knows of the other part
// stays.
bool Manager::UpdateMissingPart(int index, int part) {
  ZantoCameraObjects* slot = FindSlot(index);
  if (!slot || !slot->Hal()) return false;
  const DeviceListing listing = ListConnectedDevices(*slot->Hal());
  // seen never exceeds the number of records, so indexing below it stays in range. The listing's
  // status is not consulted; a record counts by its own connected flag.
  const int seen = listing.seen;
  const std::vector<TZANTODeviceDetails>& list = listing.records;
  const std::string deviceId = slot->DeviceId();
  // An empty id would match any listed record whose own id is empty.
  if (deviceId.empty()) return false;
  for (int i = 0; i < seen; ++i) {
    const TZANTODeviceDetails& listed = list[i];
    // strnlen bounds the read, so an id that fills the field without a terminator does not run
    // past it.
    if (deviceId != std::string(listed.DeviceID, strnlen(listed.DeviceID, kDeviceTextChars)))
      continue;
    const bool connected = part == kColorPart ? listed.ColorConnected : listed.DepthConnected;
    if (!connected) continue;
    slot->ChangeDetails([&](TZANTODeviceDetails& details) {
      if (part == kColorPart) {
        details.ColorDevice = listed.ColorDevice;
        details.ColorConnected = true;
      } else {
        details.DepthDevice = listed.DepthDevice;
        details.DepthConnected = true;
      }
    });
    return true;
  }
  return false;
}

// Polls like WaitForMissingPart, but the time limit applies in both modes and the stop-waiting
// flag is not looked at. The location is stored together with the command channel, since both come
// from the same record.
bool Manager::WaitForHwMonitor(int index) {
  const uint64_t start = NowMs();
  for (;;) {
    if (!AcquireCamera(index)) return false;
    bool found = false;
    ZantoCameraObjects* slot = FindSlot(index);
    if (slot && slot->Hal()) {
      const DeviceListing listing = ListConnectedDevices(*slot->Hal());
      const int seen = listing.seen;
      const std::vector<TZANTODeviceDetails>& list = listing.records;
      const std::string deviceId = slot->DeviceId();
      for (int i = 0; i < seen && !found && !deviceId.empty(); ++i) {
        const TZANTODeviceDetails& listed = list[i];
        if (deviceId != std::string(listed.DeviceID, strnlen(listed.DeviceID, kDeviceTextChars)) ||
            !listed.HWMonitorConnected)
          continue;
        slot->ChangeDetails([&](TZANTODeviceDetails& details) {
          details.HWMonitorDevice = listed.HWMonitorDevice;
          std::memcpy(details.Location, listed.Location, sizeof(details.Location));
          details.HWMonitorConnected = true;
        });
        found = true;
      }
    }
    ReleaseCamera(index);
    if (found) return true;
    if (NowMs() - start >= kHwMonitorLimitMs) return false;
    if (WaitForSingleObject(m_shutdownEvent, kPollMs) == WAIT_OBJECT_0) return false;
  }
}

// The event is set first, so that pausing waits end at once instead of after up to 1500 ms. The
// handles are swapped out under the lock and waited for outside it, which keeps the lock free
// during waits of up to 5000 ms a thread.
void Manager::EndPartWaits() {
  if (m_shutdownEvent) SetEvent(m_shutdownEvent);
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> lock(m_waitsLock);
    threads.swap(m_waitThreads);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, kWaitThreadEndMs);
    CloseHandle(thread);
  }
}
