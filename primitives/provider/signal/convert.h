// Public primitives of the provider copy: float and 16-bit sample conversion, with a power-of-two
// scale (each value times 2^-scaleFactor) and, towards 16 bits, a rounding mode and saturation.
#pragma once

#include <cstdint>

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// Rounding modes of vexasConvert_32f16s_Sfs; every other value rounds to nearest, ties away.
enum : int32_t {
  vexaRndZero = 0,
  vexaRndNear = 1,
  vexaRndFinancial = 2,
};

// Floats to 16-bit samples. -8 for a null pointer, -6 for len < 1; nothing is written then.
VexaStatus vexasConvert_32f16s_Sfs(const float* src, int16_t* dst, int32_t len, int32_t rndMode,
                                   int32_t scaleFactor);
// 16-bit samples to floats, with the same checks.
VexaStatus vexasConvert_16s32f_Sfs(const int16_t* src, float* dst, int32_t len,
                                   int32_t scaleFactor);

}  // namespace vexa::provider
