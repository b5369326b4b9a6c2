// What every copy of the primitives library says alike: the status type and the statuses both
// copies define, and the region size. Each copy's header opens this namespace in its own, so
// callers name everything through the copy (vexa::zanto15::vexaStsNoError).
#pragma once

#include <cstdint>

namespace vexa::common {

using VexaStatus = int32_t;

enum : VexaStatus {
  vexaStsNoError = 0,
  vexaStsBadSize = -6,
  vexaStsNullPointer = -8,
  vexaStsBadStep = -14,
  vexaStsBadMirrorAxis = -21,
  vexaStsForeignCpu = 20,
  vexaStsCpuNotSupported = 36,
};

// A region size in elements, shared by every region of one call.
struct VexaiSize {
  int32_t width;
  int32_t height;
};

}  // namespace vexa::common
