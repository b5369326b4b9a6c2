// The module's capture device for one camera of the camera service, over its IJv3dDevice: the
// module's types become the interface's records and back, failed HRESULTs exceptions. The
// service's answers are outside input: sizes and counts out of range fail the call.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "service/common/capture_device_base.h"
#include "service/libnox/client_streaming_notification.h"
#include "service/libnox_client/com_git_ptr.h"

namespace nox::com {

using DeviceGitPtr = CComGitPtr<IJv3dDevice, IID_IJv3dDevice>;

class CaptureDeviceClient : public CaptureDeviceBase {
 public:
  // Reads the device model once; a failed query leaves it 0.
  explicit CaptureDeviceClient(DeviceGitPtr device);
  // Ends the connection tasks: signals those whose active stream still lives and waits for
  // every one.
  ~CaptureDeviceClient() override;
  CaptureDeviceClient(const CaptureDeviceClient&) = delete;
  CaptureDeviceClient& operator=(const CaptureDeviceClient&) = delete;

  std::u16string Name() const override;
  std::vector<ProfileInfo> Profiles(bool adaptive, ClientPriorityType priority) override;
  // Adds the client on a task thread of its own, which stays until the returned active stream
  // or this device client goes.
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
  QVRCapture::DeviceModel DeviceModel() const override { return m_deviceModel; }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int property) override;
  float QueryProperty(unsigned int property) override;
  std::pair<bool, float> QueryPropertyAuto(unsigned int property) override;
  void SetPropertyAuto(unsigned int property, int ifAuto, float value) override;
  void SetProperty(unsigned int property, float value) override;
  unsigned int GetSerializedProjectionSize() override;
  std::vector<unsigned char> GetSerializedProjectionData() override;

  // Connection tasks not yet ended (for the tests of their lifecycle).
  size_t RunningTasks();

  class ClientContext;

 private:
  // The service's size, refused when negative.
  int ProjectionSize();

  DeviceGitPtr m_device;
  QVRCapture::DeviceModel m_deviceModel{};
  std::mutex m_contextsMutex;  // the appending to m_contexts
  std::vector<std::shared_ptr<ClientContext>> m_contexts;
};

// The profile-set VARIANT the service reads: VT_ARRAY | VT_VARIANT of 24-byte records, each
// VT_ARRAY | VT_UI1. std::out_of_range for a pixel format without a pair; ATL::CAtlException for
// a failed array operation. The caller clears it.
VARIANT ProfileSetToVariant(const std::vector<ProfileInfo>& profiles);

// At most the record's four streams, the rest zero.
ClientsNotification::DeviceStreamingInfo ToDeviceStreamingInfo(const _JvDeviceStreamingInfo& info);

// The capture-device client over a registered service device.
std::shared_ptr<CaptureDeviceBase> MakeCaptureDeviceClient(DeviceGitPtr device);

}  // namespace nox::com
