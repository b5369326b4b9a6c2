// The module's SDK device for one camera of the camera service: its description and profiles,
// the one stream configuration that connects it to the service, the matching of asynchronous
// reads with the frames the service delivers (sync points signalled through the scheduler), its
// properties and the property reset. Its sources go by job: device.cpp (the object, its
// description and interfaces), device_profiles.cpp, device_reads.cpp (reads, frames, service
// messages), device_properties.cpp and device_projection.cpp.
//
// Locks: the device mutex guards the streaming state, the projection and the attached metadata;
// the profile mutex the profile map; taken in that order. The service's callbacks reach the
// device through a gate that the destructor closes after the stream has been shut down, waiting
// for a callback still running.
#pragma once

#include <atomic>
#include <boost/optional.hpp>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_projection.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "idl/JvServiceQvr.h"
#include "sdkmodule/qvrcamera_nox_m410/capture.h"
#include "sdkmodule/qvrcamera_nox_m410/power_state.h"
#include "sdkmodule/qvrcamera_nox_m410/property_reset.h"
#include "sdkmodule/qvrcamera_nox_m410/sample.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/camera_interface.h"
#include "service/common/capture_device_base.h"
#include "service/common/client_request.h"
#include "service/common/image_wrapper.h"

namespace nox {

// The frame's images as the service describes them in the planes VARIANT; std::invalid_argument
// "invalid variant type." for another form, the COM error type for a failing array call.
std::vector<ImageInfo> VariantToImageInfos(const VARIANT& planes);

class Device final : public PropertyResetImpl<QVRBaseImpl<QVRCapture::Device>> {
 public:
  using StreamProfileSet = QVRCapture::Device::StreamProfileSet;
  using StreamType = QVRCapture::StreamType;
  using Property = QVRCapture::Device::Property;
  using PropertyInfo = QVRCapture::Device::PropertyInfo;

  Device(const std::shared_ptr<ICamera>& camera, const std::shared_ptr<CaptureDeviceBase>& device,
         QVRSession& session, QVRSchedulerService& scheduler, int index);
  ~Device() override;

  // The description of the camera at `index`; std::bad_weak_ptr when the device has gone.
  static QVRCapture::DeviceInfo DeviceInfo(const std::weak_ptr<CaptureDeviceBase>& device,
                                           int implementationId, int index);
  // Rebuilds the profile map from the service (takes the profile mutex only).
  void ReadProfiles();

  QVRBase* QueryInstance(int cuid) override;
  qvrStatus QueryDeviceInfo(QVRCapture::DeviceInfo* info) override;
  QVRProjection* CreateProjection() override;
  int QueryStreamProfileSetNum(StreamType scope) override;
  qvrStatus QueryStreamProfileSet(StreamType scope, int index, StreamProfileSet* profiles) override;
  int IsStreamProfileSetValid(StreamProfileSet* profiles) override;
  qvrStatus SetStreamProfileSet(StreamProfileSet* profiles) override;
  qvrStatus ReadStreamsAsync(StreamType streams, QVRCapture::Sample* sample,
                             QVRSyncPoint** sp) override;
  qvrStatus QueryProperty(Property property, float* value) override;
  qvrStatus SetPropertyAuto(Property property, int ifauto) override;
  qvrStatus SetProperty(Property property, float value) override;
  qvrStatus QueryPropertyInfo(Property property, PropertyInfo* info) override;
  qvrStatus QueryPropertyAuto(Property property, int* ifauto) override;

  // The service's callbacks (on COM threads); failures leave them as exceptions.
  void OnBufferAvailable(IJv3dBuffer* pBuf, _JvSampleMetaData* pMetaData);
  void OnServiceMessage(_Jv3dBufferFlag flag);

 private:
  struct ReadContext {
    std::shared_ptr<QVRSyncPoint> syncPoint;
    std::shared_ptr<ISample> sample;
    StreamType streams;
  };
  // Between the service's callbacks and the device: open while the device lives.
  struct Gate {
    std::shared_mutex mutex;
    Device* device = nullptr;
  };

  std::vector<ProfileInfo> ProfilesOf(const StreamProfileSet& profiles, int32_t* streams,
                                      int* synced, int* present) const;
  bool MatchesLocked(int32_t scope, const std::vector<ProfileInfo>& list) const;
  std::shared_ptr<QVRSyncPoint> CreateSyncPoint(std::vector<void*>& outputs, QVRSyncPoint** sp);
  void SignalSyncPoint(const std::shared_ptr<QVRSyncPoint>& syncPoint, std::vector<void*>& outputs,
                       qvrStatus status);
  void SignalContext(ReadContext& context, qvrStatus status);
  void FailPendingReads(qvrStatus status);
  // Checks the frame's place in the pool before any byte of it is read.
  void CheckFrame(const _JvSampleMetaData& meta, const std::vector<ImageInfo>& planes,
                  uint32_t bufferSize, uint32_t bufferCount) const;
  void ImportFrame(const std::vector<ImageInfo>& planes, unsigned char* data, int32_t remaining,
                   boost::optional<unsigned int> frameSetId);
  void EnsureProjection();
  QVRSerializableService* ProjectionSerializable();
  void ReplaceAttachedMetadata();

  QVRCapture::DeviceInfo m_deviceInfo;
  std::shared_ptr<CaptureDeviceBase> m_captureDevice;
  std::shared_ptr<ICamera> m_camera;
  std::shared_ptr<Gate> m_gate;
  std::shared_ptr<StreamClientHandler> m_handler;
  QVRProjection* m_projection = nullptr;
  std::unique_ptr<AttachedMetadata> m_attachedMetadata;
  StreamProfileSet m_profileSet{};
  int32_t m_streams = 0;
  QVRSession& m_session;
  QVRSchedulerService& m_scheduler;
  std::shared_ptr<ActiveStreamClientBase> m_activeStream;
  SampleFactoryBase m_sampleFactory;
  std::mutex m_deviceMutex;
  // Set by application threads, read by the streaming code on COM threads.
  std::atomic<int32_t> m_mirrorMode{0};
  std::atomic<bool> m_allowProfileChange{false};
  std::list<ReadContext> m_pendingReads;
  boost::optional<qvrStatus> m_lastServiceError;
  std::shared_ptr<ISample> m_bufferedSample;
  ProfileSets m_profileMap;
  mutable std::mutex m_profileMutex;
  uint32_t m_frameSetCounter = 0;
  std::vector<std::shared_ptr<PowerStateProvider>> m_powerStateProviders;
  ClientsNotificationImpl m_clientsNotification;
  ClientPriority m_clientPriority;
  // Made on the first request of a model that has one; the lock guards the pointer only.
  std::mutex m_platformCameraMutex;
  std::unique_ptr<PlatformCameraImpl> m_platformCamera;
};

}  // namespace nox
