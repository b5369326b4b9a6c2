// Status helpers of the older stream state machine.
#pragma once

#include "hwlib/legacy/base/zanto_types.h"

namespace legacy_handler {

// The source unit its failure lines name.
inline constexpr const char* kUnit = "StreamsHandlerFSM";

// Errors are 1001 to 4998; 0 and the warnings from 5000 (5010, already open) pass.
inline bool IsErrorStatus(TZANTO_STATUS status) {
  const int s = static_cast<int>(status);
  return s >= 1001 && s <= 4998;
}

}  // namespace legacy_handler
