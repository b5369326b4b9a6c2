// YUY2 to B,G,R and B,G,R,A of one level group, in the fixed-point forms of the primitives sources
// this copy shares with the frame provider's: levels 0 to 5 convert blocks of 8 pixels in the
// vector forms (D for B,G,R,A; F for B,G,R, which also takes the pairs after the blocks) and the
// rest in the scalar form B; level 6 uses the vector form E for both and the scalar form C, and
// accepts a width of 1. Each high multiply h(c, x) is exact, so every level of a group gives the
// same bytes.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#include "primitives/zanto15/yuy2_lanes.h"

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
constexpr bool kLevel6 = true;
#else
constexpr bool kLevel6 = false;
#endif

// floor(c x / 65536), the high half of the signed 16 x 16-bit product.
int H(int c, int x) { return (c * x) >> 16; }

struct Bgr {
  int b, g, r;
};

// Scalar forms: B (levels 1 to 5) and C (level 6).
Bgr Scalar(int y, int u, int v) {
  if constexpr (kLevel6) {
    const int t = 76282 * (y - 16);
    return {(t + 132184 * (u - 128) + 32768) >> 16,
            (t - 25689 * (u - 128) - 53279 * (v - 128) + 32768) >> 16,
            (t + 104593 * (v - 128) + 32768) >> 16};
  } else {
    const int t = 76284 * (y - 16);
    return {(t + 132186 * (u - 128) - 13) >> 16,
            (t - 25690 * (u - 128) - 53281 * (v - 128) - 14) >> 16,
            (t + 104595 * (v - 128) - 57) >> 16};
  }
}

// Form F on one pixel: the B,G,R vector form of levels 1 to 5 for pairs after the blocks.
Bgr FormF(int y, int u, int v) {
  const int yq = 128 * (y - 16), uq = 128 * (u - 128), vq = 128 * (v - 128);
  const int b8 = H(9535, yq) + 8;
  return {(b8 + H(16523, uq)) >> 4, (H(9535, yq) + H(-6660, vq) + H(-3211, uq) + 8) >> 4,
          (b8 + H(13074, vq)) >> 4};
}

void Put(uint8_t* d, Bgr c, int channels, uint8_t alpha) {
  d[0] = kClamp(c.b);
  d[1] = kClamp(c.g);
  d[2] = kClamp(c.r);
  if (channels == 4) d[3] = alpha;
}

// The vector form of the level on eight pixels, as 16-bit B, G, R lanes.
void Vector(__m128i x, int channels, __m128i* b, __m128i* g, __m128i* r) {
  __m128i y, c;
  Split(x, &y, &c);
  const __m128i u = FromEven(And(c, Splat(x, Pair(-1, 0))));
  const __m128i v = FromOdd(And(c, Splat(x, Pair(0, -1))));
  auto k = [&](int value) { return _mm_set1_epi16(static_cast<int16_t>(value)); };
  if (!kLevel6 && channels == 4) {  // form D
    const __m128i a = MulHi(y, k(4767));
    *b = Sra<3>(Add(a, MulHi(u, k(8261))));
    *g = Sra<3>(Sub(Sub(a, MulHi(u, k(1605))), MulHi(v, k(3330))));
    *r = Sra<3>(Add(a, MulHi(v, k(6537))));
    return;
  }
  const __m128i y9 = MulHi(y, k(9535));
  const __m128i b8 = Add(y9, k(8));
  *b = Sra<4>(Add(b8, MulHi(u, k(16523))));
  *r = Sra<4>(Add(b8, MulHi(v, k(13074))));
  if (kLevel6)  // form E
    *g = Sra<4>(Sub(b8, Add(MulHi(u, k(3211)), MulHi(v, k(6660)))));
  else  // form F
    *g = Sra<4>(Add(Add(Add(y9, MulHi(v, k(-6660))), MulHi(u, k(-3211))), k(8)));
}

void Row(const uint8_t* s, uint8_t* d, int32_t w, int channels, uint8_t alpha) {
  int32_t x = 0;
  const __m128i a = _mm_set1_epi16(alpha);
  for (; x + 8 <= w; x += 8) {
    __m128i b, g, r;
    Vector(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x)), channels, &b, &g, &r);
    if (channels == 4) {
      __m128i lo, hi;
      Interleave4(b, g, r, a, &lo, &hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), hi);
    } else {
      Store3(d + 3 * x, b, g, r, 8);
    }
  }
  const bool pairsInF = !kLevel6 && channels == 3;
  for (; x + 2 <= w; x += 2) {
    const uint8_t* q = s + 2 * x;
    Put(d + channels * x, pairsInF ? FormF(q[0], q[1], q[3]) : Scalar(q[0], q[1], q[3]), channels,
        alpha);
    Put(d + channels * (x + 1), pairsInF ? FormF(q[2], q[1], q[3]) : Scalar(q[2], q[1], q[3]),
        channels, alpha);
  }
  if (x < w) {
    // The last pixel takes the V of the pair before it; alone in its row, its own U.
    const uint8_t* q = s + 2 * x;
    Put(d + channels * x, Scalar(q[0], q[1], w == 1 ? q[1] : q[-1]), channels, alpha);
  }
}

VexaStatus Convert(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                   VexaiSize size, int channels, uint8_t alpha) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || (!kLevel6 && size.width < 2)) return vexaStsBadSize;
  for (int32_t y = 0; y < size.height; ++y)
    Row(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width, channels, alpha);
  return vexaStsNoError;
}

}  // namespace

VexaStatus VEXA_FN(vexaiYUY2ToBGR_8u_C2C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  return Convert(src, srcStep, dst, dstStep, size, 3, 0);
}

VexaStatus VEXA_FN(vexaiYUY2ToBGRA_8u_C2C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size, uint8_t alpha) {
  return Convert(src, srcStep, dst, dstStep, size, 4, alpha);
}

}  // namespace vexa::zantodll
