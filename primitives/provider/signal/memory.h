// Public primitives of the provider copy: the signal memory functions (sample buffers of 16-bit
// samples, their copy and clear, and a byte copy).
#pragma once

#include <cstdint>

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// A 64-byte aligned buffer of `len` samples (a vexaMalloc block); null when `len` is not positive,
// is 2^30 or more, or memory is short.
int16_t* vexasMalloc_16s(int32_t len);
// Releases a buffer of vexasMalloc_16s or vexaMalloc; null is ignored.
void vexasFree(void* ptr);
// Copies `len` samples as if through a temporary buffer (the ranges may overlap either way): -8
// for a null pointer, -6 when `len` is not positive or 2 x `len` bytes exceed 32 bits.
VexaStatus vexasCopy_16s(const int16_t* src, int16_t* dst, int32_t len);
// Sets `len` samples to 0: -8 for a null pointer, -6 as vexasCopy_16s.
VexaStatus vexasZero_16s(int16_t* dst, int32_t len);
// Copies `len` bytes between separate ranges: -8 for a null pointer, -6 for `len` not positive.
VexaStatus vexasCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len);

}  // namespace vexa::provider
