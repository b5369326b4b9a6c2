// The service's capture device: a thin facade over the camera wrapper (camera questions and
// properties) and the device's stream-pin manager (clients, profiles, power, the streaming
// picture), plus the property save and restore around system suspend. No lock of its own: the
// state it reaches is guarded where it lives.
#pragma once

#include <memory>

#include "service/common/camera_interface.h"
#include "service/common/camera_wrapper_interface.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/stream_pin_manager.h"

namespace nox {

class CaptureDevice : public CaptureDeviceBase {
 public:
  // Reads the device information once and lets the camera make the stream-pin manager.
  CaptureDevice(const std::shared_ptr<ICameraWrapper>& cameraWrapper,
                const std::shared_ptr<ICamera>& camera);
  // The pin manager goes first: pins down, then device lost to every client.
  ~CaptureDevice() override;

  std::u16string Name() const override;
  std::vector<ProfileInfo> Profiles(bool adaptive, ClientPriorityType priority) override;
  std::shared_ptr<ActiveStreamClientBase> AddClient(
      const StreamStartParameters& parameters) override;
  bool IsStreamProfileSetValid(const ProfileSet& profileSet) override;
  std::shared_ptr<IClientStreamingUpdatesSubscription> SubscribeClientStreamingUpdate(
      std::function<void(ClientsNotification::DeviceStreamingInfo)> subscriber) override;
  ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo() override;
  _DeviceBaseInfo GetDeviceInfo() const override;
  void SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                     QVRPowerState::State state) override;
  QVRPowerState::State QueryPowerState(QVRCapture::StreamType streamType) override;
  qvrStatus QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) override;
  qvrStatus SetPlatformCameraResolution(bool rectified, _JvResolution resolution) override;
  QVRCapture::DeviceModel DeviceModel() const override;
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int property) override;
  float QueryProperty(unsigned int property) override;
  std::pair<bool, float> QueryPropertyAuto(unsigned int property) override;
  void SetPropertyAuto(unsigned int property, int ifAuto, float value) override;
  void SetProperty(unsigned int property, float value) override;
  unsigned int GetSerializedProjectionSize() override;
  std::vector<unsigned char> GetSerializedProjectionData() override;

  // Around system suspend: properties saved before the pins stop, restored before they restart.
  void PauseStreams();
  void ResumeStreams();
  void Resumed();

 private:
  std::shared_ptr<ICameraWrapper> m_cameraWrapper;
  _DeviceBaseInfo m_deviceInfo;
  std::shared_ptr<ICamera> m_camera;
  std::unique_ptr<StreamPinManagerBase> m_streamPinManager;
};

}  // namespace nox
