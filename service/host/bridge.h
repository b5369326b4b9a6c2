// The bridge to the virtual camera driver: it serves the driver's pin from the capture device it
// was made for. Not built on this platform yet: construction logs that and fails, so the
// service keeps its capture device without a bridge.
#pragma once

#include <cstdint>

#include "service/libnox/capture_device_base.h"

class CJvBridgeU {
 public:
  // Throws a std::exception derived error when the driver cannot be reached.
  CJvBridgeU(nox::CaptureDeviceBase& device, uint32_t panelSurface);
  ~CJvBridgeU();
  CJvBridgeU(const CJvBridgeU&) = delete;
  CJvBridgeU& operator=(const CJvBridgeU&) = delete;
};
