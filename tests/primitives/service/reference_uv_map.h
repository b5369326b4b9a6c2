// Plain scalar forms of the UV-map primitives, one pixel at a time in the order the algorithm
// gives, with the processor level's visible differences as arguments.
#pragma once

#include <cstdint>

#include "primitives/service/vexa.h"

namespace svc_ref {

using vexa::service::VexaRect;
using vexa::service::VexaSize;
using vexa::service::VexaStatus;

VexaStatus ValidateUVMap(int level, float* uv, int32_t uvStep, VexaSize size, const uint16_t* depth,
                         int32_t depthStep, uint16_t invalidDepth);

VexaStatus InvertUVMap(int level, const float* src, int32_t srcStep, VexaSize srcSize,
                       VexaRect region, float* dst, int32_t dstStep, VexaSize dstSize,
                       int32_t normalize);

VexaStatus RemapNearest(int level, const uint16_t* src, VexaSize srcSize, int32_t srcStep,
                        const float* map, int32_t mapStep, uint16_t* dst, VexaSize dstSize,
                        int32_t dstStep, int32_t interpolation, uint16_t fill);

}  // namespace svc_ref
