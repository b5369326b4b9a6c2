// Grey duplication kernels: every byte of a one-channel image becomes a destination pixel of three
// (C1C3) or four (C1C4) equal bytes. Arguments: source, source step, destination, destination step,
// width and height in pixels (at least 1); each row is walked by itself.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_DUP(name)                                                                         \
  void name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, \
            int32_t height)
VEXA_DUP(vexa_own_Dup8uC1C3_sse3);
VEXA_DUP(vexa_own_Dup8uC1C3_ssse3);
VEXA_DUP(vexa_own_Dup8uC1C3_sse41);
VEXA_DUP(vexa_own_Dup8uC1C3_avx);
VEXA_DUP(vexa_own_Dup8uC1C3_avx2);
VEXA_DUP(vexa_own_Dup8uC1C3_avx512);
VEXA_DUP(vexa_own_Dup8uC1C4_ssse3);
VEXA_DUP(vexa_own_Dup8uC1C4_sse41);
VEXA_DUP(vexa_own_Dup8uC1C4_avx);
VEXA_DUP(vexa_own_Dup8uC1C4_avx2);
VEXA_DUP(vexa_own_Dup8uC1C4_avx512);

}  // namespace vexa::provider
