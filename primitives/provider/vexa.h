// The frame provider's own copy of the primitives: processor detection and dispatch, the colour
// conversions the SDK core's image formats call, its image functions (copy, fill, constant
// arithmetic, type conversions, grey display conversion), and the signal memory functions, resampler and
// sample conversions of its audio code.
//
// Each public primitive runs the variant of the processor level that vexaInit chose (level 0
// before the first call): one load of the level and one call through the primitive's table of
// eight entries. Every variant checks its own arguments and keeps no state.
//
// This copy lives in its own namespace and is built as a static library with hidden symbols, so it
// never meets the other copies, which carry some of the same names.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/common_types.h"

namespace vexa::provider {

using namespace vexa::common;

// The statuses of this copy beyond the common ones.
enum : VexaStatus {
  vexaStsBadArgument = -5,
  vexaStsBadChannelOrder = -60,
  vexaStsInPlaceNotSupported = -9999,
  vexaStsUnknownCpuCode = 21,
  vexaStsOddWidth = 35,
  vexaStsCacheSizeUnknown = 37,
  vexaStsFeatureNotPresent = 49,
  vexaStsUnknownFeature = 50,
  vexaStsFeatureCombination = 51,
};

// Processor levels of this copy, the index of every dispatch table.
enum VexaLevel : int32_t {
  vexaLevelGeneric = 0,
  vexaLevelSse3 = 1,
  vexaLevelSsse3 = 2,
  vexaLevelMovbe = 3,  // SSSE3 with MOVBE
  vexaLevelSse41 = 4,
  vexaLevelAvx = 5,
  vexaLevelAvx2 = 6,
  vexaLevelAvx512 = 7,
  vexaLevelCount = 8,
};

// The process-wide level; only the level selections (and the test hooks) write it.
extern std::atomic<int32_t> vexa_own_cpuIndex;

}  // namespace vexa::provider

// The public primitives, by area.
#include "primitives/provider/core/core.h"
#include "primitives/provider/color/color.h"
#include "primitives/provider/signal/signal.h"
#include "primitives/provider/image/image.h"
