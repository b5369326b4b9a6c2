// The camera module's root client of the camera service: the device list over the service's
// IJv3dCamera, re-creating the service object once when the service has gone away.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <utility>

#include "idl/JvServiceQvr.h"
#include "service/host/platform_base.h"
#include "service/libnox_client/capture_device_client.h"
#include "service/libnox_client/com_git_ptr.h"

namespace nox::com {

class PlatformClient : public PlatformBase {
 public:
  // Creates the service object at once; its failure leaves the constructor.
  explicit PlatformClient(const CLSID* classId);
  ~PlatformClient() override = default;
  PlatformClient(const PlatformClient&) = delete;
  PlatformClient& operator=(const PlatformClient&) = delete;

  int QueryDeviceNum(int unblockOEMid) override;
  std::shared_ptr<CaptureDeviceBase> GetDevice(unsigned index, int unblockOEMid) override;
  void SubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) override;
  void UnsubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) override;

  // (Re)creates the service object and stores it.
  void CreateServiceObject();
  // Runs one service call; an RPC-unavailable result re-creates the service object and runs
  // the call once more. Any result other than S_OK throws.
  void TryAgainIfRpcServerUnavaiable(std::function<long()> fn);

 private:
  // The service object for the calling thread. Concurrent callers share; a re-creation waits
  // for them and they for it.
  std::pair<std::shared_ptr<IJv3dCamera>, CoInitializeGuard> Service() const;
  // Re-creates unless another thread already did since `seen`.
  void Recreate(uint64_t seen);

  CComGitPtr<IJv3dCamera, IID_IJv3dCamera> m_service;
  const CLSID* m_classId;
  mutable std::shared_mutex m_serviceMutex;  // get beside reset of m_service
  std::mutex m_recreateMutex;                // one re-creation at a time
  std::atomic<uint64_t> m_generation{0};     // re-creations so far
};

}  // namespace nox::com
