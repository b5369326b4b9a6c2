// This generation's thermal-loop traits (zanto_generation::Thermal), which thermal_traits.h
// checks against ThermalLoopTraits; include that header, not this one. Its loop runs for every
// projection whose slot starts it (generation-1.0 cameras), on a thread of the named-thread start
// helper.
#pragma once

#include <cstdint>

#include "hwlib/base/device_identification.h"
#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/hal/command/command_records.h"
#include "hwlib/hal/utility/composite_hal.h"

namespace zanto_generation {

struct Thermal {
  using Hal = CompositeZANTOHal;
  using Tools = ZantoTools;

  static constexpr const char* kThermalThreadName = "Zanto_Thermal_Loop";
  // The stream handler starts the loop only for the cameras that need it.
  static constexpr bool kThermalLoopNeedsFlag = false;

  // The thread's handle (the caller closes it); null when it could not start.
  static void* StartThermalThread(void (*body)(void*), void* argument) {
    uint32_t threadId = 0;
    return ThreadStartHelper::BeginNamed<void*>(kThermalThreadName, body, argument, &threadId);
  }
};

}  // namespace zanto_generation
