// The variants in plain code, no more than the SSE2 every 64-bit processor has: the channel swap
// of levels 0 and 1 and the absolute difference of level 0. (The Z/R/I unpack of levels 0 to 2 is
// the shared source built in this object.)
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

uint8_t AbsDiffByte(uint8_t a, uint8_t b) { return static_cast<uint8_t>(a > b ? a - b : b - a); }

}  // namespace

VexaStatus vexaiSwapChannels_8u_C4IR_generic(uint8_t* srcDst, int32_t step, VexaiSize size,
                                             const int32_t order[4]) {
  if (srcDst == nullptr || order == nullptr) return vexaStsNullPointer;
  if (step <= 0) return vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int i = 0; i < 4; ++i)
    if (static_cast<uint32_t>(order[i]) > 3) return vexaStsChannelOrderErr;
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* p = srcDst + ptrdiff_t{y} * step;
    for (int32_t x = 0; x < size.width; ++x, p += 4) {
      // All four reads before the first write.
      const uint8_t c0 = p[order[0]], c1 = p[order[1]], c2 = p[order[2]], c3 = p[order[3]];
      p[0] = c0;
      p[1] = c1;
      p[2] = c2;
      p[3] = c3;
    }
  }
  return vexaStsNoError;
}

VexaStatus vexaiAbsDiff_8u_C1R_generic(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                                       int32_t src2Step, uint8_t* dst, int32_t dstStep,
                                       VexaiSize size) {
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int32_t w = size.width;
  if (src1Step < w || src2Step < w || dstStep < w) return vexaStsBadStep;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* a = src1 + ptrdiff_t{y} * src1Step;
    const uint8_t* b = src2 + ptrdiff_t{y} * src2Step;
    uint8_t* d = dst + ptrdiff_t{y} * dstStep;
    int32_t x = 0;
    if (w >= 16) {
      const int32_t head = static_cast<int32_t>((16 - (reinterpret_cast<uintptr_t>(b) & 15)) & 15);
      if (w - head >= 16)
        for (; x < head; ++x) d[x] = AbsDiffByte(a[x], b[x]);
      for (; x + 16 <= w; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_sub_epi8(_mm_max_epu8(va, vb), _mm_min_epu8(va, vb)));
      }
    }
    for (; x < w; ++x) d[x] = AbsDiffByte(a[x], b[x]);
  }
  return vexaStsNoError;
}

}  // namespace vexa::zantodll
