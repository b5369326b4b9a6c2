// The module's capture object (QVRCapture) and the small per-device objects the device hands out
// through QueryInstance: the clients-notification object, the client priority, the platform
// camera. Everything here reaches the camera service through the platform client and the
// capture-device client only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/qvr_base.h"
#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_projection.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "idl/JvServiceQvr.h"
#include "sdkmodule/qvrcamera_nox_m410/client_priority.h"
#include "service/common/com_object.h"
#include "service/host/platform_base.h"
#include "service/common/camera_interface.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/client_streaming_notification.h"
#include "service/common/exceptions.h"

namespace nox {

// A per-device object whose capture device has gone.
class CameraNotFoundException : public CameraStatusException {
 public:
  CameraNotFoundException() : CameraStatusException("Camera not found", -202) {}
};

namespace ClientsNotification {

// The application's side of other clients' streaming.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual void OnClientStreamingUpdate(DeviceStreamingInfo info) = 0;
};

// 'NXPD': other clients' streaming on this device.
class IClientsNotification : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('N', 'X', 'P', 'D'));
  static constexpr int CUID2 = CUID + 1;
  virtual qvrStatus Subscribe(Handler* handler) = 0;
  virtual qvrStatus Unsubscribe(Handler* handler) = 0;
  virtual qvrStatus QueryDeviceStreamingInfo(DeviceStreamingInfo* info) = 0;

 protected:
  ~IClientsNotification() = default;
};

}  // namespace ClientsNotification

// 'NXPC': the platform camera of models that have one (this camera has none): its resolution
// lists, the resolution it runs at and the projection over it.
class QVRPlatformCamera : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('N', 'X', 'P', 'C'));
  static constexpr int CUID2 = CUID + 1;
  virtual int QueryNumberOfResolutions(int rectified) = 0;
  virtual qvrStatus QueryResolution(int rectified, int index, _JvResolution* resolution) = 0;
  virtual qvrStatus SetResolution(int rectified, _JvResolution resolution) = 0;
  virtual int QuerySupportedFocus() = 0;
  // Owned by the platform camera: valid until the next call or the camera's end.
  virtual QVRProjection* QueryProjection() = 0;

 protected:
  ~QVRPlatformCamera() = default;
};

constexpr int kPlatformCameraCuid = QVRPlatformCamera::CUID;

// The application's handlers may subscribe and unsubscribe from any thread, also while the
// notification object delivers: the map has a lock of its own, never held while the service is
// called back into the handler.
class ClientsNotificationImpl final
    : public QVRBaseImpl<ClientsNotification::IClientsNotification> {
 public:
  explicit ClientsNotificationImpl(std::weak_ptr<CaptureDeviceBase> device)
      : m_device(std::move(device)) {}
  // A member of its device: the device's own lifetime decides, Release deletes nothing.
  void Release() override {}
  qvrStatus Subscribe(ClientsNotification::Handler* handler) override;
  qvrStatus Unsubscribe(ClientsNotification::Handler* handler) override;
  qvrStatus QueryDeviceStreamingInfo(ClientsNotification::DeviceStreamingInfo* info) override;

 private:
  using Subscription = std::shared_ptr<CaptureDeviceBase::IClientStreamingUpdatesSubscription>;
  std::weak_ptr<CaptureDeviceBase> m_device;
  std::mutex m_mutex;  // the map only
  std::map<ClientsNotification::Handler*, Subscription> m_subscriptions;
};

class ClientPriority final : public QVRBaseImpl<IClientPriority> {
 public:
  ClientPriority(int priority, std::function<void(int)> changed)
      : m_priority(priority), m_changed(std::move(changed)) {}
  void Release() override {}  // a member of its device
  int QueryPriority() override { return m_priority.load(); }
  qvrStatus SetPriority(int priority) override;

 private:
  std::atomic<int> m_priority;
  std::function<void(int)> m_changed;
};

// Reads the service's information once when made; throws CameraNotFoundException when the
// capture device has gone and what the service call throws.
class PlatformCameraImpl final : public QVRBaseImpl<QVRPlatformCamera> {
 public:
  PlatformCameraImpl(std::weak_ptr<CaptureDeviceBase> device, QVRSession* session,
                     std::shared_ptr<ICamera> camera);
  ~PlatformCameraImpl() override;
  PlatformCameraImpl(const PlatformCameraImpl&) = delete;
  PlatformCameraImpl& operator=(const PlatformCameraImpl&) = delete;

  void Release() override {}  // a member of its device
  int QueryNumberOfResolutions(int rectified) override;
  qvrStatus QueryResolution(int rectified, int index, _JvResolution* resolution) override;
  qvrStatus SetResolution(int rectified, _JvResolution resolution) override;
  int QuerySupportedFocus() override;
  QVRProjection* QueryProjection() override;
  // The device's mirror property changed (any application thread).
  void SetMirrorMode(int mode);

 private:
  std::weak_ptr<CaptureDeviceBase> m_device;
  _JvPlatformCameraInfo m_info{};
  QVRSession* m_session;
  bool m_valid = false;  // written only while the object is made
  std::atomic<bool> m_resolutionSet{false};
  std::atomic<int> m_mirrorMode{0};
  std::shared_ptr<ICamera> m_camera;
  std::mutex m_projectionMutex;  // the projection and its mirror mode
  QVRProjection* m_projection = nullptr;
};

// The object the service calls when its camera list changes.
class CaptureCallbacksHandlerImpl final
    : public UnknownBase<IJv3dDeviceListChangedCallback, &IID_IJv3dDeviceListChangedCallback> {
 public:
  explicit CaptureCallbacksHandlerImpl(QVRCapture::Handler* handler) : m_handler(handler) {}
  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override;

 private:
  QVRCapture::Handler* m_handler;
};

class CaptureCallBacksManager {
 public:
  explicit CaptureCallBacksManager(std::shared_ptr<PlatformBase> platform)
      : m_platform(std::move(platform)) {}
  // Unsubscribes every handler still subscribed; failures are logged.
  ~CaptureCallBacksManager();
  CaptureCallBacksManager(const CaptureCallBacksManager&) = delete;
  CaptureCallBacksManager& operator=(const CaptureCallBacksManager&) = delete;

  qvrStatus Subscribe(QVRCapture::Handler* handler);
  qvrStatus Unsubscribe(QVRCapture::Handler* handler);

 private:
  qvrStatus UnsubscribeLocked(QVRCapture::Handler* handler);

  std::mutex m_mutex;
  std::shared_ptr<PlatformBase> m_platform;
  std::map<QVRCapture::Handler*, std::shared_ptr<CaptureCallbacksHandlerImpl>> m_handlers;
};

class Capture final : public QVRBaseImpl<QVRCapture> {
 public:
  Capture(std::shared_ptr<ICamera> camera, std::shared_ptr<PlatformBase> platform,
          QVRSession* session, QVRSchedulerService* scheduler, int unblockOEMid,
          std::unique_ptr<CaptureCallBacksManager> callbacks);
  ~Capture() override;

  QVRBase* QueryInstance(int cuid) override {
    return cuid == QVRCapture::CUID + 1 ? this : QVRBaseImpl<QVRCapture>::QueryInstance(cuid);
  }
  int QueryDeviceNum() override;
  qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) override;
  Device* CreateDevice(int index) override;
  qvrStatus SubscribeHandler(Handler* handler) override;
  qvrStatus UnsubscribeHandler(Handler* handler) override;

 private:
  QVRSession* m_session;
  QVRSchedulerService* m_scheduler;
  std::shared_ptr<PlatformBase> m_platform;
  std::shared_ptr<ICamera> m_camera;
  int m_unblockOEMid;
  std::unique_ptr<CaptureCallBacksManager> m_callbacks;
};

}  // namespace nox
