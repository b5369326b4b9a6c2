/*
 * Ties two helper objects to a session for as long as they live. PowerStateProvider registers
 * itself with the session's power-state service for one stream and passes state requests on to the
 * capture device. AttachedMetadata reserves an id in the session's metadata, attaches a
 * serializable object under it, and removes the entry on destruction. They treat setup failure
 * differently: the provider stays unregistered without an error, while AttachedMetadata throws.
 */
#include "sdkmodule/qvrcamera_nox_m410/power_state.h"

#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"
#include "service/common/exceptions.h"
#include "service/common/scope_log.h"

namespace nox {

namespace {

// The fixed texts of the attached metadata and the power-state provider: the source name,
// signature texts and lines of their log lines, scope traces and location texts. They are fixed:
// the module's log readers know each operation and place by them, so they stay as written here
// whatever this compiler calls the functions.
namespace attached_text {
constexpr const char* kSource = "AttachedMetadata";
constexpr const char* kGetSessionService =
    "QVRSessionService &<unnamed>::GetSessionService(QVRSession &)";
constexpr const char* kConstructor =
    "nox::AttachedMetadata::AttachedMetadata(QVRSession &, QVRSerializableService &)";
constexpr const char* kDetach = "QVRMetadata &nox::AttachedMetadata::GetMetadataAndDetach()";
constexpr int kNoSessionService = 14;
// Goes with a reservation that yields no usable id; a session without a metadata object is
// reported with kDetachRefused instead.
constexpr int kNoMetadata = 26;
constexpr int kAttachRefused = 30;
constexpr int kDetachRefused = 51;
constexpr int kDetachFailed = 57;
}  // namespace attached_text

namespace provider_text {
constexpr const char* kSetState =
    "qvrStatus nox::PowerStateProvider::SetState(QVRPowerState::State)";
constexpr const char* kQueryState =
    "qvrStatus nox::PowerStateProvider::QueryState(QVRPowerState::State *)";
}  // namespace provider_text

constexpr const char* kAttachedText = attached_text::kConstructor;
constexpr const char* kDetachText = attached_text::kDetach;

// Throws rather than returning null, so AttachedMetadata fails in its initialiser list, before any
// id has been reserved.
QVRSessionService& GetSessionService(QVRSession& session) {
  auto* service = static_cast<QVRSessionService*>(session.QueryInstance(QVRSessionService::CUID));
  if (!service) {
    throw CameraStatusException(
        LocationText(attached_text::kGetSessionService, attached_text::kSource,
                     attached_text::kNoSessionService),
        QVR_STATUS_INIT_FAILED);
  }
  return *service;
}

}  // namespace

PowerStateProvider::PowerStateProvider(const std::shared_ptr<CaptureDeviceBase>& device,
                                       QVRCapture::StreamType stream, QVRSession& session,
                                       const std::shared_ptr<ICamera>& camera)
    : m_device(device), m_stream(stream), m_session(session), m_camera(camera) {
  NOX_SCOPE_LOG();
  QVRSession::ImplDesc templ{};
  void* instance = nullptr;
  if (m_session.CreateImpl(&templ, 0, QVRPowerStateServiceProvider::CUID, &instance) != 0 ||
      !instance) {
    // Without the service the object still counts as constructed. The destructor tests m_service
    // and then skips both the unregistering and the release.
    return;
  }
  m_service = static_cast<QVRPowerStateServiceProvider*>(instance);
  // The service is given this object's raw address, so the registration has to end before the
  // object does. The implementation id and the stream form the key, and the destructor must pass
  // the same pair.
  m_service->RegisterProvider(static_cast<int>(m_camera->QueryImplementationId()), m_stream, this);
}

PowerStateProvider::~PowerStateProvider() {
  NOX_SCOPE_LOG();
  if (!m_service) return;
  // Unregistering comes first because it still needs the service, whose reference is given up on
  // the next line.
  m_service->UnregisterProvider(static_cast<int>(m_camera->QueryImplementationId()), m_stream);
  m_service->Release();
}

qvrStatus PowerStateProvider::SetState(QVRPowerState::State state) {
  ScopeLog scope(provider_text::kSetState);
  return SafeExecuteVoid([&] {
    // The local shared pointer keeps the device alive until the call below has returned. It is
    // taken inside the lambda so that a failure is raised within SafeExecuteVoid.
    const std::shared_ptr<CaptureDeviceBase> device(m_device);  // std::bad_weak_ptr once gone
    // The session's address goes along as a plain number that tells the device which session is
    // asking.
    device->SetPowerState(reinterpret_cast<uint64_t>(&m_session), m_stream, state);
  });
}

qvrStatus PowerStateProvider::QueryState(QVRPowerState::State* state) {
  ScopeLog scope(provider_text::kQueryState);
  return SafeExecuteEx([&]() -> qvrStatus {
    // Checked before the device is looked up, so a null pointer gives this status even when the
    // device is gone.
    if (!state) return QVR_STATUS_HANDLE_INVALID;
    const std::shared_ptr<CaptureDeviceBase> device(m_device);
    *state = device->QueryPowerState(m_stream);
    return 0;
  });
}

AttachedMetadata::AttachedMetadata(QVRSession& session, QVRSerializableService& serializable)
    : m_sessionService(&GetSessionService(session)) {
  // With m_projectionUID still 0 there is nothing to remove, so this call only fetches the
  // metadata object.
  QVRMetadata& metadata = GetMetadataAndDetach();
  const int id = metadata.ReserveId();
  if (id <= 0) {
    throw CameraStatusException(
        LocationText(kAttachedText, attached_text::kSource, attached_text::kNoMetadata),
        QVR_STATUS_INIT_FAILED);
  }
  m_projectionUID = id;
  // If this is refused, the constructor throws and the destructor will not run; nothing has been
  // attached by then, so no entry is left to remove.
  if (metadata.AttachSerializable(m_projectionUID, &serializable) < 0) {
    throw CameraStatusException(
        LocationText(kAttachedText, attached_text::kSource, attached_text::kAttachRefused),
        QVR_STATUS_INIT_FAILED);
  }
}

AttachedMetadata::~AttachedMetadata() {
  // GetMetadataAndDetach throws when the session has no metadata object, and an exception leaving
  // a destructor would end the process.
  try {
    GetMetadataAndDetach();
  } catch (const std::exception&) {
    // The session lost its metadata: there is nothing left to detach from.
  }
}

// Looks the metadata object up afresh on each call and removes this object's entry if it holds
// one. The session service is reached through a stored pointer, also during destruction, so the
// session must outlive this object.
QVRMetadata& AttachedMetadata::GetMetadataAndDetach() {
  auto* metadata = static_cast<QVRMetadata*>(m_sessionService->QueryInstance(QVRMetadata::CUID));
  if (!metadata) {
    throw CameraStatusException(
        LocationText(kDetachText, attached_text::kSource, attached_text::kDetachRefused),
        QVR_STATUS_INIT_FAILED);
  }
  if (m_projectionUID != 0) {
    // A refused removal is only logged, since the destructor could do nothing more about it.
    if (metadata->RemoveEntry(m_projectionUID) < 0) {
      TSSDK_LOG_AT(qvrlog::kWarn, attached_text::kSource, attached_text::kDetachFailed, kDetachText,
                   "Failed to DetachMetadata / m_projectionUID: %d", m_projectionUID);
    }
    // Cleared whether or not the removal worked, so it is tried once and a further call does not
    // touch the id again. This has to follow the log line, which prints the id.
    m_projectionUID = 0;
  }
  return *metadata;
}

}  // namespace nox
