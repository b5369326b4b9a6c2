// Scalar models of the colour conversions (see reference_color.h).
#include "tests/primitives/provider/reference_color.h"

#include <cmath>
#include <cstddef>

namespace provider_ref {

using namespace vexa::provider;

namespace {

int Sat(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// The high half of a signed 16 x 16-bit product: floor(c x / 65536).
int H(int c, int x) { return static_cast<int>(std::floor(static_cast<double>(c) * x / 65536.0)); }
// floor(n / d) for d > 0.
int FloorDiv(int n, int d) { return static_cast<int>(std::floor(static_cast<double>(n) / d)); }

const uint8_t* Row(const uint8_t* base, int32_t step, int32_t y) {
  // Widening y before the multiply keeps the byte offset from overflowing 32 bits on large images,
  // and a negative step walks upwards.
  return base + static_cast<ptrdiff_t>(y) * step;
}
uint8_t* Row(uint8_t* base, int32_t step, int32_t y) {
  return base + static_cast<ptrdiff_t>(y) * step;
}

}  // namespace

// Returns unclamped channels, so callers must saturate. A, B and C are 16-bit fixed point and
// differ in coefficients and rounding. For y 235 with u = v = 128, A gives (16706196 + 32768) /
// 65536, floored to 255, while B, with almost no rounding term, gives 254.
Bgr Yuy2Form(char form, int y, int u, int v) {
  if (form == 'A' || form == 'B' || form == 'C') {
    int cy = 76284, bu = 132186, gu = 25690, gv = 53281, rv = 104595;
    int kb = 32768, kg = 32768, kr = 32768;
    if (form == 'B') kb = -13, kg = -14, kr = -57;
    if (form == 'C') cy = 76282, bu = 132184, gu = 25689, gv = 53279, rv = 104593;
    const int t = cy * (y - 16);
    return {FloorDiv(t + bu * (u - 128) + kb, 65536),
            FloorDiv(t - gu * (u - 128) - gv * (v - 128) + kg, 65536),
            FloorDiv(t + rv * (v - 128) + kr, 65536)};
  }
  // The factor 128 puts the inputs high in a signed 16-bit lane (y - 16 reaches at most 30592), so
  // the high half of each product keeps fraction bits.
  const int yq = 128 * (y - 16), uq = 128 * (u - 128), vq = 128 * (v - 128);
  // Three fraction bits are left and dropped without rounding: y 235 gives H 2039, and 2039 / 8
  // floors to 254.
  if (form == 'D') {
    const int a = H(4767, yq);
    return {FloorDiv(a + H(8261, uq), 8), FloorDiv(a - H(1605, uq) - H(3330, vq), 8),
            FloorDiv(a + H(6537, vq), 8)};
  }
  // Here four fraction bits are left, and 8 is half a unit: y 235 gives 4078 + 8, and 4086 / 16
  // floors to 255.
  const int b = H(9535, yq) + 8;
  // The two greens differ because flooring a negated product rounds the other way. With u = v =
  // 129, E takes away 6 + 13 = 19, while F adds -14 and -7, so 21 goes before the division by 16.
  const int g = form == 'E' ? FloorDiv(b - (H(3211, uq) + H(6660, vq)), 16)
                            : FloorDiv(H(9535, yq) + H(-6660, vq) + H(-3211, uq) + 8, 16);
  return {FloorDiv(b + H(16523, uq), 16), g, FloorDiv(b + H(13074, vq), 16)};
}

VexaStatus Yuy2ToBgr(int level, int channels, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                     int32_t dstStep, VexaiSize size, uint8_t alpha) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  const int w = size.width;
  if (w <= 0 || size.height <= 0 || (level <= 5 && w == 1)) return vexaStsBadSize;
  const int blocks = w & ~7;  // 16-pixel blocks and one of 8
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = Row(src, srcStep, y);
    uint8_t* d = Row(dst, dstStep, y);
    for (int k = 0; k < w; ++k) {
      // An odd row ends after the last pixel's luma and one chroma byte, so that byte serves as U
      // and V comes from the pair before. With w 3, U is s[5] and V is s[3]; with w 1 there is no
      // earlier pair and s[1] serves as both.
      const bool oddLast = (w & 1) && k == w - 1;
      const int u = oddLast ? s[2 * w - 1] : s[4 * (k / 2) + 1];
      const int v = oddLast ? (w == 1 ? s[1] : s[2 * w - 3]) : s[4 * (k / 2) + 3];
      char form = 'A';
      // The arithmetic depends on level, channel count and position. For w 19, level 6 and up uses
      // E for pixels 0 to 15 and C for the rest; levels 1 to 5 use D then B with four channels, or
      // F with B for pixel 18 alone with three.
      if (level >= 6)
        form = k < blocks ? 'E' : 'C';
      else if (level >= 1 && channels == 4)
        form = k < blocks ? 'D' : 'B';
      else if (level >= 1)
        form = oddLast ? 'B' : 'F';
      const Bgr c = Yuy2Form(form, s[2 * k], u, v);
      uint8_t* p = d + channels * k;
      p[0] = static_cast<uint8_t>(Sat(c.b));
      p[1] = static_cast<uint8_t>(Sat(c.g));
      p[2] = static_cast<uint8_t>(Sat(c.r));
      if (channels == 4) p[3] = alpha;
    }
  }
  return vexaStsNoError;
}

// 0x108000 is 16.5 in 16-bit fixed point: the luma offset 16 plus half a unit. White gives
// 15436824 >> 16 = 235.
int GenericY(int b, int g, int r) { return (6423 * b + 33030 * g + 16843 * r + 0x108000) >> 16; }
// Takes the sums of two pixels, hence the divisor 1 << 17. The rounding term is an eighth of a
// unit, not a half. The coefficients cancel for grey, giving exactly 128, and the extremes stay
// within 16 to 240, so the caller's cast needs no clamp.
int GenericU(int sb, int sg, int sr) {
  return 128 + FloorDiv(28770 * sb - 19071 * sg - 9699 * sr + (1 << 14), 1 << 17);
}
int GenericV(int sb, int sg, int sr) {
  return 128 + FloorDiv(28770 * sr - 24117 * sg - 4653 * sb + (1 << 14), 1 << 17);
}
// Each product loses its low 8 bits before the sum, so results can differ from GenericY. 2112 is
// 16 * 128 + 64, the offset plus half a unit.
int VectorY(int b, int g, int r) {
  return (8422 * r / 256 + 16515 * g / 256 + 3212 * b / 256 + 2112) / 128;
}
// The narrow form truncates each term towards zero and adds an eighth of a unit (8200 = 128 * 64 +
// 8); the wide form floors signed terms and adds a half. For sb 3 with sg = sr = 0, narrow gives
// 8242 / 64 = 128 and wide gives 16532 / 128 = 129.
int VectorU(bool wide, int sb, int sg, int sr) {
  if (!wide) return (28770 * sb / 2048 - 9699 * sr / 2048 - 19071 * sg / 2048 + 8200) / 64;
  return FloorDiv(
      FloorDiv(28770 * sb, 1024) + FloorDiv(-19071 * sg, 1024) + FloorDiv(-9699 * sr, 1024) + 16448,
      128);
}
int VectorV(bool wide, int sb, int sg, int sr) {
  if (!wide) return (28770 * sr / 2048 - 24117 * sg / 2048 - 4653 * sb / 2048 + 8200) / 64;
  return FloorDiv(
      FloorDiv(28770 * sr, 1024) + FloorDiv(-24117 * sg, 1024) + FloorDiv(-4653 * sb, 1024) + 16448,
      128);
}

VexaStatus BgrToYuy2(int level, int px, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                     int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  const int w = size.width;
  if (w < 2 || size.height < 1) return vexaStsBadSize;
  const bool wide = level >= 6;
  // Pixels in the vector arithmetic: none, the 32-pixel part and an 8-block, or every pair.
  const int vectorEnd = level == 0 ? 0 : (wide ? (w & ~1) : (w & ~31) + (w & 8));
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = Row(src, srcStep, y);
    uint8_t* d = Row(dst, dstStep, y);
    int x = 0;
    for (; x + 2 <= w; x += 2) {
      const uint8_t* p = s + px * x;
      const uint8_t* q = p + px;
      const int sb = p[0] + q[0], sg = p[1] + q[1], sr = p[2] + q[2];
      uint8_t* o = d + 2 * x;
      // vectorEnd is even, so no pair is split between the two arithmetics. At levels 1 to 5 a
      // leftover run of 16 stays scalar: width 56 gives 32 + 8 = 40, and pixels 40 to 55 take the
      // generic formulas.
      if (x < vectorEnd) {
        o[0] = static_cast<uint8_t>(VectorY(p[0], p[1], p[2]));
        o[1] = static_cast<uint8_t>(VectorU(wide, sb, sg, sr));
        o[2] = static_cast<uint8_t>(VectorY(q[0], q[1], q[2]));
        o[3] = static_cast<uint8_t>(VectorV(wide, sb, sg, sr));
      } else {
        o[0] = static_cast<uint8_t>(GenericY(p[0], p[1], p[2]));
        o[1] = static_cast<uint8_t>(GenericU(sb, sg, sr));
        o[2] = static_cast<uint8_t>(GenericY(q[0], q[1], q[2]));
        o[3] = static_cast<uint8_t>(GenericV(sb, sg, sr));
      }
    }
    // The last pixel of an odd width has no partner: its chroma uses single values, so the divisor
    // halves to 1 << 16. Only Y and U are written, since a V byte would lie past the row.
    if (x < w) {
      const uint8_t* p = s + px * x;
      const int round = (wide && px == 4) ? (1 << 15) : (1 << 13);
      d[2 * x] = static_cast<uint8_t>(GenericY(p[0], p[1], p[2]));
      d[2 * x + 1] = static_cast<uint8_t>(
          128 + FloorDiv(28770 * p[0] - 19071 * p[1] - 9699 * p[2] + round, 1 << 16));
    }
  }
  return vexaStsNoError;
}

VexaStatus Yuy2ToNv12(const uint8_t* src, int32_t srcStep, uint8_t* dstY, int32_t dstYStep,
                      uint8_t* dstUV, int32_t dstUVStep, VexaiSize size) {
  if (src == nullptr || dstY == nullptr || dstUV == nullptr) return vexaStsNullPointer;
  if (size.width < 2 || size.height < 2) return vexaStsBadSize;
  // Only whole 2 x 2 blocks are converted, so an odd last row or column is left unwritten. Chroma
  // comes from the upper row of each block; the lower row's is ignored.
  for (int i = 0; 2 * i + 1 < size.height; ++i)
    for (int j = 0; 2 * j + 1 < size.width; ++j) {
      for (int r = 0; r < 2; ++r) {
        const uint8_t* s = Row(src, srcStep, 2 * i + r);
        uint8_t* y = Row(dstY, dstYStep, 2 * i + r);
        y[2 * j] = s[4 * j];
        y[2 * j + 1] = s[4 * j + 2];
      }
      const uint8_t* s = Row(src, srcStep, 2 * i);
      uint8_t* uv = Row(dstUV, dstUVStep, i);
      uv[2 * j] = s[4 * j + 1];
      uv[2 * j + 1] = s[4 * j + 3];
    }
  return vexaStsNoError;
}

VexaStatus Yuy2ToGray(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y)
    for (int k = 0; k < size.width; ++k) Row(dst, dstStep, y)[k] = Row(src, srcStep, y)[2 * k];
  return vexaStsNoError;
}

namespace {

// Truncation toward zero as the processor does it: the integer indefinite 0x80000000 for NaN and
// for values outside the 32-bit range.
int32_t TruncIndefinite(double x) {
  // NaN fails both comparisons. The lower bound is one below INT32_MIN because values such as
  // -2147483648.5 still truncate into range.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

}  // namespace

void GrayWeights(int level, int px, const float* weights, int32_t out[3]) {
  if (weights == nullptr) {
    out[0] = 9798, out[1] = 19235, out[2] = 3736;
  } else {
    for (int i = 0; i < 3; ++i) {
      // The fused form rounds once to float, the other path works in double. A scaled weight just
      // under 0.5 can therefore become 1 here and 0 there.
      if (level >= 6 && px == 3) {
        const volatile float product = std::fmaf(weights[i], 32768.0f, 0.5f);
        out[i] = TruncIndefinite(product);
      } else {
        const volatile double sum = static_cast<double>(weights[i]) * 32768.0 + 0.5;
        out[i] = TruncIndefinite(sum);
      }
    }
  }
  // A negative weight turns into a large positive one, -1 into 65535, and the scalar tail at these
  // levels uses it as well.
  if (level >= 1 && level <= 5)
    for (int i = 0; i < 3; ++i) out[i] &= 0xFFFF;
}

// Sums wrap instead of saturating: with weights of 32768 a white pixel gives 765 & 0xFF = 253.
int GrayGeneric(const uint8_t* p, const int32_t w[3]) {
  const uint32_t s = p[0] * static_cast<uint32_t>(w[0]) + p[1] * static_cast<uint32_t>(w[1]) +
                     p[2] * static_cast<uint32_t>(w[2]) + 16384u;
  return static_cast<int>((s >> 15) & 0xFF);
}

// Saturates the sum where GrayGeneric wraps. The same white pixel and weights reach 97984, clamped
// to 65535, which gives 255 from level 6 and 0 at levels 1 to 5.
int GrayVector(int level, const uint8_t* p, const int32_t w[3]) {
  uint32_t s = 64;
  for (int i = 0; i < 3; ++i) s += (p[i] * 256u * (static_cast<uint32_t>(w[i]) & 0xFFFF)) >> 16;
  if (s > 65535) s = 65535;
  if (level <= 5 && s >= 32768) return 0;  // an arithmetic shift of a "negative" lane
  return Sat(static_cast<int>(s >> 7));
}

VexaStatus ColorToGray(int level, int px, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                       int32_t dstStep, VexaiSize size, const float* weights) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  const int width = size.width;
  if (width <= 0 || size.height <= 0) return vexaStsBadSize;
  int32_t w[3];
  GrayWeights(level, px, weights, w);
  // For width 55 the vector part ends at 48 from level 6; at levels 1 to 5 it ends at 52 with px 3
  // and at 48 with px 4. Level 0 has none.
  int vectorEnd = 0;
  if (level >= 6)
    vectorEnd = (width & ~31) + (width & 16);
  else if (level >= 1)
    vectorEnd = (width & ~7) + (px == 3 ? (width & 4) : 0);
  for (int32_t y = 0; y < size.height; ++y)
    for (int k = 0; k < width; ++k) {
      const uint8_t* p = Row(src, srcStep, y) + px * k;
      Row(dst, dstStep, y)[k] =
          static_cast<uint8_t>(k < vectorEnd ? GrayVector(level, p, w) : GrayGeneric(p, w));
    }
  return vexaStsNoError;
}

}  // namespace provider_ref
