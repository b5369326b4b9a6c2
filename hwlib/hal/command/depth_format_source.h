// Where the command channel learns the depth format of the camera's current depth stream profile
// (its depth stream, else its synchronised stream), which UpdateAsicCoeficiants needs. The stream
// layer answers it; the device manager hands it to WinUsbHal when it makes the camera's layers.
#pragma once

#include <cstdint>

#include "hwlib/base/zanto_status.h"

class DepthFormatSource {
 public:
  // A Zanto::TDepthFormat value; zantoFailure when no depth profile is current.
  virtual Zanto::TZANTO_STATUS GetCurrentDepthFormat(int32_t& depthFormat) = 0;

 protected:
  ~DepthFormatSource() = default;
};
