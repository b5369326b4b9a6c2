// The camera model as the service and the SDK camera module obtain it: one factory per model for
// its camera wrapper, projection and stream-pin manager, its presence and its profile sets.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guiddef.h"
#include "service/common/camera_wrapper_interface.h"
#include "service/common/capture_device_base.h"
#include "service/common/hardware_interface.h"
#include "service/common/profile.h"

class QVRProjection;
class QVRSession;

namespace nox {

// Profiles by stream type (1 colour, 2 depth, 4 infrared).
using DeviceProfiles = std::map<int, std::vector<ProfileInfo>>;
// Every allowed set by stream mask, one profile per stream.
using ProfileSets = std::map<int, std::vector<std::vector<ProfileInfo>>>;

class ICamera {
 public:
  virtual ~ICamera() = default;
  virtual std::unique_ptr<ICameraWrapper> CreateCameraWrapper() = 0;
  // The projection over the device's serialized calibration, with one reference.
  virtual QVRProjection* CreateProjection(std::shared_ptr<CaptureDeviceBase> device,
                                          QVRSession* session, int mirror) = 0;
  // The camera's hardware access when all its device nodes are present, else null.
  virtual std::shared_ptr<IHardwareWrapper> AllCamerasExist() = 0;
  virtual bool IsCameraDevicePath(std::u16string path) = 0;
  virtual const GUID& QueryServiceClassId() = 0;
  virtual uint32_t QueryImplementationId() = 0;
  virtual ProfileSets CompleteProfiles(DeviceProfiles profiles) = 0;
  virtual std::unique_ptr<StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<ICameraWrapper>& camera) = 0;
  virtual int ReservedQuery() = 0;
  // Whether the model has a platform camera the SDK device can hand out.
  virtual bool SupportsPlatformCamera() = 0;
};

}  // namespace nox
