// The device list as the COM camera object and the camera module's client of the service see
// it. The service's registry (service/host/platform.h) and the module's platform client both
// implement it; this header pulls in nothing of the service program, so the client side may
// include it.
#pragma once

#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/common/capture_device_base.h"

namespace nox {

class PlatformBase {
 public:
  virtual ~PlatformBase() = default;
  // Devices visible to a caller with this unblock id.
  virtual int QueryDeviceNum(int unblockOEMid) = 0;
  // The visible device at index, in order of addition; std::out_of_range beyond the count.
  virtual std::shared_ptr<CaptureDeviceBase> GetDevice(unsigned index, int unblockOEMid) = 0;
  // CameraStatusException -101 for a null callback or one already subscribed.
  virtual void SubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) = 0;
  // CameraStatusException -101 for a null callback or one not subscribed.
  virtual void UnsubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) = 0;
};

}  // namespace nox
