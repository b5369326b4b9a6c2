/*
 * Computes the expected result of each primitive one pixel at a time, so tests can compare both
 * bytes and statuses. Each function checks its arguments first, in a fixed order that decides
 * which status wins when several are wrong, and writes nothing on error. Rows are reached through
 * byte steps, and the colour conversions share one chroma lookup and a division that rounds down.
 * YUY2ToBGRx also takes a level, because its arithmetic differs between levels and must be matched
 * exactly. No state is kept between calls.
 */
#include "tests/primitives/zantodll/reference.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace zantodll_ref {
namespace {

namespace v = vexa::zantodll;

int Clamp(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }
// floor(a / b) for b > 0.
int Floor(long long a, long long b) {
  // C++ division truncates toward zero, so negative values need the second branch. With a = -1 and
  // b = 16 it gives -(16 / 16) = -1, where plain division would give 0.
  return static_cast<int>(a >= 0 ? a / b : -((-a + b - 1) / b));
}
// The high half of a signed 16 x 16-bit product.
int H(int c, int x) { return Floor(static_cast<long long>(c) * x, 65536); }

// The row number is widened before the multiplication, so a large offset does not overflow 32
// bits. A negative step walks upwards from base.
const uint8_t* At(const void* base, int32_t step, int32_t y) {
  return static_cast<const uint8_t*>(base) + ptrdiff_t{y} * step;
}
uint8_t* At(void* base, int32_t step, int32_t y) {
  return static_cast<uint8_t*>(base) + ptrdiff_t{y} * step;
}

// Y, U, V of pixel x of a YUY2 row of width w.
void Yuv(const uint8_t* row, int x, int w, int* y, int* u, int* v) {
  *y = row[2 * x];
  // The last pixel of an odd width has no second half of its pair, so V comes from the pair
  // before. For w = 3 and x = 2, U is byte 5 and V is byte 3. With a single pixel there is no
  // earlier pair, and U serves for both.
  if (x % 2 == 0 && x == w - 1) {
    *u = row[2 * x + 1];
    *v = w == 1 ? *u : row[2 * x - 1];
  } else {
    *u = row[4 * (x / 2) + 1];
    *v = row[4 * (x / 2) + 3];
  }
}

}  // namespace

VexaStatus SplitZI(const uint8_t* src, int32_t srcStep, uint16_t* dst16, int32_t dst16Step,
                   uint8_t* dst8, int32_t dst8Step, VexaiSize size) {
  if (src == nullptr || dst16 == nullptr || dst8 == nullptr) return v::vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const uint8_t* p = At(src, srcStep, y) + 3 * x;
      // The low byte comes first: 0x34, 0x12 gives 0x1234.
      const uint16_t z = static_cast<uint16_t>(p[0] + 256 * p[1]);
      // Copied bytewise because the destination step is in bytes and need not keep the 16-bit
      // values aligned.
      std::memcpy(At(dst16, dst16Step, y) + 2 * x, &z, 2);
      At(dst8, dst8Step, y)[x] = p[2];
    }
  return v::vexaStsNoError;
}

VexaStatus Mirror(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                  int32_t axis, int psize) {
  if (src == nullptr || dst == nullptr) return v::vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  if (axis < 0 || axis > 2) return v::vexaStsBadMirrorAxis;
  // An axis needs at least two lines to exchange, and this is tested only once the axis is known
  // to be valid. A 4 x 1 image therefore fails about axes 0 and 2 but passes about axis 1.
  if ((axis == 0 || axis == 2) && size.height < 2) return v::vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width < 2) return v::vexaStsBadSize;
  const int32_t w = size.width, h = size.height;
  const size_t row = static_cast<size_t>(w) * psize;
  std::vector<uint8_t> copy(row * h);  // read everything first, so in place maps the same way
  for (int32_t y = 0; y < h; ++y) std::memcpy(copy.data() + y * row, At(src, srcStep, y), row);
  // Works from destination to source. For a 3 x 2 image about axis 2, destination (0, 0) takes
  // source (2, 1).
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t sx = axis == 0 ? x : w - 1 - x;
      const int32_t sy = axis == 1 ? y : h - 1 - y;
      std::memcpy(At(dst, dstStep, y) + x * psize, copy.data() + sy * row + sx * psize, psize);
    }
  return v::vexaStsNoError;
}

VexaStatus SwapChannels(uint8_t* img, int32_t step, VexaiSize size, const int32_t* order) {
  if (img == nullptr || order == nullptr) return v::vexaStsNullPointer;
  // The step is checked before the size, so a zero step on an empty region reports the step.
  if (step <= 0) return v::vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  for (int i = 0; i < 4; ++i)
    if (order[i] < 0 || order[i] > 3) return v::vexaStsChannelOrderErr;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      uint8_t* p = At(img, step, y) + 4 * x;
      uint8_t before[4];
      // The pixel is saved because the loop overwrites it. With order {2, 1, 0, 3}, 1 2 3 4
      // becomes 3 2 1 4; reading in place would give 3 2 3 4.
      std::memcpy(before, p, 4);
      for (int i = 0; i < 4; ++i) p[i] = before[order[i]];
    }
  return v::vexaStsNoError;
}

VexaStatus AddC(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, int32_t dstStep,
                VexaiSize size, int32_t sf) {
  if (src == nullptr || dst == nullptr) return v::vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const long long s = At(src, srcStep, y)[x] + value;
      long long r;
      if (sf == 0) {
        r = s;
      } else if (sf > 0) {
        // s / 2^sf to the nearest integer, halves to the even neighbour.
        const long long div = sf >= 40 ? (1LL << 40) : (1LL << sf);
        // The divisor is capped at 2^40 to keep the shift in range; sums reach at most 510, so the
        // result is 0 long before that. For sf = 1, 5 is a tie with even quotient 2 and stays 2,
        // while 7 is a tie with odd quotient 3 and becomes 4.
        long long q = s / div;
        const long long rem = s - q * div;
        if (2 * rem > div || (2 * rem == div && (q & 1))) ++q;
        r = q;
      } else {
        // A negative factor multiplies, so 3 with sf = -2 gives 12. From -16 down any nonzero sum
        // saturates, which avoids an oversized shift.
        r = s == 0 ? 0 : (-sf >= 16 ? 255 : s << -sf);
      }
      At(dst, dstStep, y)[x] = static_cast<uint8_t>(r > 255 ? 255 : r);
    }
  return v::vexaStsNoError;
}

VexaStatus AbsDiff(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* d,
                   int32_t dStep, VexaiSize size) {
  if (a == nullptr || b == nullptr || d == nullptr) return v::vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  // The width is positive by now, so this also rejects zero and negative steps.
  if (aStep < size.width || bStep < size.width || dStep < size.width) return v::vexaStsBadStep;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const int diff = At(a, aStep, y)[x] - At(b, bStep, y)[x];
      At(d, dStep, y)[x] = static_cast<uint8_t>(diff < 0 ? -diff : diff);
    }
  return v::vexaStsNoError;
}

// Each product is floored on its own before the sum, so the result can differ from the exact
// formula. For y = 235 and neutral chroma of 128, ty is 4078 and every channel is 254.
Rgb Formula16(int y, int u, int v) {
  const int ty = H(9536, 128 * (y - 16));
  const int uq = 128 * (u - 128), vq = 128 * (v - 128);
  return {Clamp(Floor(ty + H(13074, vq), 16)), Clamp(Floor(ty + H(-6660, vq) + H(-3203, uq), 16)),
          Clamp(Floor(ty + H(16523, uq), 16))};
}

// The constants are the offsets of form B below multiplied out: 76284 * 16 + 104595 * 128 + 57 =
// 14608761.
Rgb Formula1616(int y, int u, int v) {
  return {Clamp(Floor(76284LL * y + 104595LL * v - 14608761, 65536)),
          Clamp(Floor(76284LL * y - 53281LL * v - 25690LL * u + 8887730, 65536)),
          Clamp(Floor(76284LL * y + 132186LL * u - 18140365, 65536))};
}

VexaStatus YUY2ToRGB(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size) {
  if (src == nullptr || dst == nullptr) return v::vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return v::vexaStsBadSize;
  const int w = size.width;
  // Rounds down to a multiple of 4, so a width of 7 has 4 pixels in the 16-bit form and 3 in the
  // other.
  const int blocks = w >= 2 ? w / 4 * 4 : 0;  // blocks of 8, then one of 4
  for (int32_t row = 0; row < size.height; ++row)
    for (int x = 0; x < w; ++x) {
      int y, u, vv;
      Yuv(At(src, srcStep, row), x, w, &y, &u, &vv);
      const Rgb c = x < blocks ? Formula16(y, u, vv) : Formula1616(y, u, vv);
      uint8_t* p = At(dst, dstStep, row) + 3 * x;
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
    }
  return v::vexaStsNoError;
}

VexaStatus YUY2ToBGRx(int level, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaiSize size, int channels, uint8_t alpha) {
  const bool six = level >= v::vexaLevelAvx2;
  if (src == nullptr || dst == nullptr) return v::vexaStsNullPointer;
  // Only levels from Avx2 up accept a single column.
  if (size.width <= 0 || size.height <= 0 || (!six && size.width == 1)) return v::vexaStsBadSize;
  const int w = size.width;
  const int vector = w & ~7;
  for (int32_t row = 0; row < size.height; ++row)
    for (int x = 0; x < w; ++x) {
      int y, u, vv;
      Yuv(At(src, srcStep, row), x, w, &y, &u, &vv);
      const int yq = 128 * (y - 16), uq = 128 * (u - 128), vq = 128 * (vv - 128);
      // False only for the last pixel of an odd width. Below Avx2 with three channels, that pixel
      // alone takes form B and all others take form F.
      const bool inPair = x < w / 2 * 2;
      int b, g, r;
      if (x < vector && !six && channels == 4) {  // form D
        const int a = H(4767, yq);
        b = Floor(a + H(8261, uq), 8);
        g = Floor(a - H(1605, uq) - H(3330, vq), 8);
        r = Floor(a + H(6537, vq), 8);
      } else if (x < vector && six) {  // form E
        // The added 8 rounds the division by 16 to nearest. For y = 235 and neutral chroma this
        // gives 4086 / 16, so 255.
        const int e = H(9535, yq) + 8;
        b = Floor(e + H(16523, uq), 16);
        g = Floor(e - (H(3211, uq) + H(6660, vq)), 16);
        r = Floor(e + H(13074, vq), 16);
      } else if (!six && channels == 3 && inPair) {  // form F
        const int e = H(9535, yq) + 8;
        b = Floor(e + H(16523, uq), 16);
        // The negative coefficients matter because flooring is not symmetric. For vq = 128,
        // H(-6660, vq) is -14 while -H(6660, vq) is -13, so green here can differ from form E.
        g = Floor(H(9535, yq) + H(-6660, vq) + H(-3211, uq) + 8, 16);
        r = Floor(e + H(13074, vq), 16);
      } else if (six) {  // form C
        const long long t = 76282LL * (y - 16);
        b = Floor(t + 132184LL * (u - 128) + 32768, 65536);
        g = Floor(t - 25689LL * (u - 128) - 53279LL * (vv - 128) + 32768, 65536);
        r = Floor(t + 104593LL * (vv - 128) + 32768, 65536);
      } else {  // form B
        // The small negative offsets push black below zero: y = 16 with neutral chroma gives -1 in
        // each channel, and Clamp brings it back to 0.
        const long long t = 76284LL * (y - 16);
        b = Floor(t + 132186LL * (u - 128) - 13, 65536);
        g = Floor(t - 25690LL * (u - 128) - 53281LL * (vv - 128) - 14, 65536);
        r = Floor(t + 104595LL * (vv - 128) - 57, 65536);
      }
      uint8_t* p = At(dst, dstStep, row) + channels * x;
      p[0] = static_cast<uint8_t>(Clamp(b));
      p[1] = static_cast<uint8_t>(Clamp(g));
      p[2] = static_cast<uint8_t>(Clamp(r));
      if (channels == 4) p[3] = alpha;
    }
  return v::vexaStsNoError;
}

}  // namespace zantodll_ref
