// Type-conversion kernels of the provider copy (convert.cpp): levels 1, 2, 4 and 5 (level 3 runs
// the level-2 members). A run is `count` consecutive elements of each side, count at least 1;
// any nonzero flag asks for non-temporal stores in the main block loop.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_PROV_CONVERT(sfx)                                                         \
  void vexa_own_Convert8u16u_##sfx(const uint8_t* src, uint16_t* dst, uint32_t count,  \
                                   int32_t nonTemporal);                               \
  void vexa_own_Convert16u8u_##sfx(const uint16_t* src, uint8_t* dst, uint32_t count); \
  void vexa_own_Convert16u32f_##sfx(const uint16_t* src, float* dst, uint32_t count,   \
                                    int32_t nonTemporal);
VEXA_PROV_CONVERT(sse3)
VEXA_PROV_CONVERT(ssse3)
VEXA_PROV_CONVERT(sse41)
VEXA_PROV_CONVERT(avx)
#undef VEXA_PROV_CONVERT

}  // namespace vexa::provider
