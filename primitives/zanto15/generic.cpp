// Level-0 builds written as plain code: YUY2 conversions (the three-channel RGB-order one through
// its row kernel), Z/I split and absolute difference.
// (The mirror and add-constant tables run their SSE2 builds at level 0.)
#include <cstdlib>

#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

// clamp(i) for i from -386 to 629, a range holding every value of the two scalar forms.
struct ClampTable {
  // 1016 entries, biased by 386: v[0] to v[385] hold 0, v[386] to v[641] hold 0 to 255, and the
  // rest hold 255.
  uint8_t v[629 + 386 + 1];
  constexpr ClampTable() : v() {
    for (int i = -386; i <= 629; ++i)
      v[i + 386] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  }
};
constexpr ClampTable kClamp;
// There is no bounds check, so x must lie in -386 to 629. Clamp(-1) reads v[385], which is 0, and
// Clamp(300) reads v[686], which is 255.
uint8_t Clamp(int x) { return kClamp.v[x + 386]; }

// Converts one pixel; `rounding` picks the Q16 rounding form, else the Q16 truncating form.
void Pixel(int y, int u, int v, uint8_t* d, bool rounding, bool bgr) {
  int r, g, b;
  if (rounding) {
    // The offsets 16 and 128 are removed first, and 32768, half of 65536, makes the shift round to
    // nearest. With y = 235 and u = v = 128, t + 32768 is 16738964, which shifts to 255.
    int t = 76284 * (y - 16);
    r = (t + 104595 * (v - 128) + 32768) >> 16;
    g = (t - 25690 * (u - 128) - 53281 * (v - 128) + 32768) >> 16;
    b = (t + 132186 * (u - 128) + 32768) >> 16;
  } else {
    // The offsets are folded into one constant per channel with no half added, so the shift rounds
    // down. The same y = 235, u = v = 128 gives 16706139 here and so 254, one less than the
    // rounding form. At y = 16 red comes out as -1, which the clamp lifts to 0.
    r = (76284 * y + 104595 * v - 14608761) >> 16;
    g = (76284 * y - 25690 * u - 53281 * v + 8887730) >> 16;
    b = (76284 * y + 132186 * u - 18140365) >> 16;
  }
  d[0] = Clamp(bgr ? b : r);
  d[1] = Clamp(g);
  d[2] = Clamp(bgr ? r : b);
}

// Shared by the BGR, RGBA and BGRA entry points. Steps are in bytes, and alpha is used only when
// channels is 4.
VexaStatus Convert(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                   VexaiSize size, int channels, bool bgr, uint8_t alpha) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  // BGR orders need at least two pixels, so a width of 1 gets past this test only for RGBA.
  if (size.width <= 0 || size.height <= 0 || (bgr && size.width < 2)) return vexaStsBadSize;
  // Four-channel output rounds and three-channel output truncates, so the same source pixel may
  // differ by one between the two.
  const bool rounding = channels == 4;
  const int w = size.width;
  for (int32_t row = 0; row < size.height; ++row, src += srcStep, dst += dstStep) {
    uint8_t* d = dst;
    const uint8_t* s = src;
    for (int k = 0; k < w / 2; ++k, s += 4) {
      // Four bytes Y0 U Y1 V carry two pixels, which share s[1] and s[3].
      Pixel(s[0], s[1], s[3], d, rounding, bgr);
      if (channels == 4) d[3] = alpha;
      d += channels;
      Pixel(s[2], s[1], s[3], d, rounding, bgr);
      if (channels == 4) d[3] = alpha;
      d += channels;
    }
    // An odd row ends after s[1], so s[3] would lie past its 2 * w bytes. With w = 3, s is at byte
    // 4 and s[-1] is byte 3, the V of the first pair.
    if (w & 1) {
      // The last pixel has no V of its own: it takes the pair before it, or its U when alone.
      Pixel(s[0], s[1], w == 1 ? s[1] : s[-1], d, rounding, bgr);
      if (channels == 4) d[3] = alpha;
    }
  }
  return vexaStsNoError;
}

template <typename T>
VexaStatus AbsDiff(const T* src1, int32_t src1Step, const T* src2, int32_t src2Step, T* dst,
                   int32_t dstStep, VexaiSize size) {
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // Widened to 64 bits because the width times two can exceed the int32_t range.
  const int64_t rowBytes = int64_t{size.width} * int64_t{sizeof(T)};
  // A negative step fails here too, so rows can only be walked forwards.
  if (src1Step < rowBytes || src2Step < rowBytes || dstStep < rowBytes) return vexaStsBadStep;
  // ORing the steps exposes an odd one in bit 0. For three 16-bit elements rowBytes is 6: a step
  // of 5 already failed as too short, and 7 fails here.
  if (sizeof(T) == 2 && ((src1Step | src2Step | dstStep) & 1)) return vexaStsOddStep;
  // Steps count bytes, so rows advance through byte pointers and are cast back to T inside the
  // loop.
  auto* a = reinterpret_cast<const uint8_t*>(src1);
  auto* b = reinterpret_cast<const uint8_t*>(src2);
  auto* d = reinterpret_cast<uint8_t*>(dst);
  for (int32_t y = 0; y < size.height; ++y, a += src1Step, b += src2Step, d += dstStep) {
    const T* pa = reinterpret_cast<const T*>(a);
    const T* pb = reinterpret_cast<const T*>(b);
    T* pd = reinterpret_cast<T*>(d);
    int32_t x = 0;
    for (; x + 1 < size.width; x += 2) {
      // Subtracting as int keeps the sign: 3 - 10 is -7, stored as 7. The result always fits T.
      T d0 = static_cast<T>(std::abs(int{pa[x]} - int{pb[x]}));
      T d1 = static_cast<T>(std::abs(int{pa[x + 1]} - int{pb[x + 1]}));
      // Both differences are computed before either store, so a destination one element past a
      // source does not change pa[x + 1] or pb[x + 1] before they are read.
      pd[x] = d0;
      pd[x + 1] = d1;
    }
    if (x < size.width) pd[x] = static_cast<T>(std::abs(int{pa[x]} - int{pb[x]}));
  }
  return vexaStsNoError;
}

}  // namespace

// Pairs, then an odd last pixel with the V of the pair before it (its own U when it is alone).
void vexa_own_YUY2ToRGBRow_generic(const uint8_t* src, uint8_t* dst, int32_t width) {
  // Checks nothing itself; the caller supplies valid pointers and a width of at least 1.
  const uint8_t* s = src;
  uint8_t* d = dst;
  for (int32_t k = 0; k < width / 2; ++k, s += 4, d += 6) {
    Pixel(s[0], s[1], s[3], d, false, false);
    Pixel(s[2], s[1], s[3], d + 3, false, false);
  }
  if (width & 1) Pixel(s[0], s[1], width == 1 ? s[1] : s[-1], d, false, false);
}

VexaStatus vexaiYUY2ToRGB_8u_C2C3R_generic(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  // Unlike the BGR conversions, this one accepts a width of 1, which the row kernel handles.
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y, src += srcStep, dst += dstStep)
    vexa_own_YUY2ToRGBRow_generic(src, dst, size.width);
  return vexaStsNoError;
}
VexaStatus vexaiYUY2ToRGBA_8u_C2C4R_generic(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size, uint32_t alpha) {
  // Only the low 8 bits of alpha are kept, so 0x1FF becomes 0xFF.
  return Convert(src, srcStep, dst, dstStep, size, 4, false, static_cast<uint8_t>(alpha));
}
VexaStatus vexaiYUY2ToBGR_8u_C2C3R_generic(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  return Convert(src, srcStep, dst, dstStep, size, 3, true, 0);
}
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R_generic(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size, uint32_t alpha) {
  return Convert(src, srcStep, dst, dstStep, size, 4, true, static_cast<uint8_t>(alpha));
}

// Splits 3-byte pixels into a 16-bit plane and an 8-bit plane. The last parameter is ignored, and
// every store is an ordinary one.
VexaStatus vexaiSplitZI_8u16u_C3P2R_generic(const uint8_t* src, int32_t srcStep, uint16_t* depth,
                                            int32_t depthStep, uint8_t* intensity,
                                            int32_t intensityStep, VexaiSize size,
                                            int32_t /*nonTemporal*/) {
  if (src == nullptr || depth == nullptr || intensity == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // depthStep is in bytes, so the depth row pointer moves as uint8_t.
  auto* z = reinterpret_cast<uint8_t*>(depth);
  for (int32_t y = 0; y < size.height;
       ++y, src += srcStep, z += depthStep, intensity += intensityStep) {
    uint16_t* zr = reinterpret_cast<uint16_t*>(z);
    int32_t x = 0;
    for (; x + 1 < size.width; x += 2) {
      const uint8_t* p = src + 3 * x;
      // The low byte comes first: bytes 0x34 0x12 0x80 give depth 0x1234 and intensity 0x80.
      zr[x] = static_cast<uint16_t>(p[0] | (p[1] << 8));
      intensity[x] = p[2];
      zr[x + 1] = static_cast<uint16_t>(p[3] | (p[4] << 8));
      intensity[x + 1] = p[5];
    }
    // True only for an odd width, when one pixel is left after the pairs.
    if (x < size.width) {
      const uint8_t* p = src + 3 * x;
      zr[x] = static_cast<uint16_t>(p[0] | (p[1] << 8));
      intensity[x] = p[2];
    }
  }
  return vexaStsNoError;
}

VexaStatus vexaiAbsDiff_8u_C1R_generic(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                                       int32_t src2Step, uint8_t* dst, int32_t dstStep,
                                       VexaiSize size) {
  return AbsDiff(src1, src1Step, src2, src2Step, dst, dstStep, size);
}
VexaStatus vexaiAbsDiff_16u_C1R_generic(const uint16_t* src1, int32_t src1Step,
                                        const uint16_t* src2, int32_t src2Step, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size) {
  return AbsDiff(src1, src1Step, src2, src2Step, dst, dstStep, size);
}

}  // namespace vexa::zanto15
