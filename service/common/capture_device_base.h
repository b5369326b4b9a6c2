// One camera as the service's clients see it: camera questions, properties and the calibration,
// client admission, profile listing, power states and the streaming picture. The COM device
// object calls it for every client request; the projection reads the calibration through it.
// Errors of the camera and of the pipeline arrive as the service's exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/qvr_base.h"
#include "core/qvr_capture.h"
#include "core/qvr_power_state.h"
#include "idl/JvServiceQvr.h"
#include "service/common/client_request.h"
#include "service/common/profile.h"

namespace nox {

class ActiveStreamClientBase;

// The streaming picture a capture device hands out and pushes to its subscribers.
namespace ClientsNotification {

struct StreamInfo {
  int32_t streamType;       // one QVRCapture::StreamType bit
  int32_t numOfClients;     // live clients whose mask includes it
  int32_t numOfSDKClients;  // the same without the clients of priority 3
};

// Compared and copied as a whole; entries past numOfStreams are zero.
struct DeviceStreamingInfo {
  static constexpr int kMaxStreams = 8;
  int32_t deviceModel;
  int32_t numOfStreams;
  StreamInfo streams[kMaxStreams];
};
static_assert(sizeof(DeviceStreamingInfo) == 8 + 8 * 12);

}  // namespace ClientsNotification

class CaptureDeviceBase {
 public:
  // A subscription to the device's streaming picture: releasing the last reference ends it.
  class IClientStreamingUpdatesSubscription {
   public:
    virtual ~IClientStreamingUpdatesSubscription() = default;
  };

  virtual ~CaptureDeviceBase() = default;
  virtual std::u16string Name() const = 0;
  virtual std::vector<ProfileInfo> Profiles(bool adaptive, ClientPriorityType priority) = 0;
  virtual std::shared_ptr<ActiveStreamClientBase> AddClient(
      const StreamStartParameters& parameters) = 0;
  virtual bool IsStreamProfileSetValid(const ProfileSet& profileSet) = 0;
  virtual std::shared_ptr<IClientStreamingUpdatesSubscription> SubscribeClientStreamingUpdate(
      std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber) = 0;
  virtual ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo() = 0;
  virtual _DeviceBaseInfo GetDeviceInfo() const = 0;
  virtual void SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                             QVRPowerState::State state) = 0;
  virtual QVRPowerState::State QueryPowerState(QVRCapture::StreamType streamType) = 0;
  virtual qvrStatus QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) = 0;
  virtual qvrStatus SetPlatformCameraResolution(bool rectified, _JvResolution resolution) = 0;
  virtual QVRCapture::DeviceModel DeviceModel() const = 0;
  virtual QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int property) = 0;
  virtual float QueryProperty(unsigned int property) = 0;
  virtual std::pair<bool, float> QueryPropertyAuto(unsigned int property) = 0;
  virtual void SetPropertyAuto(unsigned int property, int ifAuto, float value) = 0;
  virtual void SetProperty(unsigned int property, float value) = 0;
  // Bytes of the calibration block (476 with a calibrated camera).
  virtual unsigned int GetSerializedProjectionSize() = 0;
  virtual std::vector<unsigned char> GetSerializedProjectionData() = 0;
};

}  // namespace nox
