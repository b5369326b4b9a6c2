// Mirror kernels of every level: the row swap, the row reversals of 4-, 8- and 16-byte elements
// (into another row, written backwards from its end, or in place between a front range and a back
// range taken backwards) and, at the movbe level only, the wide row copy. The kernels check
// nothing; a non-zero nt asks for non-temporal stores where the destination's alignment allows.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_MIRROR_LEVEL(sfx)                                                                   \
  void vexa_own_SwapRows_##sfx(void* rowA, void* rowB, uint32_t len);                            \
  void vexa_own_ReverseRow32_##sfx(const void* src, void* dstEnd, uint32_t count, uint32_t nt);  \
  void vexa_own_ReverseRow64_##sfx(const void* src, void* dstEnd, uint32_t count, uint32_t nt);  \
  void vexa_own_ReverseRow128_##sfx(const void* src, void* dstEnd, uint32_t count, uint32_t nt); \
  void vexa_own_ReverseRow32I_##sfx(void* front, void* backEnd, uint32_t count);                 \
  void vexa_own_ReverseRow64I_##sfx(void* front, void* backEnd, uint32_t count);                 \
  void vexa_own_ReverseRow128I_##sfx(void* front, void* backEnd, uint32_t count);
VEXA_MIRROR_LEVEL(sse3)
VEXA_MIRROR_LEVEL(ssse3)
VEXA_MIRROR_LEVEL(movbe)
VEXA_MIRROR_LEVEL(sse41)
VEXA_MIRROR_LEVEL(avx)
VEXA_MIRROR_LEVEL(avx2)
VEXA_MIRROR_LEVEL(avx512)
#undef VEXA_MIRROR_LEVEL

void vexa_own_CopyRowWide8u_movbe(const void* src, void* dst, uint32_t len, uint32_t nt);

}  // namespace vexa::provider
