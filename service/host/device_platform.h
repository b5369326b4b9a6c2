// The process-wide registry of the service's capture devices (see platform.h).
#pragma once

#include "service/host/platform.h"
#include "service/libnox/capture_device.h"

namespace nox {

class Platform : public DeviceRegistry<CaptureDevice> {
 public:
  // Made on first use and kept until the process ends.
  static Platform& Instance();
};

}  // namespace nox
