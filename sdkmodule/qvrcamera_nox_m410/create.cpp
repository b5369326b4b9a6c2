#include <memory>
#include <mutex>
#include <new>

#include "core/qvr_metadata.h"
#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/capture.h"
#include "sdkmodule/qvrcamera_nox_m410/module.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "service/libnox_camera_zanto/projection.h"
#include "service/libnox_client/platform_client.h"

namespace qvrcamera {

std::shared_ptr<nox::ICamera> GetCameraInstance() {
  static std::once_flag once;
  static std::shared_ptr<nox::ICamera> camera;
  std::call_once(once, [] { camera = std::make_shared<zanto::Camera>(); });
  return camera;
}

// The service client, made once for the process; a failed creation propagates and the next
// call tries again. A mutex rather than std::call_once: a once-function that throws leaves some
// implementations' flag (the thread sanitizer's among them) taken, and the next caller waits for
// ever.
std::shared_ptr<nox::PlatformBase> GetPlatformClientInstance(
    const std::shared_ptr<nox::ICamera>& camera) {
  static std::mutex mutex;
  static std::shared_ptr<nox::PlatformBase> platform;
  std::lock_guard<std::mutex> lock(mutex);
  if (!platform) {
    platform = std::make_shared<nox::com::PlatformClient>(&camera->QueryServiceClassId());
  }
  return platform;
}

// The module's fixed texts: the source names, signature texts and lines of the create function's
// and the unblock id's log lines. They are fixed: the module's log readers know each place by
// them, so they stay as written here whatever this compiler calls the functions.
namespace create_text {
constexpr const char* kUnblockSource = "Capture";
constexpr const char* kGetUnblockOEMid = "int <unnamed>::GetUnblockOEMid(QVRSession &)";
constexpr int kNoMetadata = 22;
constexpr int kUnblockNotRead = 31;
constexpr const char* kCreateSource = "libqvrcamera_nox_m410";
constexpr const char* kCreateBody = "lambda []()->qvrStatus::operator()()->qvrStatus";
constexpr int kNoProjection = 32;
}  // namespace create_text

int GetUnblockOEMid(QVRSession& session) {
  constexpr const char* kFunction = create_text::kGetUnblockOEMid;
  auto* metadata = static_cast<QVRMetadata*>(session.QueryInstance(QVRMetadata::CUID));
  if (!metadata) {
    TSSDK_LOG_TEXT_AT(qvrlog::kError, create_text::kUnblockSource, create_text::kNoMetadata,
                      kFunction,
                      "failed to cast session to QVRMetadata while checking if this is Vantor "
                      "Request");
    return 0;
  }
  if (metadata->QueryBufferSize(kUnblockCamerasMetadataId) != 4) return 0;
  int value = 0;
  if (metadata->QueryBuffer(kUnblockCamerasMetadataId, reinterpret_cast<unsigned char*>(&value),
                            4) < 0) {
    TSSDK_LOG_TEXT_AT(qvrlog::kError, create_text::kUnblockSource, create_text::kUnblockNotRead,
                      kFunction, "failed Query QVR_METADATA_UNBLOCK_CAMERAS buffer");
  }
  return value;
}

qvrStatus CreateInstance(QVRSession* session, QVRSchedulerService* scheduler, int cuid,
                         QVRBase** instance, const PlatformFactory& makePlatform) {
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  *instance = nullptr;
  return nox::SafeExecuteEx([&]() -> qvrStatus {
    if (!session) return QVR_STATUS_HANDLE_INVALID;
    if (cuid == kSerializableCuid || cuid == kProjectionCuid) {
      // Handed out as its first SDK interface; further ones come through QueryInstance.
      QVRProjection* projection = new (std::nothrow) zanto::Projection(*session);
      *instance = projection;
      if (projection) return 0;
      TSSDK_LOG_TEXT_AT(qvrlog::kError, create_text::kCreateSource, create_text::kNoProjection,
                        create_text::kCreateBody, "failed on *instance");
      return QVR_STATUS_ALLOC_FAILED;
    }
    // Capture and every unlisted interface id alike.
    const std::shared_ptr<nox::ICamera> camera = GetCameraInstance();
    std::shared_ptr<nox::PlatformBase> platform = makePlatform(camera);
    auto callbacks = std::make_unique<nox::CaptureCallBacksManager>(platform);
    QVRCapture* capture = new (std::nothrow) nox::Capture(
        camera, platform, session, scheduler, GetUnblockOEMid(*session), std::move(callbacks));
    *instance = capture;
    return capture ? 0 : QVR_STATUS_ALLOC_FAILED;
  });
}

}  // namespace qvrcamera
