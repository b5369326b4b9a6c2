// The SDK's power states as the stream pipeline passes them to a camera stream: 0 is full power,
// 1 the low-power state; the others are further low-power requests.
#pragma once

#include <cstdint>

class QVRPowerState {
 public:
  enum State : int32_t {
    STATE_C0 = 0,
    STATE_C1 = 1,
    STATE_C2 = 2,
    STATE_C3 = 3,
  };
};
