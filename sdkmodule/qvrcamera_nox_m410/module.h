// The module's process-wide objects and its create function's body, which the tests reach with
// a platform factory of their own.
#pragma once

#include <functional>
#include <memory>

#include "core/qvr_base.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "service/host/platform_base.h"
#include "service/common/camera_interface.h"

namespace qvrcamera {

constexpr int kProjectionCuid = 0x494A8537;
constexpr int kSerializableCuid = 0x535A4C53;
// The application's OEM unblock id on the session: 4 bytes.
constexpr int kUnblockCamerasMetadataId = 0x75F307D1;

using PlatformFactory =
    std::function<std::shared_ptr<nox::PlatformBase>(const std::shared_ptr<nox::ICamera>&)>;

// The camera binding, made once for the process.
std::shared_ptr<nox::ICamera> GetCameraInstance();
std::shared_ptr<nox::PlatformBase> GetPlatformClientInstance(
    const std::shared_ptr<nox::ICamera>& camera);
// The unblock id the application set on the session, or 0.
int GetUnblockOEMid(QVRSession& session);
// A projection for the projection and serializable ids (no service needed), else a capture
// object over the platform `makePlatform` gives; exceptions become the status.
qvrStatus CreateInstance(QVRSession* session, QVRSchedulerService* scheduler, int cuid,
                         QVRBase** instance, const PlatformFactory& makePlatform);

}  // namespace qvrcamera
