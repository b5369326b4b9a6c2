// One camera as the stream pipeline, the capture device and the service host use it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_power_state.h"
#include "idl/JvServiceQvr.h"
#include "service/common/hardware_interface.h"
#include "service/common/profile.h"
#include "service/common/stream_wrapper.h"

namespace nox {

// Separates the code that uses a camera from the model-specific code that drives it; it holds no
// state of its own. ICamera creates the wrapper and takes it back, shared, to build the stream-pin
// manager. Streams start from a profile set through CreateStream, while properties, calibration
// and device facts are asked for directly.
class ICameraWrapper {
 public:
  virtual ~ICameraWrapper() = default;
  virtual std::shared_ptr<IStreamWrapper> CreateStream(ProfileSet& profileSet,
                                                       StreamCallbacks& callbacks,
                                                       QVRPowerState::State state) = 0;
  virtual _DeviceBaseInfo QueryPldBuffer() = 0;
  virtual QVRCapture::DeviceModel DeviceModel() const = 0;
  virtual QVRCapture::Device::PropertyInfo QueryPropertyInfo(uint32_t property) = 0;
  virtual float QueryProperty(uint32_t property) = 0;
  virtual std::pair<bool, float> QueryPropertyAuto(uint32_t property) = 0;
  virtual void SetPropertyAuto(uint32_t property, int ifAuto, float value) = 0;
  virtual void SetProperty(uint32_t property, float value) = 0;
  // Size and data come from separate calls, so a caller that sized a buffer with this one must
  // still check the returned vector's size.
  virtual unsigned int GetSerializedProjectionSize() = 0;
  virtual std::vector<unsigned char> GetSerializedProjectionData() = 0;
  virtual std::u16string Name() = 0;
  // Both strings are non-const references of one type, so swapped arguments still compile.
  virtual bool QueryFirmwareVersion(std::string& expected, std::string& actual) = 0;
  virtual void RestoreProperties() = 0;
  // Passes no values in or out: what RestoreProperties needs has to be kept behind the interface.
  virtual void StoreProperties() = 0;
  // Returns a reference, so a caller's change reaches the list itself, not a copy.
  virtual std::vector<ProfileInfo>& StreamProfiles() = 0;
  virtual std::vector<int>& StreamTypes() = 0;
  virtual bool IsStreamProfileSetValid(ProfileSet& profileSet) = 0;
  virtual int QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) = 0;
  virtual int SetPlatformCameraResolution(bool rectified, _JvResolution resolution) = 0;
  virtual void Reinitialize(std::shared_ptr<IHardwareWrapper> hardware) = 0;
};

// The stream-pin manager of one device (service/libnox/stream_pin_manager.h).
class StreamPinManagerBase;

}  // namespace nox
