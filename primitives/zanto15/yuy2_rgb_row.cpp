// The YUY2 to 3-byte-pixel row kernel, one build per vector level, shared by every copy of the
// primitives that has it (each copy's build names its namespace and declarations). A row of width
// w >= 2 takes w / 8 blocks of 8 pixels and, when bit 2 of w is set, one block of 4 in the 16-bit
// form; then a last pair and an odd last pixel in the 16.16 truncating form, the odd pixel with the
// V of the pair before it. The 16-bit form's products are exact high multiplies, m(128 (Y - 16),
// 9536) and so on, so every level gives the same bytes. No row reads past 2 w source bytes or
// writes past 3 w destination bytes. Copies that also want B,G,R order define
// VEXA_YUY2_BGR_ROW in their level header; copies that define VEXA_YUY2_WIDE_RGB_ROW start the
// level-6 R,G,B row with 32-pixel blocks of the same form (yuy2_wide.cpp) where the processor has
// 512-bit byte operations.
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
// Byte shuffle masks that place a lane's 8 pixels: byte k of the lane's 24 output bytes is
// channel k % 3 of pixel k / 3. Each register takes 16 of the 24 bytes per lane, from `lo0` in
// the first lane and from `lo1` in the second; the R and B bytes come from rb (even pixel p's R
// at 8 + p and B at p, odd p's the other way round), the G bytes from gg (pixel p at p).
struct PlaceMasks {
  alignas(32) int8_t rb[32];
  alignas(32) int8_t g[32];
};
constexpr PlaceMasks MakePlaceMasks(bool bgr, int lo0, int lo1) {
  PlaceMasks m{};
  for (int i = 0; i < 32; ++i) {
    const int k = (i < 16 ? lo0 : lo1 - 16) + i, p = k / 3, ch = k % 3;
    const bool is_r = (ch == 0) != bgr;
    const int r_at = p % 2 ? p : 8 + p, b_at = p % 2 ? 8 + p : p;
    m.rb[i] = static_cast<int8_t>(ch == 1 ? -1 : is_r ? r_at : b_at);
    m.g[i] = static_cast<int8_t>(ch == 1 ? p : -1);
  }
  return m;
}
template <bool bgr>
constexpr PlaceMasks kFirstMasks = MakePlaceMasks(bgr, 8, 0);  // lane bytes 8-23, then 0-15
template <bool bgr>
constexpr PlaceMasks kLastMasks = MakePlaceMasks(bgr, 0, 8);  // lane bytes 0-15, then 8-23

inline __m256i Place(__m256i rb, __m256i gg, const PlaceMasks& m) {
  return _mm256_or_si256(
      _mm256_shuffle_epi8(rb, _mm256_load_si256(reinterpret_cast<const __m256i*>(m.rb))),
      _mm256_shuffle_epi8(gg, _mm256_load_si256(reinterpret_cast<const __m256i*>(m.g))));
}

// Sixteen pixels: each 128-bit lane converts eight into 24 bytes, placed by byte shuffles. The
// chroma lanes are 128 (C - 128) from one signed multiply-add of the bytes, recentred, by (0, 128).
// A pair's own lanes hold its B term (U, even lane) and R term (V, odd lane), so luma plus the
// products gives B of the even pixel and R of the odd one, and luma plus the products swapped
// gives the other two; the byte shuffles that place the pixels take each channel from where it
// lies. Two 32-byte stores and one of 16, each overlapping what the one before left wrong, write
// exactly the 48 bytes with no move between lanes.
template <bool bgr>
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
  const __m256i first = Place(rb, gg, kFirstMasks<bgr>);
  const __m256i last = Place(rb, gg, kLastMasks<bgr>);
  // d + 16 gets the first lane's bytes 0-15 (put right below) and the second lane's 8-23; d gets
  // the first lane's 0-15; d + 8 the first lane's 8-23 and the second lane's 0-15.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 16), last);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(last));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 8), first);
}
#endif

template <bool bgr>
void Row(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
#if defined(VEXA_YUY2_WIDE_RGB_ROW) && VEXA_LEVEL == VEXA_LEVEL_AVX2
  if (!bgr && width >= 32 && vexa_own_HasAvx512ByteOps())
    x = vexa_own_YUY2ToRGBBlocks32(src, dst, width);
#endif
#ifdef __AVX2__
  for (; x + 16 <= width; x += 16) Block16<bgr>(src + 2 * x, dst + 3 * x);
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
