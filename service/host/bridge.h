// How the service makes its bridge to the virtual camera driver (service/com's CJvBridgeU) for
// the capture device it serves.
#pragma once

#include <cstdint>
#include <memory>

#include "service/com/jv_bridge.h"
#include "service/common/capture_device_base.h"

namespace nox {

// Throws a std::exception derived error when the driver cannot be reached.
std::shared_ptr<CJvBridgeU> MakeVirtualDriverBridge(CaptureDeviceBase& device,
                                                    uint32_t panelSurface);

}  // namespace nox
