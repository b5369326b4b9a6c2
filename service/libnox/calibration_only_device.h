// A capture device that holds only a camera's calibration bytes: what a projection reads of a
// device. The probe that loads a calibration straight from the older library, and tests that
// need a device for one question, stand on it. Every other question throws, so a caller that
// reaches one learns that this device cannot answer it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "service/common/capture_device_base.h"
#include "service/libnox/client_streaming_notification.h"
#include "service/common/exceptions.h"

namespace nox {

class CalibrationOnlyDevice : public CaptureDeviceBase {
 public:
  explicit CalibrationOnlyDevice(std::vector<unsigned char> block = {})
      : block_(std::move(block)) {}

  unsigned int GetSerializedProjectionSize() override {
    return static_cast<unsigned int>(block_.size());
  }
  std::vector<unsigned char> GetSerializedProjectionData() override { return block_; }

  std::u16string Name() const override { Refuse("Name"); }
  std::vector<ProfileInfo> Profiles(bool, ClientPriorityType) override { Refuse("Profiles"); }
  std::shared_ptr<ActiveStreamClientBase> AddClient(const StreamStartParameters&) override {
    Refuse("AddClient");
  }
  bool IsStreamProfileSetValid(const ProfileSet&) override { Refuse("IsStreamProfileSetValid"); }
  std::shared_ptr<IClientStreamingUpdatesSubscription> SubscribeClientStreamingUpdate(
      std::function<void(ClientsNotification::DeviceStreamingInfo)>) override {
    Refuse("SubscribeClientStreamingUpdate");
  }
  ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo() override {
    Refuse("QueryDeviceStreamingInfo");
  }
  _DeviceBaseInfo GetDeviceInfo() const override { Refuse("GetDeviceInfo"); }
  void SetPowerState(uint64_t, QVRCapture::StreamType, QVRPowerState::State) override {
    Refuse("SetPowerState");
  }
  QVRPowerState::State QueryPowerState(QVRCapture::StreamType) override {
    Refuse("QueryPowerState");
  }
  qvrStatus QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override {
    Refuse("QueryPlatformCameraInfo");
  }
  qvrStatus SetPlatformCameraResolution(bool, _JvResolution) override {
    Refuse("SetPlatformCameraResolution");
  }
  QVRCapture::DeviceModel DeviceModel() const override { Refuse("DeviceModel"); }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int) override {
    Refuse("QueryPropertyInfo");
  }
  float QueryProperty(unsigned int) override { Refuse("QueryProperty"); }
  std::pair<bool, float> QueryPropertyAuto(unsigned int) override { Refuse("QueryPropertyAuto"); }
  void SetPropertyAuto(unsigned int, int, float) override { Refuse("SetPropertyAuto"); }
  void SetProperty(unsigned int, float) override { Refuse("SetProperty"); }

 private:
  [[noreturn]] static void Refuse(const char* operation) {
    throw CameraException(std::string(operation) + " is not answered by a calibration-only device");
  }
  std::vector<unsigned char> block_;
};

}  // namespace nox
