// The single-camera service: owns the camera wrapper, the one capture device (registered with
// nox::Platform while the camera is in service) and the bridge to the virtual camera driver,
// and follows camera and driver arrival and removal, suspend and resume.
//
// Suspend pauses the pins on the control handler's thread; everything else runs as dispatcher
// tasks, side by side, serialised by the service mutex. A suspend opens a window that closes 6 s
// (platform clock) after the following resume, when the watchdog re-checks the camera: within it
// a removal keeps the capture device and an arrival only re-opens the camera.
//
// Lock order: service mutex, driver mutex, then nox::Platform's own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "service/host/bridge.h"
#include "service/host/dispatcher.h"
#include "service/host/service_interface.h"
#include "service/common/camera_interface.h"
#include "service/libnox/capture_device.h"

namespace nox {

class Service : public IService {
 public:
  // The resume window after the last resume, in milliseconds.
  static constexpr DWORD kResumeWindowMs = 6000;

  // Opens the camera; with it present, initialises the platform. Exceptions leave.
  Service(const std::shared_ptr<ICamera>& camera, const EventLogFunction& eventLog);
  // Waits for every task, then removes every device from the platform.
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  void OnConnect(std::u16string devicePath) override;
  void OnDisconnect(std::u16string devicePath) override;
  void OnResume() override;
  void OnSuspend() override;

  class Driver {
   public:
    // Makes a bridge for an M410 capture device; a failure is logged and keeps the old one.
    void VirtualDriverInit(const std::shared_ptr<CaptureDevice>& device, uint32_t panel);
    void VirtualDriverDeinit();
    // "ROOT" anywhere in the path, in any case: the root-enumerated virtual driver.
    static bool IsVirtualDriverPath(std::u16string path);
    bool HasBridgeForTesting();

   private:
    std::shared_ptr<CJvBridgeU> m_bridge;
    std::mutex m_mutex;
  };

  // What the tests look at, each read under the service mutex.
  struct State {
    bool hasDevice;
    bool suspendResumeState;
    int64_t suspendCounter;
    int64_t connectCounter;
    int64_t disconnectCounter;
  };
  State StateForTesting();
  std::shared_ptr<CaptureDevice> DeviceForTesting();
  size_t RunningTasksForTesting() { return m_dispatcher->RunningForTesting(); }
  bool HasBridgeForTesting() { return m_driver.HasBridgeForTesting(); }

 private:
  // Caller holds m_mutex.
  void PlatformInit(std::shared_ptr<IHardwareWrapper> hardware);
  void PlatformDeinit();
  void LogIsMatchingFWVersion();

  void StartResumedWatchdog(int64_t suspendCount);
  void ResumeStreamsTask();
  void CameraArrivalTask();
  void CameraRemovalTask();
  void VirtualDriverArrivalTask();
  void VirtualDriverRemovalTask();

  // Ended first on teardown: its tasks use every field below.
  std::unique_ptr<Dispatcher> m_dispatcher;
  std::shared_ptr<ICamera> m_camera;
  std::shared_ptr<ICameraWrapper> m_cameraWrapper;
  std::shared_ptr<CaptureDevice> m_captureDevice;
  std::mutex m_mutex;
  Driver m_driver;
  EventLogFunction m_eventLog;
  bool m_suspendResumeState = false;
  int64_t m_suspendCounter = 0;
  int64_t m_connectCounter = 0;
  int64_t m_disconnectCounter = 0;
};

}  // namespace nox
