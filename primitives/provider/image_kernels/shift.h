// Shift kernels of 16-bit samples (shift.cpp): levels 1, 2, 4, 5, 6 and 7 (level 3 runs the
// level-2 members). Widths count samples for C1 and pixels otherwise; C1 members take their count
// by value (below 64), the others an array (three counts for C3 and AC4, four for C4; the One
// members read only the first). The fourth sample of an AC4 destination pixel keeps its value.
// Source and destination are disjoint or the same rows with the same step.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_PROV_SHIFT_C1(name, T, sfx)                                               \
  void vexa_own_##name##_##sfx(const T* src, int32_t srcStep, T* dst, int32_t dstStep, \
                               uint32_t width, uint32_t height, uint32_t count);
#define VEXA_PROV_SHIFT_CN(name, T, sfx)                                               \
  void vexa_own_##name##_##sfx(const T* src, int32_t srcStep, T* dst, int32_t dstStep, \
                               uint32_t width, uint32_t height, const uint32_t* counts);
#define VEXA_PROV_SHIFT_KIND(prefix, T, sfx) \
  VEXA_PROV_SHIFT_C1(prefix, T, sfx)         \
  VEXA_PROV_SHIFT_CN(prefix##AC4One, T, sfx) \
  VEXA_PROV_SHIFT_CN(prefix##C3, T, sfx)     \
  VEXA_PROV_SHIFT_CN(prefix##C4, T, sfx)     \
  VEXA_PROV_SHIFT_CN(prefix##AC4, T, sfx)
#define VEXA_PROV_SHIFTS(sfx)                     \
  VEXA_PROV_SHIFT_KIND(LShiftC16u, uint16_t, sfx) \
  VEXA_PROV_SHIFT_KIND(RShiftC16u, uint16_t, sfx) \
  VEXA_PROV_SHIFT_KIND(RShiftC16s, int16_t, sfx)
VEXA_PROV_SHIFTS(sse3)
VEXA_PROV_SHIFTS(ssse3)
VEXA_PROV_SHIFTS(sse41)
VEXA_PROV_SHIFTS(avx)
VEXA_PROV_SHIFTS(avx2)
VEXA_PROV_SHIFTS(avx512)
#undef VEXA_PROV_SHIFTS
#undef VEXA_PROV_SHIFT_KIND
#undef VEXA_PROV_SHIFT_CN
#undef VEXA_PROV_SHIFT_C1

}  // namespace vexa::provider
