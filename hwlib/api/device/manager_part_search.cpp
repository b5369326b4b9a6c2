// Completion of cameras whose parts come late: the wait for the hardware monitor and the searches
// for the video parts the camera says it has. Every search works on a request of its own; a
// background search ends when the stop flag is set, when its slot goes, and when the manager goes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"

using namespace Zanto;

namespace {
constexpr DWORD kAttemptPauseMs = 1500;
constexpr uint64_t kWaitingSearchLimitMs = 5000;
constexpr int kColorPart = 1;
constexpr int kDepthPart = 2;

// The cameras connected now as the slot's hardware layer lists them; none when it cannot list
// them or the slot has no details to complete.
std::vector<TZANTODeviceDetails> ListConnected(CameraObject* camera) {
  if (!camera || !camera->m_hal || !camera->m_deviceDetails) return {};
  const int count = camera->m_hal->GetNumberOfConnectedZANTODevices();
  if (count <= 0) return {};
  std::vector<TZANTODeviceDetails> list(count);
  if (camera->m_hal->GetListOfZANTODevices(list.data(), count) != zantoSuccess) return {};
  return list;
}

}  // namespace

void Manager::CompletePartialCameras() {
  for (int index : SlotIndices()) {
    TZANTODeviceDetails details;
    if (!CopyDetails(index, details)) continue;
    if (!details.ColorConnected || !details.DepthConnected || !details.HWMonitorConnected) {
      CompleteMissingParts(index, false);
    }
  }
}

void Manager::CompleteMissingParts(int index, bool wait) {
  m_StopWaitingForMissingCameras.exchange(0);
  if (m_stopSearchesEvent) ResetEvent(m_stopSearchesEvent);
  TZANTODeviceDetails details;
  if (CopyDetails(index, details) && !details.HWMonitorConnected) {
    WaitForHWMonitorPart(GetCamera(index), index);
    if (!CopyDetails(index, details) || !details.HWMonitorConnected) return;
  }
  if (!AcquireCamera(index)) return;
  CameraObject* slot = GetCamera(index);
  slot->UpdateMissingCameras();
  const int missing = slot->m_missingCameras;
  ReleaseCamera(index);
  if (missing & kColorPart) StartColorPartSearch(index, wait);
  if (missing & kDepthPart) StartDepthPartSearch(index, wait);
}

void Manager::StartColorPartSearch(int index, bool wait) {
  StartPartSearch(index, kColorPart, wait);
}

void Manager::StartDepthPartSearch(int index, bool wait) {
  StartPartSearch(index, kDepthPart, wait);
}

void Manager::StartPartSearch(int index, int kind, bool wait) {
  PartSearchRequest request{GetCamera(index), kind, index, wait};
  if (wait) {
    PartSearchThread(request);
    return;
  }
  std::lock_guard<std::mutex> lock(m_searchesLock);
  // Searches that have ended give their records back.
  m_searches.erase(std::remove_if(m_searches.begin(), m_searches.end(),
                                  [](const std::unique_ptr<PartSearch>& search) {
                                    if (!search->done) return false;
                                    WaitForSingleObject(search->thread, INFINITE);
                                    CloseHandle(search->thread);
                                    return true;
                                  }),
                   m_searches.end());
  auto search = std::make_unique<PartSearch>();
  search->request = request;
  PartSearch* running = search.get();
  std::function<void(PartSearch*)> body = [this](PartSearch* own) {
    PartSearchThread(own->request);
    own->done = true;
  };
  running->thread = ThreadStartHelper::BeginNamed<PartSearch*>("", body, running).handle;
  if (running->thread) m_searches.push_back(std::move(search));
}

void Manager::StopWaitingForMissingCameras() {
  m_StopWaitingForMissingCameras.exchange(1);
  if (m_stopSearchesEvent) SetEvent(m_stopSearchesEvent);
}

size_t Manager::RunningPartSearches() {
  std::lock_guard<std::mutex> lock(m_searchesLock);
  return static_cast<size_t>(
      std::count_if(m_searches.begin(), m_searches.end(),
                    [](const std::unique_ptr<PartSearch>& search) { return !search->done; }));
}

void Manager::EndPartSearches() {
  if (m_shutdownEvent) SetEvent(m_shutdownEvent);
  std::vector<std::unique_ptr<PartSearch>> searches;
  {
    std::lock_guard<std::mutex> lock(m_searchesLock);
    searches.swap(m_searches);
  }
  // An attempt in progress is bounded by the device transport; the pause after it is cut short.
  for (auto& search : searches) {
    WaitForSingleObject(search->thread, INFINITE);
    CloseHandle(search->thread);
  }
}

bool Manager::HoldForSearch(int index, CameraObject*& camera) {
  camera = nullptr;
  TZANTODeviceDetails details;
  if (!CopyDetails(index, details)) return false;
  if (!AcquireCamera(index)) return false;
  camera = GetCamera(index);
  return true;
}

bool Manager::PauseBetweenAttempts(bool wait) {
  HANDLE events[2] = {m_shutdownEvent, m_stopSearchesEvent};
  const DWORD count = wait ? 1 : 2;  // a waiting search is bounded by its own limit
  const DWORD result = WaitForMultipleObjects(count, events, FALSE, kAttemptPauseMs);
  return result == WAIT_TIMEOUT;
}

void Manager::PartSearchThread(const PartSearchRequest& request) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    if (!request.wait && m_StopWaitingForMissingCameras != 0) return;
    CameraObject* camera = nullptr;
    if (!HoldForSearch(request.index, camera)) return;
    const bool found = FindMissingPart(camera, request.kind);
    ReleaseCamera(request.index);
    if (found) return;
    if (request.wait && GetTickCount64() - start >= kWaitingSearchLimitMs) return;
    if (!PauseBetweenAttempts(request.wait)) return;
  }
}

bool Manager::FindMissingPart(CameraObject* camera, int kind) {
  const std::vector<TZANTODeviceDetails> list = ListConnected(camera);
  if (list.empty()) return false;
  // The slot's details are read by API calls on other threads under the slots' lock.
  std::lock_guard<std::mutex> lock(m_slotsLock);
  TZANTODeviceDetails& own = *camera->m_deviceDetails;
  if (own.DeviceID[0] == '\0') return false;
  for (const auto& listed : list) {
    if (std::strncmp(listed.DeviceID, own.DeviceID, kDeviceTextChars) != 0) continue;
    if (kind == kColorPart && listed.ColorConnected) {
      own.ColorDevice = listed.ColorDevice;
      own.ColorConnected = true;
      return true;
    }
    if (kind == kDepthPart && listed.DepthConnected) {
      own.DepthDevice = listed.DepthDevice;
      own.DepthConnected = true;
      return true;
    }
  }
  return false;
}

bool Manager::FindHWMonitorPart(CameraObject* camera) {
  const std::vector<TZANTODeviceDetails> list = ListConnected(camera);
  if (list.empty()) return false;
  // The slot's details are read by API calls on other threads under the slots' lock.
  std::lock_guard<std::mutex> lock(m_slotsLock);
  TZANTODeviceDetails& own = *camera->m_deviceDetails;
  if (own.DeviceID[0] == '\0') return false;
  for (const auto& listed : list) {
    if (std::strncmp(listed.DeviceID, own.DeviceID, kDeviceTextChars) != 0 ||
        !listed.HWMonitorConnected) {
      continue;
    }
    own.HWMonitorDevice = listed.HWMonitorDevice;
    CopyBoundedText(own.Location, listed.Location, kDeviceTextChars);
    own.HWMonitorConnected = true;
    return true;
  }
  return false;
}

bool Manager::WaitForHWMonitorPart(CameraObject*, int index) {
  const uint64_t start = GetTickCount64();
  for (;;) {
    CameraObject* camera = nullptr;
    if (!HoldForSearch(index, camera)) return false;
    const bool found = FindHWMonitorPart(camera);
    ReleaseCamera(index);
    if (found) return true;
    if (!PauseBetweenAttempts(true)) return false;
    if (GetTickCount64() - start >= kWaitingSearchLimitMs) return false;
  }
}
