#include "service/host/bridge.h"

#include <stdexcept>

#include "platform/dshow/dshow.h"
#include "core/logging/log_utils.h"

namespace nox {

std::shared_ptr<CJvBridgeU> MakeVirtualDriverBridge(CaptureDeviceBase& device,
                                                    uint32_t panelSurface) {
  // The virtual driver is listed only where a video-input source was installed in this process
  // (the daemon installs one); elsewhere there is no driver to find, and the enumerator would not
  // even be registered.
  if (!platform::dshow::HasVideoInputSource()) {
    TSSDK_LOG(qvrlog::kError, "No video-input devices are listed in this process");
    throw std::runtime_error("Tessaview Nox Driver not found");
  }
  return std::make_shared<CJvBridgeU>(device, panelSurface);
}

}  // namespace nox
