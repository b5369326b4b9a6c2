// Channel swap kernels of 3-byte pixels and of 4-byte pixels whose fourth byte is kept: destination
// channel c takes source channel order[c] (entries 0 to 2). Level 1 has row kernels that take the
// three source channels' addresses (source row + order[c]) and a row length in bytes, and two
// kernels for the order (2, 1, 0) alone; levels 2 to 7 have image kernels that take the order
// table and walk every row, as one row when the steps equal the packed row lengths.
#pragma once

#include <cstdint>

namespace vexa::provider {

// Level 1 row kernels.
void vexa_own_SwapChannels8uC3_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                    uint8_t* dst, uint32_t len);
void vexa_own_SwapChannels8uC3I_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                     uint8_t* row, uint32_t len);
void vexa_own_SwapRB8uC3I_sse3(uint8_t* row, uint32_t len);
void vexa_own_SwapChannels8uAC4_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                     uint8_t* dst, uint32_t len);
void vexa_own_SwapRB8uAC4_sse3(const uint8_t* src, uint8_t* dst, uint32_t len);

#define VEXA_SWAP_IMAGE(name)                                                                  \
  void name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t width, \
            int32_t height, const int32_t* order)
#define VEXA_SWAP_INPLACE(name) \
  void name(uint8_t* image, int32_t step, int32_t width, int32_t height, const int32_t* order)

// Out of place, 3-byte pixels: levels 2 to 5.
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uC3_ssse3);
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uC3_movbe);
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uC3_sse41);
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uC3_avx);
// In place, 3-byte pixels: levels 2 to 7.
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_ssse3);
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_movbe);
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_sse41);
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_avx);
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_avx2);
VEXA_SWAP_INPLACE(vexa_own_SwapChannels8uC3I_avx512);
// 4-byte pixels, byte 3 kept; source and destination may be the same image: levels 2 and 3.
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uAC4_ssse3);
VEXA_SWAP_IMAGE(vexa_own_SwapChannels8uAC4_movbe);

}  // namespace vexa::provider
