// The module's capture device for one camera of the camera service, over its IJv3dDevice.
#pragma once

#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/libnox/capture_device_base.h"
#include "service/libnox_client/com_git_ptr.h"

namespace nox::com {

using DeviceGitPtr = CComGitPtr<IJv3dDevice, IID_IJv3dDevice>;

// The capture-device client over a registered service device.
std::shared_ptr<CaptureDeviceBase> MakeCaptureDeviceClient(DeviceGitPtr device);

}  // namespace nox::com
