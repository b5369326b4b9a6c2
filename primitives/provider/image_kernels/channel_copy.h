// Channel copy, insert and masked kernels of every level: a one-channel row into one channel of a
// four-channel row and back, the first three channels of 4-channel pixels with the fourth kept
// (count = 4 x pixels), and masked fills and copies of 1- to 12-byte elements (one mask byte per
// element; a nonzero byte selects it). The 2-, 4-, 6- and 12-byte masked members exist at level 1
// only. Counts are at least 1.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_MASKED_SET(name) \
  void name(const uint8_t* value, uint8_t* dst, uint32_t count, const uint8_t* mask)
#define VEXA_MASKED_COPY(name) \
  void name(const uint8_t* src, uint8_t* dst, uint32_t count, const uint8_t* mask)

#define VEXA_CHANNEL_COPY_LEVEL(sfx)                                                \
  void vexa_own_Copy8uC1C4_##sfx(const uint8_t* src, uint8_t* dst, uint32_t count); \
  void vexa_own_Copy8uC4C1_##sfx(const uint8_t* src, uint8_t* dst, uint32_t count); \
  VEXA_MASKED_SET(vexa_own_SetMasked8_##sfx);                                       \
  VEXA_MASKED_SET(vexa_own_SetMasked24_##sfx);                                      \
  VEXA_MASKED_COPY(vexa_own_CopyMasked8_##sfx);                                     \
  VEXA_MASKED_COPY(vexa_own_CopyMasked24_##sfx);                                    \
  void vexa_own_Copy8uAC4_##sfx(const uint8_t* src, uint8_t* dst, uint32_t count);  \
  void vexa_own_Copy16uAC4_##sfx(const uint16_t* src, uint16_t* dst, uint32_t count);
VEXA_CHANNEL_COPY_LEVEL(sse3)
VEXA_CHANNEL_COPY_LEVEL(ssse3)
VEXA_CHANNEL_COPY_LEVEL(movbe)
VEXA_CHANNEL_COPY_LEVEL(sse41)
VEXA_CHANNEL_COPY_LEVEL(avx)
VEXA_CHANNEL_COPY_LEVEL(avx2)
VEXA_CHANNEL_COPY_LEVEL(avx512)
#undef VEXA_CHANNEL_COPY_LEVEL

// Level 1 only.
VEXA_MASKED_SET(vexa_own_SetMasked16_sse3);
VEXA_MASKED_SET(vexa_own_SetMasked32_sse3);
VEXA_MASKED_SET(vexa_own_SetMasked48_sse3);
VEXA_MASKED_SET(vexa_own_SetMasked96_sse3);
VEXA_MASKED_COPY(vexa_own_CopyMasked16_sse3);
VEXA_MASKED_COPY(vexa_own_CopyMasked32_sse3);
VEXA_MASKED_COPY(vexa_own_CopyMasked48_sse3);
VEXA_MASKED_COPY(vexa_own_CopyMasked96_sse3);

}  // namespace vexa::provider
