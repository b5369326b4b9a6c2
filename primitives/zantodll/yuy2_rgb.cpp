// YUY2 to R,G,B of one level group (SSE3 for levels 0 and 1, SSSE3 for 2 and 3, SSE4.1, AVX,
// AVX2). A row takes width / 8 blocks of 8 pixels and, when bit 2 of the width is set, one block
// of 4 in the 16-bit formulas; then a last pair and an odd last pixel in the 16.16 formulas. The
// 16-bit formulas are exact high multiplies: m(128 (Y - 16), 9536) and so on, so every level gives
// the same bytes. No row reads past 2 x width source bytes or writes past 3 x width.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#include "primitives/zantodll/yuy2_common.h"

// R', G', B' of a block, shifted right by 4, not yet clamped. m(128 (Y - 16), 9536) is computed
// as m(256 Y, 4768) - 298 on unsigned lanes: the same floor, one step shorter.
template <typename V>
inline void Rgb16(V x, V* r, V* g, V* b) {
  const V c = Sll<7>(Sub(Srl<8>(x), Splat(x, Pair(128, 128))));
  const V ty = Sub(MulHiU(Sll<8>(x), Splat(x, Pair(4768, 4768))), Splat(x, Pair(298, 298)));
  const V bur = MulHi(c, Splat(x, Pair(16523, 13074)));  // B's U term, R's V term
  const V guv = MulHi(c, Splat(x, Pair(-3203, -6660)));  // G's U and V terms
  *r = Sra<4>(Add(ty, FromOdd(bur)));
  *g = Sra<4>(Add(ty, PairSum(guv)));
  *b = Sra<4>(Add(ty, FromEven(bur)));
}

void Block(const uint8_t* s, uint8_t* d, int pixels) {
  const __m128i x = pixels == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  __m128i r, g, b;
  Rgb16(x, &r, &g, &b);
  Store3(d, r, g, b, pixels);
}

// The 16.16 formulas; the last pixel of an odd row uses the V before its Y.
void Pixel(int y, int u, int v, uint8_t* d) {
  d[0] = kClamp((76284 * y + 104595 * v - 14608761) >> 16);
  d[1] = kClamp((76284 * y - 53281 * v - 25690 * u + 8887730) >> 16);
  d[2] = kClamp((76284 * y + 132186 * u - 18140365) >> 16);
}

#ifdef __AVX2__
// Sixteen pixels: each 128-bit lane converts eight into 24 bytes, placed by byte shuffles. With
// `spill`, the second lane's last 8 bytes are stored as 16, the 8 after them to be rewritten by
// the next block: the caller passes it only when at least 3 more pixels follow.
template <bool spill>
void Block16(const uint8_t* s, uint8_t* d) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  __m256i r, g, b;
  Rgb16(x, &r, &g, &b);
  const __m256i rg = _mm256_packus_epi16(r, g);
  const __m256i bb = _mm256_packus_epi16(b, b);
  const __m256i first = _mm256_or_si256(
      _mm256_shuffle_epi8(
          rg, _mm256_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5, 0, 8, -1, 1,
                               9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm256_shuffle_epi8(
          bb, _mm256_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, -1, 0,
                               -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  const __m256i last = _mm256_or_si256(
      _mm256_shuffle_epi8(
          rg, _mm256_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13, -1,
                               6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
      _mm256_shuffle_epi8(
          bb, _mm256_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5,
                               -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
  // In store order, each overlapping the tail of the one before with its own bytes.
  auto* o = reinterpret_cast<__m128i*>(d);
  _mm_storeu_si128(o, _mm256_castsi256_si128(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
  if constexpr (spill)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
}
#endif

}  // namespace

void VEXA_FN(vexa_own_YUY2ToRGBRow)(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
#ifdef __AVX2__
  for (; x + 19 <= width; x += 16) Block16<true>(src + 2 * x, dst + 3 * x);
  if (x + 16 <= width) {
    Block16<false>(src + 2 * x, dst + 3 * x);
    x += 16;
  }
#endif
  for (; x + 8 <= width; x += 8) Block(src + 2 * x, dst + 3 * x, 8);
  if (width & 4) {
    Block(src + 2 * x, dst + 3 * x, 4);
    x += 4;
  }
  if (width & 2) {
    const uint8_t* q = src + 2 * x;
    Pixel(q[0], q[1], q[3], dst + 3 * x);
    Pixel(q[2], q[1], q[3], dst + 3 * x + 3);
    x += 2;
  }
  if (width & 1) {
    const uint8_t* q = src + 2 * x;
    Pixel(q[0], q[1], q[-1], dst + 3 * x);
  }
}

// Width 1: one Y and one chroma byte per row, the chroma standing for U and V alike; rows go two
// at a time.
void VEXA_FN(vexa_own_YUY2ToRGBPlane)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (size.width >= 2) {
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
