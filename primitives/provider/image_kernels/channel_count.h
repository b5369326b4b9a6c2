// Channel count conversion kernels, levels 2 to 7: 4-channel to 3-channel pixels (destination
// channel c = source channel order[c], entries 0 to 3) and 3-channel to 4-channel pixels, where
// the one special position k takes the fill value or, with the keep marker (256 for 8-bit, 65536
// for 16-bit channels), stays as it was; the 32-bit member writes its fill value at k when
// order[k] is 3 and keeps channel k otherwise. Masks come from the low byte of each entry. Rows
// are one row of width x height pixels when both steps equal the packed row lengths.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_C4C3(name)                                                                  \
  void name(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t width, \
            int32_t height, const int32_t* order)
#define VEXA_C3C4(name)                                                                  \
  void name(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t width, \
            int32_t height, int32_t special, int32_t fillOrKeep, const int32_t* order)

#define VEXA_CHANNEL_COUNT_LEVEL(sfx)            \
  VEXA_C4C3(vexa_own_SwapChannels32sC4C3_##sfx); \
  VEXA_C3C4(vexa_own_SwapChannels32sC3C4_##sfx); \
  VEXA_C4C3(vexa_own_SwapChannels16uC4C3_##sfx); \
  VEXA_C3C4(vexa_own_SwapChannels16uC3C4_##sfx); \
  VEXA_C4C3(vexa_own_SwapChannels8uC4C3_##sfx);  \
  VEXA_C3C4(vexa_own_SwapChannels8uC3C4_##sfx);
VEXA_CHANNEL_COUNT_LEVEL(ssse3)
VEXA_CHANNEL_COUNT_LEVEL(movbe)
VEXA_CHANNEL_COUNT_LEVEL(sse41)
VEXA_CHANNEL_COUNT_LEVEL(avx)
VEXA_CHANNEL_COUNT_LEVEL(avx2)
VEXA_CHANNEL_COUNT_LEVEL(avx512)
#undef VEXA_CHANNEL_COUNT_LEVEL

}  // namespace vexa::provider
