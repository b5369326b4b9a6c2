// The capture device as the projection sees it: the source of the camera's serialized
// calibration. Errors of the camera library arrive as the service's exceptions.
#pragma once

#include <vector>

namespace nox {

class CaptureDeviceBase {
 public:
  // A subscription to the device's streaming picture: releasing the last reference ends it.
  class IClientStreamingUpdatesSubscription {
   public:
    virtual ~IClientStreamingUpdatesSubscription() = default;
  };

  virtual ~CaptureDeviceBase() = default;
  // Bytes of the calibration block (476 with a calibrated camera).
  virtual unsigned int GetSerializedProjectionSize() = 0;
  virtual std::vector<unsigned char> GetSerializedProjectionData() = 0;
};

}  // namespace nox
