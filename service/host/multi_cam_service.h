// The multi-camera service: every connected camera is one capture device registered with
// nox::Platform. Each device event queues one full re-enumeration (listed against known
// cameras, in identifier order) on the service's own queue; suspend and resume pause or resume
// every registered device on the calling thread. No bridge, no resume window.
#pragma once

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/common/async_callback_queue.h"
#include "core/logging/log_utils.h"
#include "service/host/device_platform.h"
#include "service/host/service_interface.h"
#include "service/common/camera_interface.h"
#include "service/libnox/capture_device.h"
#include "service/common/scope_log.h"

namespace nox {

class MultiCamServiceBase : public IService {
 public:
  explicit MultiCamServiceBase(const EventLogFunction& eventLog);
  // Stops the queue (an enumeration in progress ends first), then empties the platform.
  ~MultiCamServiceBase() override;

  void OnConnect(std::u16string devicePath) override;
  void OnDisconnect(std::u16string devicePath) override;
  void OnResume() override;
  void OnSuspend() override;
  virtual void EnumerateDevices() = 0;

 protected:
  // Called first by the derived destructor: nothing may enumerate once its fields go.
  void StopRequests();

  EventLogFunction m_eventLog;
  kolva::AsyncCallbackQueue<int> m_requests;
  Platform& m_platform;
};

template <class TDetails, class TCameraWrapper, class TPlugin>
class MultiCamService : public MultiCamServiceBase {
 public:
  // Registers the cameras present before it returns; an enumeration failure leaves.
  MultiCamService(const EventLogFunction& eventLog, const std::shared_ptr<ICamera>& camera)
      : MultiCamServiceBase(eventLog), m_camera(camera) {
    EnumerateDevices();
  }
  ~MultiCamService() override { StopRequests(); }

  void EnumerateDevices() override {
    ScopeLog scope(__PRETTY_FUNCTION__);
    std::vector<TDetails> listed = m_plugin.GetCamerasDetails(m_eventLog);
    std::sort(listed.begin(), listed.end(), [this](const TDetails& a, const TDetails& b) {
      return m_plugin.CompareCameraDetails(a, b);
    });
    if (tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kDebug)) {
      for (const TDetails& d : listed) Log("FOUND: ", d);
      for (const TDetails& d : m_knownCameras) Log("KNOWN: ", d);
    }
    std::vector<TDetails> result;
    auto l = listed.begin();
    auto k = m_knownCameras.begin();
    while (l != listed.end() || k != m_knownCameras.end()) {
      if (l == listed.end()) {
        Remove(*k++);
      } else if (k == m_knownCameras.end()) {
        Add(*l++, result);
      } else if (m_plugin.CompareCameraDetails(*k, *l)) {
        Remove(*k++);
      } else if (m_plugin.CompareCameraDetails(*l, *k)) {
        Add(*l++, result);
      } else {
        Log("Exist: ", *l);
        result.push_back(*l);
        ++l;
        ++k;
      }
    }
    m_knownCameras = std::move(result);
  }

  std::vector<TDetails> KnownForTesting() const { return m_knownCameras; }

 private:
  void Log(const char* prefix, const TDetails& details) {
    TSSDK_LOG_TEXT(qvrlog::kDebug, prefix + m_plugin.CameraDetailsToString(details));
  }
  void Add(const TDetails& details, std::vector<TDetails>& result) {
    Log("Add: ", details);
    try {
      auto wrapper = std::make_unique<TCameraWrapper>(details);
      auto device = std::make_shared<CaptureDevice>(
          std::shared_ptr<ICameraWrapper>(std::move(wrapper)), m_camera);
      m_platform.AddDevice(device);
      result.push_back(details);
    } catch (const std::exception& e) {
      // Not known: the next enumeration tries the camera again.
      TSSDK_LOG(qvrlog::kError, "Failed to add the camera %s.", e.what());
    }
  }
  void Remove(const TDetails& details) {
    Log("Remove: ", details);
    auto matcher = m_plugin.GetCameraMatcher();
    m_platform.RemoveDevice(
        [&](std::shared_ptr<CaptureDevice>& device) { return matcher(device, details); });
  }

  std::shared_ptr<ICamera> m_camera;
  TPlugin m_plugin;
  std::vector<TDetails> m_knownCameras;
};

}  // namespace nox
