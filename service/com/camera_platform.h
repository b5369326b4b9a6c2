// Which device registry the camera objects answer from. The service host sets it once it has its
// registry; until then (and after it is cleared) every camera call fails with E_FAIL, so an
// unwired host never reports a camera list it does not have.
#pragma once

#include "service/host/platform_base.h"

namespace nox::com {

// Not owned: the registry must outlive every call made while it is set.
void SetCameraPlatform(PlatformBase* platform);
// The registry set last; std::logic_error "No device platform" when none is set.
PlatformBase& CameraPlatform();

}  // namespace nox::com
