// The 32-pixel YUY2 blocks of the level-6 rows on processors with AVX-512BW and AVX-512VBMI,
// compiled on their own with those options so that no other object holds 512-bit code. The
// level-6 rows call them only when the processor answer says so, and convert the rest of a row
// (fewer than 32 pixels) in their own 16- and 8-pixel blocks and scalar pixels. Shared by every
// copy of the primitives that has such a row (each copy's build names its namespace).
#include <immintrin.h>

#include <cstdint>

#include "primitives/zanto15/level_build.h"
#include VEXA_LEVELS_H

namespace VEXA_NS {
namespace {

#include "primitives/zanto15/yuy2_wide_blocks.h"

}  // namespace

#ifdef VEXA_YUY2_WIDE_RGB_ROW
int32_t vexa_own_YUY2ToRGBBlocks32(const uint8_t* src, uint8_t* dst, int32_t width) {
  return WideRowC3<false>(src, dst, width);
}
#endif
#ifdef VEXA_YUY2_WIDE_C4_ROWS
int32_t vexa_own_YUY2ToBGRABlocks32(const uint8_t* src, uint8_t* dst, int32_t width,
                                    uint8_t alpha) {
  return WideRowC4<true>(src, dst, width, alpha);
}
int32_t vexa_own_YUY2ToRGBABlocks32(const uint8_t* src, uint8_t* dst, int32_t width,
                                    uint8_t alpha) {
  return WideRowC4<false>(src, dst, width, alpha);
}
#endif

}  // namespace VEXA_NS
