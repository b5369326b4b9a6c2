/*
 * Computes expected results one pixel or element at a time in plain integer arithmetic. The
 * functions that return a status test pointers first and sizes next, and touch memory after their
 * checks have passed; steps count bytes, and Row turns them into row addresses. Colour conversion
 * chooses a fixed-point form per pixel from the level, the channel count and the position in the
 * row. Scaled addition sends both element widths through one template and one rounding rule. The
 * row kernels at the end check nothing, so their callers must pass valid pointers and lengths. No
 * state is kept between calls.
 */
#include "tests/primitives/reference.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace vexa::zanto15::ref {
namespace {

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// floor(a / b) for b > 0.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The step is in bytes whatever the element type, so typed pointers come in as void. Widening y
// first keeps y * step out of 32-bit arithmetic, where a large image would overflow.
uint8_t* Row(void* base, int32_t step, int32_t y) {
  return static_cast<uint8_t*>(base) + ptrdiff_t{y} * step;
}
const uint8_t* Row(const void* base, int32_t step, int32_t y) {
  return static_cast<const uint8_t*>(base) + ptrdiff_t{y} * step;
}

}  // namespace

// The 16 and 128 offsets are folded into one constant per channel, a few units away from the exact
// products: 16 * 76284 + 128 * 104595 is 14608704, not 14608761. Nothing is added for rounding, so
// y = 235 with u = v = 128 gives 16706139 / 65536, floored to 254.
Rgb Q16Truncating(int y, int u, int v) {
  return {Clamp(FloorDiv(76284 * y + 104595 * v - 14608761, 65536)),
          Clamp(FloorDiv(76284 * y - 25690 * u - 53281 * v + 8887730, 65536)),
          Clamp(FloorDiv(76284 * y + 132186 * u - 18140365, 65536))};
}

// Adding 32768, half the divisor, rounds to nearest: y = 235 with neutral chroma gives 255 here.
Rgb Q16Rounding(int y, int u, int v) {
  int t = 76284 * (y - 16);
  return {Clamp(FloorDiv(t + 104595 * (v - 128) + 32768, 65536)),
          Clamp(FloorDiv(t - 25690 * (u - 128) - 53281 * (v - 128) + 32768, 65536)),
          Clamp(FloorDiv(t + 132186 * (u - 128) + 32768, 65536))};
}

// Each product is floored by 512 before the sum is floored by 16, so low bits are lost per term
// and merging the divisions would change results. The green factors are negative inside FloorDiv:
// for v = 129, -6660 / 512 floors to -14, not -13.
Rgb Q13Vector(int y, int u, int v) {
  int ty = FloorDiv(9536 * (y - 16), 512);
  return {
      Clamp(FloorDiv(ty + FloorDiv(13074 * (v - 128), 512), 16)),
      Clamp(FloorDiv(ty + FloorDiv(-6660 * (v - 128), 512) + FloorDiv(-3203 * (u - 128), 512), 16)),
      Clamp(FloorDiv(ty + FloorDiv(16523 * (u - 128), 512), 16))};
}

// Here the offsets come off after the first division: 1783 is 149 for luma 16 plus 1634.25 for
// chroma 128, cut to an integer. Green floors positive products and then subtracts them, unlike
// Q13Vector. Grey y = 235, u = v = 128 gives 254, 255, 254.
Rgb Q12Vector(int y, int u, int v) {
  int sy = FloorDiv(4768 * y, 512);
  return {Clamp(FloorDiv(sy + FloorDiv(6537 * v, 512) - 1783, 8)),
          Clamp(FloorDiv(sy - (FloorDiv(1606 * u, 512) + FloorDiv(3330 * v, 512) - 1085), 8)),
          Clamp(FloorDiv(sy + FloorDiv(8262 * u, 512) - 2214, 8))};
}

VexaStatus YUY2Convert(int level, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                       int32_t dstStep, VexaiSize size, int channels, bool bgr, uint32_t alpha) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || (bgr && size.width < 2)) return vexaStsBadSize;
  const int w = size.width;
  // Pixels below `vectorEnd` take the vector form of the level, the others the scalar form.
  int vectorEnd = 0;
  if (w >= 2) {
    // Whole groups count as vector pixels: width 10 with 3 channels gives 8, so pixels 8 and 9
    // take the scalar form.
    if (channels == 3 && level >= vexaLevelSse2) vectorEnd = w / 4 * 4;
    if (channels == 4 && level >= vexaLevelSsse3) vectorEnd = w / 8 * 8;
  }
  for (int32_t row = 0; row < size.height; ++row) {
    const uint8_t* s = Row(src, srcStep, row);
    uint8_t* d = Row(dst, dstStep, row);
    for (int x = 0; x < w; ++x) {
      int y = s[2 * x];
      int u, v;
      // An odd width ends in half a pair, Y and U without V. V is then borrowed from the pair
      // before: at width 3, u is byte 5 and v is byte 3. Width 1 has no earlier pair and uses U
      // for both, so no read passes the 2 * w bytes of the row.
      if (x % 2 == 0 && x == w - 1) {
        u = s[2 * x + 1];
        v = w == 1 ? u : s[2 * x - 1];
      } else {
        int pair = x / 2;
        u = s[4 * pair + 1];
        v = s[4 * pair + 3];
      }
      Rgb c = x < vectorEnd ? (channels == 3 ? Q13Vector(y, u, v) : Q12Vector(y, u, v))
                            : (channels == 3 ? Q16Truncating(y, u, v) : Q16Rounding(y, u, v));
      uint8_t* p = d + channels * x;
      p[0] = static_cast<uint8_t>(bgr ? c.b : c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(bgr ? c.r : c.b);
      if (channels == 4) p[3] = static_cast<uint8_t>(alpha);
    }
  }
  return vexaStsNoError;
}

VexaStatus SplitZI(const uint8_t* src, int32_t srcStep, uint16_t* depth, int32_t depthStep,
                   uint8_t* intensity, int32_t intensityStep, VexaiSize size) {
  if (src == nullptr || depth == nullptr || intensity == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = Row(src, srcStep, y);
    uint8_t* z = Row(depth, depthStep, y);
    uint8_t* in = Row(intensity, intensityStep, y);
    for (int32_t x = 0; x < size.width; ++x) {
      // The low byte comes first: 0x34, 0x12, 0x80 gives depth 0x1234 and intensity 0x80.
      uint16_t value = static_cast<uint16_t>(s[3 * x] + 256 * s[3 * x + 1]);
      std::memcpy(z + 2 * x, &value, 2);
      in[x] = s[3 * x + 2];
    }
  }
  return vexaStsNoError;
}

VexaStatus Mirror(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                  int32_t axis, int psize) {
  const bool inPlace = src == dst && srcStep == dstStep;
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // The axis is judged before the single-row and single-column refusals, so an unknown axis on a 1
  // x 1 image reports the axis.
  if (axis < 0 || axis > 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height == 1) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width == 1) return vexaStsBadSize;
  const int32_t w = size.width;
  const int32_t h = size.height;
  const size_t rowBytes = static_cast<size_t>(w) * psize;
  // Read the whole source first, so in-place use gives the same mapping.
  std::vector<uint8_t> copy(rowBytes * h);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(copy.data() + y * rowBytes, Row(src, srcStep, y), rowBytes);
  (void)inPlace;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Axis 0 reverses rows, 1 columns, 2 both: on a 4 x 3 image, axis 2 sends pixel (1, 0) to
      // (2, 2).
      int32_t dx = axis == 0 ? x : w - 1 - x;
      int32_t dy = axis == 1 ? y : h - 1 - y;
      std::memcpy(Row(dst, dstStep, dy) + dx * psize, copy.data() + y * rowBytes + x * psize,
                  psize);
    }
  return vexaStsNoError;
}

namespace {

// Scales the sum x by 2^-s. The positive branch needs no clamp for its callers, since the largest
// sums, 510 and 131070, halve to exactly 255 and 65535.
uint32_t AddCRule(uint32_t x, int32_t s, uint32_t max) {
  if (s == 0) return x < max ? x : max;
  if (s > 0) {
    if (s >= 31) return 0;
    // x / 2^s rounded to nearest, ties to even.
    uint64_t q = x >> s;
    // With s = 1, x = 5 is a tie on even q = 2 and stays 2, while x = 7 ties on q = 3 and becomes
    // 4.
    uint64_t rem = x - (q << s);
    uint64_t half = uint64_t{1} << (s - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
    return static_cast<uint32_t>(q);
  }
  // Zero goes first because it stays zero at any scale, while the next line saturates. That line
  // also keeps the shift count below 32.
  if (x == 0) return 0;
  if (s <= -32) return max;
  uint64_t up = uint64_t{x} << -s;
  return up < max ? static_cast<uint32_t>(up) : max;
}

// Relies on the caller for pointer and size checks. The sum is formed in 32 bits so it cannot wrap
// in T, and memcpy allows unaligned elements.
template <typename T>
VexaStatus AddC(const T* src, int32_t srcStep, T value, T* dst, int32_t dstStep, VexaiSize size,
                int32_t s, uint32_t max) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* sr = Row(src, srcStep, y);
    uint8_t* dr = Row(dst, dstStep, y);
    for (int32_t x = 0; x < size.width; ++x) {
      T a;
      std::memcpy(&a, sr + x * sizeof(T), sizeof(T));
      T r = static_cast<T>(AddCRule(uint32_t{a} + value, s, max));
      std::memcpy(dr + x * sizeof(T), &r, sizeof(T));
    }
  }
  return vexaStsNoError;
}

}  // namespace

VexaStatus AddC8u(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, int32_t dstStep,
                  VexaiSize size, int32_t scaleFactor) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  return AddC(src, srcStep, value, dst, dstStep, size, scaleFactor, 255);
}

VexaStatus AddC16u(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                   int32_t dstStep, VexaiSize size, int32_t scaleFactor) {
  // Only the null source is tested before the fills of the constant results.
  if (src == nullptr) return vexaStsNullPointer;
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  return AddC(src, srcStep, value, dst, dstStep, size, scaleFactor, 65535);
}

VexaStatus AbsDiff(const void* src1, int32_t src1Step, const void* src2, int32_t src2Step,
                   void* dst, int32_t dstStep, VexaiSize size, int psize) {
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // The 64-bit row length cannot overflow, and comparing against it also refuses negative steps.
  int64_t row = int64_t{size.width} * psize;
  if (src1Step < row || src2Step < row || dstStep < row) return vexaStsBadStep;
  if (psize == 2 && (src1Step % 2 != 0 || src2Step % 2 != 0 || dstStep % 2 != 0))
    return vexaStsOddStep;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      // Both start at zero because memcpy fills just psize bytes of them.
      uint32_t a = 0, b = 0;
      std::memcpy(&a, Row(src1, src1Step, y) + x * psize, psize);
      std::memcpy(&b, Row(src2, src2Step, y) + x * psize, psize);
      uint32_t r = a > b ? a - b : b - a;
      std::memcpy(Row(dst, dstStep, y) + x * psize, &r, psize);
    }
  return vexaStsNoError;
}

VexaStatus Copy(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                int psize) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // memmove lets a row overlap its own destination.
  for (int32_t y = 0; y < size.height; ++y)
    std::memmove(Row(dst, dstStep, y), Row(src, srcStep, y),
                 static_cast<size_t>(size.width) * psize);
  return vexaStsNoError;
}

VexaStatus Set(uint32_t value, void* dst, int32_t dstStep, VexaiSize size, int psize) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x)
      std::memcpy(Row(dst, dstStep, y) + x * psize, &value, psize);
  return vexaStsNoError;
}

void FillRow(const uint8_t* pattern, int elem, uint8_t* dst, int32_t len) {
  // A partial element at the end stays untouched: elem 3 and len 10 write 9 bytes.
  for (int32_t i = 0; i + elem <= len; i += elem) std::memcpy(dst + i, pattern, elem);
}

void MaskedRow(const uint8_t* src, bool fill, int elem, uint8_t* dst, int32_t n,
               const uint8_t* mask) {
  // A fill rereads the same elem bytes at src; a copy advances with i.
  for (int32_t i = 0; i < n; ++i)
    if (mask[i]) std::memcpy(dst + i * elem, fill ? src : src + i * elem, elem);
}

void CopyKeeping(const uint8_t* src, uint8_t* dst, int32_t bytes, int pixel, int keep) {
  for (int32_t i = 0; i + pixel <= bytes; i += pixel)
    for (int b = 0; b < keep; ++b) dst[i + b] = src[i + b];
}

void ChannelC1C4(const uint8_t* src, uint8_t* dst, int32_t pixels) {
  // The caller points dst at the wanted channel of the first pixel; the other three bytes of each
  // pixel are left alone.
  for (int32_t i = 0; i < pixels; ++i) dst[4 * i] = src[i];
}

void ChannelC4C1(const uint8_t* src, uint8_t* dst, int32_t pixels) {
  for (int32_t i = 0; i < pixels; ++i) dst[i] = src[4 * i];
}

}  // namespace vexa::zanto15::ref
