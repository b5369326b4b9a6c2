// YUY2 to R,G,B of one level group (SSE3 for levels 0 and 1, SSSE3 for 2 and 3, SSE4.1, AVX,
// AVX2): the plane and the public variant. The row kernel is the one the current generation's
// copy has (primitives/zanto15/yuy2_rgb_row.cpp), built here against this copy's declarations.
#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#include "primitives/zanto15/yuy2_lanes.h"

// The 16.16 formulas, for rows of one pixel.
void Pixel(int y, int u, int v, uint8_t* d) {
  d[0] = kClamp((76284 * y + 104595 * v - 14608761) >> 16);
  d[1] = kClamp((76284 * y - 53281 * v - 25690 * u + 8887730) >> 16);
  d[2] = kClamp((76284 * y + 132186 * u - 18140365) >> 16);
}

}  // namespace

// Rows of two or more pixels go to the row kernel. Width 1: one Y and one chroma byte per row,
// the chroma standing for U and V alike; rows go two at a time.
void VEXA_FN(vexa_own_YUY2ToRGBPlane)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (size.width >= 2) {
    // Packed rows whose width is a whole number of 4-pixel blocks hold no 16.16 pixels, so they
    // convert as one long row with the same bytes, paying the row's set-up once.
    const int64_t pixels = int64_t{size.width} * size.height;
    if (size.width % 4 == 0 && srcStep == 2 * size.width && dstStep == 3 * size.width &&
        pixels <= INT32_MAX / 4) {
      VEXA_FN(vexa_own_YUY2ToRGBRow)(src, dst, static_cast<int32_t>(pixels));
      return;
    }
    for (int32_t y = 0; y < size.height; ++y) VEXA_FN(vexa_own_YUY2ToRGBRow)
    (src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width);
    return;
  }
  int32_t y = 0;
  for (; y + 2 <= size.height; y += 2) {
    const uint8_t* s0 = src + ptrdiff_t{y} * srcStep;
    const uint8_t* s1 = s0 + srcStep;
    Pixel(s0[0], s0[1], s0[1], dst + ptrdiff_t{y} * dstStep);
    Pixel(s1[0], s1[1], s1[1], dst + ptrdiff_t{y + 1} * dstStep);
  }
  if (y < size.height) {
    const uint8_t* s = src + ptrdiff_t{y} * srcStep;
    Pixel(s[0], s[1], s[1], dst + ptrdiff_t{y} * dstStep);
  }
}

VexaStatus VEXA_FN(vexaiYUY2ToRGB_8u_C2C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  VEXA_FN(vexa_own_YUY2ToRGBPlane)(src, srcStep, dst, dstStep, size);
  return vexaStsNoError;
}

}  // namespace vexa::zantodll
