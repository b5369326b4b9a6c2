#include "service/host/bridge.h"

#include <stdexcept>

#include "service/common/log_utils.h"

namespace nox {

std::shared_ptr<CJvBridgeU> MakeVirtualDriverBridge(CaptureDeviceBase&, uint32_t) {
  TSSDK_LOG(qvrlog::kError, "The virtual-camera bridge is not available in this build");
  throw std::runtime_error("Tessaview Nox Driver not found");
}

}  // namespace nox
