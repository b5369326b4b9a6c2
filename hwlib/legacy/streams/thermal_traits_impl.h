// The older generation's thermal-loop traits (zanto_generation::Thermal), which
// hwlib/streams/projection/thermal_traits.h checks against ThermalLoopTraits: every slot makes
// its projection with the thermal flag, and only such a projection starts the loop; its thread is
// named "Zanto Thermal_Loop" and started like the library's other named threads.
#pragma once

#include <memory>

#include "hwlib/legacy/base/named_thread.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/base/zlog.h"
#include "hwlib/legacy/hal/composite_hal.h"

namespace zanto_generation {

struct Thermal {
  using Hal = CompositeZANTOHal;
  using Tools = ZantoTools;

  static constexpr const char* kThermalThreadName = "Zanto Thermal_Loop";
  static constexpr bool kThermalLoopNeedsFlag = true;

  // The thread's handle (the caller closes it); null when it could not start.
  static void* StartThermalThread(void (*body)(void*), void* argument) {
    struct Start {
      void (*body)(void*);
      void* argument;
    };
    auto start = std::make_unique<Start>(Start{body, argument});
    DWORD threadId = 0;
    HANDLE thread = StartNamedThread(
        [](LPVOID p) -> DWORD {
          std::unique_ptr<Start> s(static_cast<Start*>(p));
          s->body(s->argument);
          return 0;
        },
        start.get(), kThermalThreadName, &threadId);
    if (thread) start.release();  // the thread owns it now
    return thread;
  }
};

}  // namespace zanto_generation
