// Public primitives of the service copy: processor dispatch.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

// Chooses the level from the processor's features: 0, or 20 when CPUID is unusable or the
// processor is not the maker's (the level is set all the same).
VexaStatus vexaInit();
// The feature mask (bits 0 to 22 and 31); with `info`, the registers of CPUID leaf 1, or of the
// leaf and sub-leaf in info[0] and info[2] when the mask variable held "getinfoa". 36 when CPUID is
// unusable, -8 for a null mask.
VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]);

}  // namespace vexa::service
