// Included by a service benchmark that serves the camera class itself, in place of the service
// program: the proxy/stub library registered, the class object registered for local activation
// over the given camera platform. Needs TS_PS_LIBRARY, the proxy/stub library's path.
#pragma once

#include "bench/proxy_stubs.h"
#include "platform/com/objbase.h"
#include "service/com/camera_platform.h"
#include "service/com/jv3d_camera.h"
#include "service/host/platform.h"

namespace {

// False when COM, the proxy/stub registration or the class object's registration fails.
bool ServeCameraClass(nox::PlatformBase* registry) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  if (!benchsupport::RegisterProxyStubs()) return false;
  nox::com::SetCameraPlatform(registry);
  DWORD cookie = 0;
  return SUCCEEDED(CoRegisterClassObject(CLSID_Jv3dCamera, CreateJv3dCameraClassFactory(),
                                         CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie));
}

}  // namespace
