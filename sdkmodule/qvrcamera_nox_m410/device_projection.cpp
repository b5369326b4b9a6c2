// The device's projection: the one it keeps for the frames' depth images and the session's
// metadata, and the projection it makes for the application from that metadata.
#include "core/qvr_metadata.h"
#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "sdkmodule/qvrcamera_nox_m410/device_texts.h"
#include "service/common/sdk_guard.h"
#include "service/common/exceptions.h"
#include "service/common/scope_log.h"

namespace nox {

namespace {

// Keeps one lazily made projection for the device and builds separate ones for the application
// from the session's metadata. CreateProjection first queries the serializable property, which
// makes the projection and its metadata if needed, then has the session create an instance from
// the returned id.
constexpr const char* kCreateProjectionText = device_text::kCreateProjection;
using device_text::kSource;

}  // namespace

// The caller holds the device mutex. The device owns the result until its destructor releases it;
// later mirror changes go to this same object.
void Device::EnsureProjection() {
  if (m_projection) return;
  m_projection = m_camera->CreateProjection(m_captureDevice, &m_session, m_mirrorMode.load());
}

QVRSerializableService* Device::ProjectionSerializable() {
  if (!m_projection) return nullptr;
  return static_cast<QVRSerializableService*>(
      m_projection->QueryInstance(QVRSerializableService::CUID));
}

void Device::ReplaceAttachedMetadata() {
  // Dropped first, so a failure below leaves no metadata and the next query of the property tries
  // again.
  m_attachedMetadata.reset();
  QVRSerializableService* serializable = ProjectionSerializable();
  if (!serializable) throw CameraStatusException(QVR_STATUS_INIT_FAILED);
  m_attachedMetadata = std::make_unique<AttachedMetadata>(m_session, *serializable);
}

QVRProjection* Device::CreateProjection() {
  return SafeExecute<QVRProjection*, nullptr>([&]() -> QVRProjection* {
    NOX_SCOPE_LOG();
    float value = 0;
    // Takes the device mutex itself, so it must be called without it.
    const qvrStatus queried = QueryProperty(PROPERTY_PROJECTION_SERIALIZABLE, &value);
    if (queried < 0) {
      throw CameraStatusException(
          LocationText(kCreateProjectionText, kSource, device_text::kProjectionQueried), queried);
    }
    auto* metadata = static_cast<QVRMetadata*>(m_session.QueryInstance(QVRMetadata::CUID));
    if (!metadata) {
      throw CameraStatusException(
          LocationText(kCreateProjectionText, kSource, device_text::kProjectionSized),
          QVR_STATUS_INIT_FAILED);
    }
    void* instance = nullptr;
    const qvrStatus created =
        metadata->CreateSerializable(static_cast<int>(value), QVRProjection::CUID, &instance);
    if (created < 0) {
      throw CameraStatusException(
          LocationText(kCreateProjectionText, kSource, device_text::kProjectionCreated), created);
    }
    return static_cast<QVRProjection*>(instance);
  });
}

}  // namespace nox
