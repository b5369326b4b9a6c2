#include "hwlib/api/device/manager.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "hwlib/api/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "platform/win32/windows.h"

using Zanto::TZANTO_STATUS;

namespace {

std::atomic<int32_t> g_guard{0};  // 0 no manager, 1 created or being created
std::atomic<int32_t> g_ready{0};  // 1 once Initialize has returned
Manager* g_instance = nullptr;
Manager::HalFactory g_halFactory;

}  // namespace

Manager* Manager::Instance() {
  int32_t expected = 0;
  if (g_guard.compare_exchange_strong(expected, 1)) {
    struct Made : Manager {};
    g_instance = new Made();
    g_instance->Initialize();
    g_ready = 1;
  } else {
    while (!g_ready) std::this_thread::yield();
  }
  return g_instance;
}

void Manager::DeleteInstance() {
  if (!g_ready) return;
  delete g_instance;
  g_instance = nullptr;
  g_ready = 0;
  g_guard = 0;
}

void Manager::SetHalFactory(HalFactory factory) { g_halFactory = std::move(factory); }

Manager::~Manager() {
  // Slots go in ascending index, outside the table's lock (their layers may look slots up).
  std::map<int, std::unique_ptr<CameraObject>> slots;
  {
    std::lock_guard<std::mutex> lock(m_slotsLock);
    slots.swap(m_ZantoCameraObjectsList);
  }
  slots.clear();
}

void Manager::Initialize() {
  // Camera zero exists from the start, with or without a camera behind it.
  auto zero = std::make_unique<CameraObject>();
  zero->m_index = 0;
  zero->m_hal = CreateHal(*zero);
  zero->CreateStreamHandler();
  PlaceCamera(0, std::move(zero));
}

OwnedPtr<CompositeZANTOHal> Manager::CreateHal(int cameraIndex) {
  if (CameraObject* slot = GetCamera(cameraIndex)) return CreateHal(*slot);
  if (!g_halFactory) return OwnedPtr<CompositeZANTOHal>();
  return g_halFactory(HalSeams{}, cameraIndex);
}

OwnedPtr<CompositeZANTOHal> Manager::CreateHal(CameraObject& slot) {
  if (!g_halFactory) return OwnedPtr<CompositeZANTOHal>();
  slot.m_seams.SetManager(this);
  return g_halFactory(slot.m_seams.ForLayers(), slot.m_index);
}

void Manager::PlaceCamera(int index, std::unique_ptr<CameraObject> camera) {
  std::unique_ptr<CameraObject> replaced;  // deleted after the lock is left
  if (camera) {
    camera->m_index = index;
    camera->m_seams.SetManager(this);
    std::lock_guard<std::mutex> lock(camera->m_usersLock);
    camera->m_live = 1;
  }
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  if (it != m_ZantoCameraObjectsList.end()) {
    replaced = std::move(it->second);
    if (camera) {
      it->second = std::move(camera);
    } else {
      m_ZantoCameraObjectsList.erase(it);
    }
  } else if (camera) {
    m_ZantoCameraObjectsList.emplace(index, std::move(camera));
  }
  // `lock` is left before `replaced` (declared first) deletes the old slot.
}

CameraObject* Manager::GetCamera(int index) {
  std::lock_guard<std::mutex> lock(m_slotsLock);
  auto it = m_ZantoCameraObjectsList.find(index);
  return it == m_ZantoCameraObjectsList.end() ? nullptr : it->second.get();
}

std::recursive_mutex* Manager::GetCameraMutex(int index) {
  CameraObject* camera = GetCamera(index);
  return camera ? &camera->m_cameraMutex : nullptr;
}

CompositeZANTOHal* Manager::GetCameraHal(int index) {
  CameraObject* camera = GetCamera(index);
  return camera ? camera->m_hal.get() : nullptr;
}

bool Manager::AcquireCamera(int index) {
  CameraObject* camera = GetCamera(index);
  if (!camera) return false;
  std::lock_guard<std::mutex> lock(camera->m_usersLock);
  if (!camera->m_live) return false;
  ResetEvent(camera->m_noUsersEvent);
  ++camera->m_userCount;
  return true;
}

void Manager::ReleaseCamera(int index) {
  CameraObject* camera = GetCamera(index);
  if (!camera) return;
  std::lock_guard<std::mutex> lock(camera->m_usersLock);
  if (--camera->m_userCount == 0) SetEvent(camera->m_noUsersEvent);
}

TZANTO_STATUS Manager::RegisterEventCallback(EventCallbackData data) {
  ZLOG_DEBUG("RegisterEventCallback called");
  for (const auto& entry : m_EventCallbacks) {
    if (entry.callback == data.callback && entry.context == data.context) {
      ZLOG_WARN("Trying to register to the same callback twice!");
      return Zanto::zantoAlreadyExist;
    }
  }
  m_EventCallbacks.push_back(data);
  return Zanto::zantoSuccess;
}

TZANTO_STATUS Manager::UnRegisterEventCallback(EventCallback callback, void* context) {
  for (auto it = m_EventCallbacks.begin(); it != m_EventCallbacks.end(); ++it) {
    if (it->callback == callback && it->context == context) {
      m_EventCallbacks.erase(it);
      return Zanto::zantoSuccess;
    }
  }
  return Zanto::zantoObjectNotExist;
}

TZANTO_STATUS Manager::RegisterDfuEventCallback(EventCallback callback) {
  return RegisterEventCallback(EventCallbackData{callback, nullptr});
}

void Manager::NotifyAllCallbacks(Zanto::TZANTOEventDetails* details) {
  ZLOG_INFO("NotifyAllCallbacks will call " << m_EventCallbacks.size() << " subsribers");
  if (!details) return;
  for (const auto& entry : m_EventCallbacks) {
    details->Context = entry.context;
    if (entry.callback) entry.callback(details);
  }
}

TZANTO_STATUS Manager::QueryOemPropertyInfo(Zanto::Property, Zanto::RangeF32&, float&, float&,
                                            bool&) {
  ZLOG_RETURNING(Zanto::zantoFailure);
  return Zanto::zantoFailure;
}

void Manager::OnEventCallback(Zanto::TZANTOEventType type, const char16_t* /*devicePath*/) {
  ZLOG_INFO("OnEventCallback called");
  Zanto::TZANTOEventDetails details;
  switch (type) {
    case Zanto::FirmwareUpdateRecommended:
      ZLOG_INFO("manager::OnEventCallback case FirmwareUpdateRecommended");
      break;
    case Zanto::CalibrationTableUpdateRecommended:
      ZLOG_INFO("manager::OnEventCallback case CalibrationTableUpdateRecommended");
      break;
    case Zanto::DFUDeviceConnected:
      ZLOG_INFO("manager::OnEventCallback case DFUDeviceConnected");
      break;
    default:
      // Arrival and removal run through the device handling of the manager, not through here.
      return;
  }
  std::memset(static_cast<void*>(&details), 0, sizeof(details));
  details.EventType = type;
  details.Reserved2 = -1;
  NotifyAllCallbacks(&details);
}
