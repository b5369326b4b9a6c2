// The frame provider's copy of the primitives: the statuses beyond the common ones, the
// processor levels that index every dispatch table and the process-wide level. Every area of
// the copy stands on these; the public header (vexa.h) gathers the areas.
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
