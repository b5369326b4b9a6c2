// The service module: makes the executable a Windows service (when the AppID has LocalService)
// or a plain out-of-process COM server. As a service it watches video-capture device interfaces
// and power events, creates the camera-service object, sets COM security, exposes Jv3dCamera
// and waits for stop; device and power events reach the camera-service object through
// nox::IService on the control handler's thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/scm/atlsvc.h"
#include "platform/device/dbt.h"
#include "service/host/service_interface.h"
#include "service/common/camera_interface.h"

// String 100 of the executable: the service name.
constexpr UINT IDS_SERVICENAME = 100;

class CJvServiceQvrModule : public ATL::CAtlServiceModuleT<CJvServiceQvrModule, IDS_SERVICENAME> {
 public:
  static constexpr GUID kAppId = platform::GuidFromText("FB60A006-5DBD-4C16-AA27-D1C44442EADF");
  static std::u16string GetAppIdT() { return u"{FB60A006-5DBD-4C16-AA27-D1C44442EADF}"; }

  explicit CJvServiceQvrModule(const std::shared_ptr<nox::ICamera>& camera);
  ~CJvServiceQvrModule() override;

  HRESULT Start(int nShowCmd);
  HRESULT Run(int nShowCmd);
  HRESULT PreMessageLoop(int nShowCmd);
  void ServiceMain(DWORD argc, LPWSTR* argv);
  static DWORD HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
  void OnStop();
  DWORD OnDeviceEvent(DWORD eventType, LPVOID eventData);
  DWORD SuspendResumeNotificationCalllback(DWORD eventType, LPVOID eventData);
  HRESULT InitializeSecurity();
  // The type library's keys, for the executable.
  HRESULT RegisterTypeLib();
  HRESULT UnRegisterTypeLib();
  virtual std::unique_ptr<nox::IService> CreateService();
  // One information entry in the event log, cut to 255 characters.
  void LogEvent(const std::u16string& text);
  // The camera-service objects' event-log function.
  nox::EventLogFunction ServiceEventLogSink();

  // For the tests: the object the handler passes events to.
  void SetServiceForTesting(std::unique_ptr<nox::IService> service) {
    m_serviceReady.store(nullptr);
    m_service = std::move(service);
    m_serviceReady.store(m_service.get());
  }

 protected:
  // Status changes and reports under one lock: a stop never meets a half-written status.
  void Report(DWORD state);
  void SetExitCodes(DWORD win32, DWORD specific);

  HDEVNOTIFY m_hDevNotify = nullptr;
  std::unique_ptr<nox::IService> m_service;
  // The handler's view of m_service: null until it exists, so earlier events are dropped.
  std::atomic<nox::IService*> m_serviceReady{nullptr};
  std::shared_ptr<nox::ICamera> m_camera;
};

// Serves every connected camera: creates the multi-camera service instead.
class MultiCamServiceModule : public CJvServiceQvrModule {
 public:
  explicit MultiCamServiceModule(const std::shared_ptr<nox::ICamera>& camera);
  ~MultiCamServiceModule() override;
  std::unique_ptr<nox::IService> CreateService() override;

 private:
  std::shared_ptr<nox::ICamera> m_multiCamera;
};
