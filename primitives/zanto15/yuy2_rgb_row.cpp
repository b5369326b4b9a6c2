// The YUY2 to 3-byte-pixel row kernel, one build per vector level, shared by every copy of the
// primitives that has it (each copy's build names its namespace and declarations). A row of width
// w >= 2 takes w / 8 blocks of 8 pixels and, when bit 2 of w is set, one block of 4 in the 16-bit
// form; then a last pair and an odd last pixel in the 16.16 truncating form, the odd pixel with the
// V of the pair before it. The 16-bit form's products are exact high multiplies, m(128 (Y - 16),
// 9536) and so on, so every level gives the same bytes. No row reads past 2 w source bytes or
// writes past 3 w destination bytes. Copies that also want B,G,R order define
// VEXA_YUY2_BGR_ROW in their level header.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zanto15/level_build.h"
#include VEXA_LEVELS_H

namespace VEXA_NS {
namespace {

#include "primitives/zanto15/yuy2_lanes.h"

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

template <bool bgr>
void Block(const uint8_t* s, uint8_t* d, int pixels) {
  const __m128i x = pixels == 8 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
  __m128i r, g, b;
  Rgb16(x, &r, &g, &b);
  if constexpr (bgr)
    Store3(d, b, g, r, pixels);
  else
    Store3(d, r, g, b, pixels);
}

// The 16.16 truncating form.
template <bool bgr>
void Pixel(int y, int u, int v, uint8_t* d) {
  d[bgr ? 2 : 0] = kClamp((76284 * y + 104595 * v - 14608761) >> 16);
  d[1] = kClamp((76284 * y - 53281 * v - 25690 * u + 8887730) >> 16);
  d[bgr ? 0 : 2] = kClamp((76284 * y + 132186 * u - 18140365) >> 16);
}

#ifdef __AVX2__
// Sixteen pixels: each 128-bit lane converts eight into 24 bytes, placed by byte shuffles. The
// chroma lanes are 128 (C - 128) from one signed multiply-add of the bytes, recentred, by (0, 128).
// A pair's own lanes hold its B term (U, even lane) and R term (V, odd lane), so luma plus the
// products gives B of the even pixel and R of the odd one, and luma plus the products swapped
// gives the other two; the byte shuffles that place the pixels take each channel from where it
// lies. With `spill`, the second lane's last 8 bytes are stored as 16, the 8 after them to be
// rewritten by the next block: the caller passes it only when at least 3 more pixels follow.
template <bool bgr, bool spill>
void Block16(const uint8_t* s, uint8_t* d) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i c = _mm256_maddubs_epi16(_mm256_set1_epi16(static_cast<int16_t>(0x8000)),
                                         _mm256_xor_si256(x, _mm256_set1_epi8(-128)));
  const __m256i ty = Sub(MulHiU(Sll<8>(x), Splat(x, Pair(4768, 4768))), Splat(x, Pair(298, 298)));
  const __m256i bur = MulHi(c, Splat(x, Pair(16523, 13074)));  // B's U term, R's V term
  const __m256i guv = MulHi(c, Splat(x, Pair(-3203, -6660)));  // G's U and V terms
  const __m256i own = Sra<4>(Add(ty, bur));                    // B (even pixel), R (odd pixel)
  const __m256i mate = Sra<4>(Add(ty, Swapped(bur)));          // R (even pixel), B (odd pixel)
  const __m256i g = Sra<4>(Add(Add(ty, guv), Swapped(guv)));
  // Per lane: bytes 0-7 B0 R1 B2 R3 B4 R5 B6 R7, bytes 8-15 R0 B1 R2 B3 R4 B5 R6 B7.
  const __m256i rb = _mm256_packus_epi16(own, mate);
  const __m256i gg = _mm256_packus_epi16(g, g);
  // Where pixel p's R and B lie in rb: even p at 8 + p and p, odd p at p and 8 + p.
  constexpr auto R = [](int p) { return p % 2 ? p : 8 + p; };
  constexpr auto B = [](int p) { return p % 2 ? 8 + p : p; };
  constexpr int c0 = bgr ? 1 : 0, c2 = bgr ? 0 : 1;  // which of R, B comes first
  auto at = [&](int p) { return c0 == 0 ? R(p) : B(p); };
  auto at2 = [&](int p) { return c2 == 0 ? R(p) : B(p); };
  const __m128i m1 = _mm_setr_epi8(at(0), -1, at2(0), at(1), -1, at2(1), at(2), -1, at2(2), at(3),
                                   -1, at2(3), at(4), -1, at2(4), at(5));
  const __m128i m2 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
  const __m128i m3 = _mm_setr_epi8(-1, at2(5), at(6), -1, at2(6), at(7), -1, at2(7), -1, -1, -1, -1,
                                   -1, -1, -1, -1);
  const __m128i m4 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i first = _mm256_or_si256(_mm256_shuffle_epi8(rb, _mm256_broadcastsi128_si256(m1)),
                                        _mm256_shuffle_epi8(gg, _mm256_broadcastsi128_si256(m2)));
  const __m256i last = _mm256_or_si256(_mm256_shuffle_epi8(rb, _mm256_broadcastsi128_si256(m3)),
                                       _mm256_shuffle_epi8(gg, _mm256_broadcastsi128_si256(m4)));
  // In store order, each overlapping the tail of the one before with its own bytes.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
  if constexpr (spill)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
  else
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
}
#endif

template <bool bgr>
void Row(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
#ifdef __AVX2__
  for (; x + 19 <= width; x += 16) Block16<bgr, true>(src + 2 * x, dst + 3 * x);
  if (x + 16 <= width) {
    Block16<bgr, false>(src + 2 * x, dst + 3 * x);
    x += 16;
  }
#endif
  for (; x + 8 <= width; x += 8) Block<bgr>(src + 2 * x, dst + 3 * x, 8);
  if (width & 4) {
    Block<bgr>(src + 2 * x, dst + 3 * x, 4);
    x += 4;
  }
  if (width & 2) {
    const uint8_t* q = src + 2 * x;
    Pixel<bgr>(q[0], q[1], q[3], dst + 3 * x);
    Pixel<bgr>(q[2], q[1], q[3], dst + 3 * x + 3);
    x += 2;
  }
  if (width & 1) {
    const uint8_t* q = src + 2 * x;
    Pixel<bgr>(q[0], q[1], q[-1], dst + 3 * x);
  }
}

}  // namespace

void VEXA_FN(vexa_own_YUY2ToRGBRow)(const uint8_t* src, uint8_t* dst, int32_t width) {
  Row<false>(src, dst, width);
}
#ifdef VEXA_YUY2_BGR_ROW
void VEXA_FN(vexa_own_YUY2ToBGRRow)(const uint8_t* src, uint8_t* dst, int32_t width) {
  Row<true>(src, dst, width);
}
#endif

}  // namespace VEXA_NS
