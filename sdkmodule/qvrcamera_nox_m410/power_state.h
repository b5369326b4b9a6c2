// The power-state provider of one configured stream (the SDK's power requests go to the camera
// service for that stream) and the attachment of the device's projection to the session's
// metadata under a fresh id.
#pragma once

#include <memory>

#include "core/qvr_capture.h"
#include "core/qvr_metadata.h"
#include "core/qvr_power_state.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"
#include "service/common/camera_interface.h"
#include "service/common/capture_device_base.h"

namespace nox {

class PowerStateProvider final : public QVRStreamPowerState {
 public:
  // Registers under (the module's implementation id, stream); without the session's power
  // service it stays unregistered.
  PowerStateProvider(const std::shared_ptr<CaptureDeviceBase>& device,
                     QVRCapture::StreamType stream, QVRSession& session,
                     const std::shared_ptr<ICamera>& camera);
  ~PowerStateProvider();
  PowerStateProvider(const PowerStateProvider&) = delete;
  PowerStateProvider& operator=(const PowerStateProvider&) = delete;

  qvrStatus SetState(QVRPowerState::State state) override;
  qvrStatus QueryState(QVRPowerState::State* state) override;

 private:
  // The session's power service, held from registration to unregistration so that the
  // registration outlives no reference to it.
  QVRPowerStateServiceProvider* m_service = nullptr;
  std::weak_ptr<CaptureDeviceBase> m_device;
  QVRCapture::StreamType m_stream;
  QVRSession& m_session;
  const std::shared_ptr<ICamera>& m_camera;  // the owning device's member
};

class AttachedMetadata {
 public:
  // CameraStatusException -503 when the session has no metadata or no id can be attached.
  AttachedMetadata(QVRSession& session, QVRSerializableService& serializable);
  virtual ~AttachedMetadata();
  AttachedMetadata(const AttachedMetadata&) = delete;
  AttachedMetadata& operator=(const AttachedMetadata&) = delete;

  virtual int QueryProjectionUID() { return m_projectionUID; }
  // The session's metadata, with this object's entry removed.
  QVRMetadata& GetMetadataAndDetach();

 private:
  QVRSessionService* m_sessionService = nullptr;
  int m_projectionUID = 0;
};

}  // namespace nox
