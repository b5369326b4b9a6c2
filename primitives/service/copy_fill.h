// Public primitives of the service copy: region copies and fills.
//
// Regions are a pointer to the first element, a row step in bytes (any value, not checked) and a
// size in elements. Each returns -8 for a null pointer, then -6 for a width or height that is not
// positive or a region whose bytes per row times rows do not fit a signed 32-bit integer (nothing
// is written then), else 0. Large regions on a processor that reports its cache size are written
// with non-temporal stores.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

VexaStatus vexaiCopy_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep,
                             VexaSize size);
// Write the pixel value `value` (3 or 4 bytes, in memory order) into every pixel.
VexaStatus vexaiSet_8u_C3R(const uint8_t* value, uint8_t* dst, int32_t dstStep, VexaSize size);
VexaStatus vexaiSet_8u_C4R(const uint8_t* value, uint8_t* dst, int32_t dstStep, VexaSize size);
VexaStatus vexaiSet_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, VexaSize size);

}  // namespace vexa::service
