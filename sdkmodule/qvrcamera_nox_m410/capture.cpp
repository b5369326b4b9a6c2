/*
 * Turns the application's capture calls into calls on the camera service through the platform
 * client and the capture device. Capture lists devices and opens them by index, and passes
 * device-list handlers to CaptureCallBacksManager, which wraps each in an object the service can
 * call. The per-device objects hold their capture device weakly, lock it for one call at a time
 * and throw CameraNotFoundException once it has gone. A platform camera hands out a projection
 * only after its information was read and SetResolution has reached the device.
 */
#include "sdkmodule/qvrcamera_nox_m410/capture.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"

namespace nox {

// Subscribing a handler again replaces its subscription. The new one is made before the map is
// touched, so if the device has gone or the service throws, the earlier subscription stays in
// force.
qvrStatus ClientsNotificationImpl::Subscribe(ClientsNotification::Handler* handler) {
  if (!handler) return QVR_STATUS_HANDLE_INVALID;
  return SafeExecuteVoid([&] {
    const std::shared_ptr<CaptureDeviceBase> device = m_device.lock();
    if (!device) throw CameraNotFoundException();
    // The service calls the subscriber once before this returns, so no lock is held here.
    Subscription subscription = device->SubscribeClientStreamingUpdate(
        [handler](ClientsNotification::DeviceStreamingInfo info) {
          handler->OnClientStreamingUpdate(info);
        });
    Subscription old;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // For a first subscription operator[] creates an empty entry, so old receives a null pointer
      // and ends nothing.
      Subscription& entry = m_subscriptions[handler];
      old = std::move(entry);
      entry = std::move(subscription);
    }
    // The replaced subscription ends outside the lock: its release reaches the service.
  });
}

qvrStatus ClientsNotificationImpl::Unsubscribe(ClientsNotification::Handler* handler) {
  if (!handler) return QVR_STATUS_HANDLE_INVALID;
  return SafeExecuteVoid([&] {
    // Declared before the lock on purpose: locals are destroyed in reverse order, so the mutex is
    // released first and the subscription ends afterwards, outside it. Swapping these two lines
    // would end it under the lock.
    Subscription gone;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_subscriptions.find(handler);
    // An unknown handler is no error here, unlike in CaptureCallBacksManager: the lambda just
    // returns.
    if (found == m_subscriptions.end()) return;
    gone = std::move(found->second);
    m_subscriptions.erase(found);
  });
}

qvrStatus ClientsNotificationImpl::QueryDeviceStreamingInfo(
    ClientsNotification::DeviceStreamingInfo* info) {
  if (!info) return QVR_STATUS_HANDLE_INVALID;
  return SafeExecuteVoid([&] {
    const std::shared_ptr<CaptureDeviceBase> device = m_device.lock();
    if (!device) throw CameraNotFoundException();
    *info = device->QueryDeviceStreamingInfo();
  });
}

// A device already gone makes construction throw. A nonzero result from the information query does
// not: the object then exists with m_valid false, reports no resolutions and gives no projection.
PlatformCameraImpl::PlatformCameraImpl(std::weak_ptr<CaptureDeviceBase> device, QVRSession* session,
                                       std::shared_ptr<ICamera> camera)
    : m_device(std::move(device)), m_session(session), m_camera(std::move(camera)) {
  const std::shared_ptr<CaptureDeviceBase> locked = m_device.lock();
  if (!locked) throw CameraNotFoundException();
  _JvPlatformCameraInfo info{};
  if (locked->QueryPlatformCameraInfo(&info) == 0) {
    m_info = info;
    m_valid = true;
  }
}

PlatformCameraImpl::~PlatformCameraImpl() {
  if (m_projection) m_projection->Release();
}

int PlatformCameraImpl::QueryNumberOfResolutions(int rectified) {
  if (!m_valid) return 0;
  return rectified ? m_info.numOfSupportedRectifiedResolutions
                   : m_info.numOfSupportedNonRectifiedResolutions;
}

qvrStatus PlatformCameraImpl::QueryResolution(int rectified, int index, _JvResolution* resolution) {
  if (!resolution) return QVR_STATUS_HANDLE_INVALID;
  if (!m_valid) return QVR_STATUS_DATA_UNAVAILABLE;
  // The service's count may exceed the ten entries the record holds.
  constexpr int kCapacity =
      static_cast<int>(std::size(_JvPlatformCameraInfo{}.rectifiedResolutions));
  // The count bounds what the service offers, the capacity what can be read. With a count of 12
  // and ten entries, index 9 is answered, while 10 and 11 are refused instead of reading past the
  // array.
  if (index < 0 || index >= QueryNumberOfResolutions(rectified) || index >= kCapacity) {
    return QVR_STATUS_DATA_UNAVAILABLE;
  }
  *resolution =
      rectified ? m_info.rectifiedResolutions[index] : m_info.nonRectifiedResolutions[index];
  return 0;
}

qvrStatus PlatformCameraImpl::SetResolution(int rectified, _JvResolution resolution) {
  // The count is also 0 when the information was never read, so this one test covers an invalid
  // object too.
  if (QueryNumberOfResolutions(rectified) == 0 || resolution.width == 0 || resolution.height == 0) {
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  return SafeExecuteEx([&]() -> qvrStatus {
    const std::shared_ptr<CaptureDeviceBase> device = m_device.lock();
    if (!device) throw CameraNotFoundException();
    const qvrStatus status = device->SetPlatformCameraResolution(rectified == 1, resolution);
    m_resolutionSet.store(true);
    return status;
  });
}

int PlatformCameraImpl::QuerySupportedFocus() { return m_valid ? m_info.supportedFocus : 0; }

// Each successful call makes a new projection and releases the previous one, so a caller must not
// keep the earlier pointer.
QVRProjection* PlatformCameraImpl::QueryProjection() {
  if (!m_valid || !m_resolutionSet.load()) return nullptr;
  return static_cast<QVRProjection*>(SafeExecute<void*, nullptr>([&]() -> void* {
    const std::shared_ptr<CaptureDeviceBase> device = m_device.lock();
    if (!device) throw CameraNotFoundException();
    // Held from reading the mirror mode until the new projection is stored. Otherwise
    // SetMirrorMode could run in between and change only the old projection, leaving the new one
    // with the outdated mode.
    std::lock_guard<std::mutex> lock(m_projectionMutex);
    // Made before the old one is released, so a throw here leaves m_projection pointing at a live
    // object.
    QVRProjection* made = m_camera->CreateProjection(device, m_session, m_mirrorMode.load());
    if (m_projection) m_projection->Release();
    m_projection = made;
    return made;
  }));
}

// The stored mode serves projections made later; one that already exists is updated at once.
void PlatformCameraImpl::SetMirrorMode(int mode) {
  std::lock_guard<std::mutex> lock(m_projectionMutex);
  m_mirrorMode.store(mode);
  if (m_projection) m_projection->SetMirrorMode(mode);
}

qvrStatus ClientPriority::SetPriority(int priority) {
  // Stored before the callback runs, so a callback that reads QueryPriority sees the new value.
  // The callback runs even when the value is unchanged.
  m_priority.store(priority);
  m_changed(priority);
  return 0;
}

HRESULT CaptureCallbacksHandlerImpl::OnDeviceListChanged() {
  m_handler->OnDeviceListChanged();
  return S_OK;
}

qvrStatus CaptureCallBacksManager::Subscribe(QVRCapture::Handler* handler) {
  return SafeExecuteEx([&]() -> qvrStatus {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A handler can be registered once only; a duplicate is refused, so one entry always stands
    // for one service subscription.
    if (!handler || m_handlers.count(handler)) return QVR_STATUS_HANDLE_INVALID;
    auto impl = std::make_shared<CaptureCallbacksHandlerImpl>(handler);
    // The map entry follows the service call, so a throw leaves no handler recorded that the
    // service does not know.
    m_platform->SubscribeToDeviceListChanged(impl);
    m_handlers.emplace(handler, std::move(impl));
    return 0;
  });
}

// The caller must already hold m_mutex, which is not recursive; Unsubscribe and the destructor
// both lock it and then come here.
qvrStatus CaptureCallBacksManager::UnsubscribeLocked(QVRCapture::Handler* handler) {
  return SafeExecuteEx([&]() -> qvrStatus {
    const auto found = handler ? m_handlers.find(handler) : m_handlers.end();
    if (found == m_handlers.end()) return QVR_STATUS_HANDLE_INVALID;
    // The service is given the same object it was subscribed with, which is why the map keeps it.
    // A throw skips the erase, and the entry stays.
    m_platform->UnsubscribeToDeviceListChanged(found->second);
    m_handlers.erase(found);
    return 0;
  });
}

qvrStatus CaptureCallBacksManager::Unsubscribe(QVRCapture::Handler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return UnsubscribeLocked(handler);
}

namespace {
// The callback manager's fixed texts: the source name, signature text and line of its log line.
// They are fixed: the module's log readers know the place by them, so they stay as written here
// whatever this compiler calls the function.
namespace manager_text {
constexpr const char* kSource = "CaptureCallBacksManager";
constexpr const char* kDestructor = "nox::CaptureCallBacksManager::~CaptureCallBacksManager()";
constexpr int kUnsubscribeFailed = 56;
}  // namespace manager_text
}  // namespace

CaptureCallBacksManager::~CaptureCallBacksManager() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_handlers.begin(); it != m_handlers.end();) {
    QVRCapture::Handler* handler = it->first;
    // Advanced before the call, because UnsubscribeLocked erases the current entry and would
    // invalidate an iterator still on it.
    ++it;
    try {
      // A negative status becomes an exception caught within the same pass, so one failure is
      // logged and the remaining handlers are still unsubscribed.
      if (UnsubscribeLocked(handler) < 0) throw std::runtime_error("Failed to release callback");
    } catch (const std::exception&) {
      TSSDK_LOG_TEXT_AT(qvrlog::kError, manager_text::kSource, manager_text::kUnsubscribeFailed,
                        manager_text::kDestructor, "Failed to unsubscribe capture callback");
    }
  }
}

Capture::Capture(std::shared_ptr<ICamera> camera, std::shared_ptr<PlatformBase> platform,
                 QVRSession* session, QVRSchedulerService* scheduler, int unblockOEMid,
                 std::unique_ptr<CaptureCallBacksManager> callbacks)
    : m_session(session),
      m_scheduler(scheduler),
      m_platform(std::move(platform)),
      m_camera(std::move(camera)),
      m_unblockOEMid(unblockOEMid),
      m_callbacks(std::move(callbacks)) {}

Capture::~Capture() { m_callbacks.reset(); }

int Capture::QueryDeviceNum() {
  return SafeExecute<int, -1>([&] { return m_platform->QueryDeviceNum(m_unblockOEMid); });
}

// The index is checked before info, so a bad index with a null info reports the index.
qvrStatus Capture::QueryDeviceInfo(int index, DeviceInfo* info) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (index < 0) return QVR_STATUS_ITEM_UNAVAILABLE;
    if (index >= m_platform->QueryDeviceNum(m_unblockOEMid)) return QVR_STATUS_ITEM_UNAVAILABLE;
    if (!info) return QVR_STATUS_PARAM_UNSUPPORTED;
    const std::shared_ptr<CaptureDeviceBase> device =
        m_platform->GetDevice(static_cast<unsigned>(index), m_unblockOEMid);
    const DeviceInfo record =
        nox::Device::DeviceInfo(device, static_cast<int>(m_camera->QueryImplementationId()), index);
    // The caller's record is written only once the whole of it has been built, so a throw above
    // leaves it untouched.
    std::memcpy(info, &record, sizeof record);
    return 0;
  });
}

// Uses the same unblock id as QueryDeviceNum and QueryDeviceInfo, so an index means the same in
// all three. The caller receives a newly allocated device.
QVRCapture::Device* Capture::CreateDevice(int index) {
  return SafeExecute<QVRCapture::Device*, nullptr>([&]() -> QVRCapture::Device* {
    if (index < 0 || index >= m_platform->QueryDeviceNum(m_unblockOEMid)) return nullptr;
    // Both pointers are dereferenced just below, so null ones must stop here.
    if (!m_session || !m_scheduler) throw std::invalid_argument("CreateDevice: no session");
    return new nox::Device(m_camera,
                           m_platform->GetDevice(static_cast<unsigned>(index), m_unblockOEMid),
                           *m_session, *m_scheduler, index);
  });
}

qvrStatus Capture::SubscribeHandler(Handler* handler) { return m_callbacks->Subscribe(handler); }

qvrStatus Capture::UnsubscribeHandler(Handler* handler) {
  return m_callbacks->Unsubscribe(handler);
}

}  // namespace nox
