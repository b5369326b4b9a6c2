// Scalar model of the sample conversions, element by element, by level group: the rule of each
// level as the conversion's description states it, computed in double precision.
#pragma once

#include <cstdint>

namespace provider_ref {

// One element of vexasConvert_32f16s_Sfs at `level`, for a call made with the control register
// `callerCsr` (its rounding control decides what the generic level and unforced steps do).
int16_t Convert32f16s(int level, float x, int32_t mode, int32_t sf, uint32_t callerCsr);

// One element of vexasConvert_16s32f_Sfs at `level`, for a call made with `callerCsr`.
float Convert16s32f(int level, int16_t x, int32_t sf, uint32_t callerCsr = 0x1F80);

}  // namespace provider_ref
