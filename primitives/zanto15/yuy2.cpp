// YUY2 to RGB-order and BGR-order pixels, vector builds of levels 1 to 6.
//
// Three-channel rows: the first 4 x floor(w/4) pixels in the Q13 vector form, the rest in the Q16
// truncating form. Four-channel rows (levels 2 to 6): the first 8 x floor(w/8) pixels in the Q12
// vector form, the rest in the Q16 rounding form; level 1 converts them all in the Q16 rounding
// form. Each floored product c * x / 512 of the vector forms is one 16-bit high multiply of c by
// 128 * x, so the results are exact. At level 6, on processors with AVX-512BW and AVX-512VBMI, the
// four-channel rows start with 32-pixel blocks of the same form (yuy2_wide.cpp). No build reads
// past 2 x width source bytes or writes past the row's pixels.
#include <immintrin.h>

#include <climits>
#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

// ---- Scalar pixels ----

int Clamp(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Q16 truncating form, written as channels c0, c1, c2 (R,G,B or B,G,R).
void PixelQ16T(int y, int u, int v, uint8_t* d, bool bgr) {
  int r = Clamp((76284 * y + 104595 * v - 14608761) >> 16);
  int g = Clamp((76284 * y - 25690 * u - 53281 * v + 8887730) >> 16);
  int b = Clamp((76284 * y + 132186 * u - 18140365) >> 16);
  d[0] = static_cast<uint8_t>(bgr ? b : r);
  d[1] = static_cast<uint8_t>(g);
  d[2] = static_cast<uint8_t>(bgr ? r : b);
}

// Q16 rounding form.
void PixelQ16R(int y, int u, int v, uint8_t* d, bool bgr) {
  int t = 76284 * (y - 16);
  int r = Clamp((t + 104595 * (v - 128) + 32768) >> 16);
  int g = Clamp((t - 25690 * (u - 128) - 53281 * (v - 128) + 32768) >> 16);
  int b = Clamp((t + 132186 * (u - 128) + 32768) >> 16);
  d[0] = static_cast<uint8_t>(bgr ? b : r);
  d[1] = static_cast<uint8_t>(g);
  d[2] = static_cast<uint8_t>(bgr ? r : b);
}

// Pixels `from` (even) to w - 1 of a row in the scalar form; an odd last pixel takes the V of the
// pair before it (or its own U when it is the only pixel).
void ScalarTail(const uint8_t* s, uint8_t* d, int from, int w, int channels, bool rounding,
                bool bgr, uint8_t alpha) {
  auto put = [&](int x, int y, int u, int v) {
    uint8_t* p = d + channels * x;
    if (rounding)
      PixelQ16R(y, u, v, p, bgr);
    else
      PixelQ16T(y, u, v, p, bgr);
    if (channels == 4) p[3] = alpha;
  };
  int x = from;
  for (; x + 1 < w; x += 2) {
    const uint8_t* q = s + 2 * x;
    put(x, q[0], q[1], q[3]);
    put(x + 1, q[2], q[1], q[3]);
  }
  if (x < w) {
    const uint8_t* q = s + 2 * x;
    put(x, q[0], q[1], w == 1 ? q[1] : q[-1]);
  }
}

// ---- Vector forms ----
// Each block takes its pixels in the Q12 form, the chroma products once per pair, not per pixel:
// one multiply-add of the source bytes by (0, 64) gives 64 C per 16-bit lane, C alternating U and
// V, and one unsigned high multiply of that by alternating constants 2 c gives floor(c C / 512)
// for two products at once, exact for every c, so all three channels are divided by 8 alike. G's
// constant 1085 rides on the luma, so G is the luma less the pair's own product and its mate's;
// B's and R's constants are moved by as much. B and R share one move: the luma plus the pair's
// (B, R) terms gives B of the even pixel and R of the odd one, the luma plus the swapped terms the
// other two, and the shuffle after the pack puts each pixel's two bytes side by side.

#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
// Per 16 bytes: the 16-bit lanes of each pair swapped, and the picks of c0 then c2 of each pixel
// from the pack of (even B, odd R) and (even R, odd B), which holds B0 R1 B2 R3 B4 R5 B6 R7 in
// bytes 0-7 and R0 B1 R2 B3 R4 B5 R6 B7 in bytes 8-15.
alignas(16) constexpr int8_t kSwapLanes[16] = {2,  3,  0, 1, 6,  7,  4,  5,
                                               10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) constexpr int8_t kBgrPairs[16] = {0, 8, 9, 1, 2, 10, 11, 3, 4, 12, 13, 5, 6, 14, 15, 7};
alignas(16) constexpr int8_t kRgbPairs[16] = {8, 0, 1, 9, 10, 2, 3, 11, 12, 4, 5, 13, 14, 6, 7, 15};

inline __m128i Mask16(const int8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// Eight four-channel pixels from 16 source bytes, as pixels 0-3 in `a` and 4-7 in `b`. `alpha`
// holds the alpha byte in every byte.
[[gnu::always_inline]] inline void Q12x8(__m128i in, bool bgr, __m128i alpha, __m128i* a,
                                         __m128i* b) {
  const __m128i swap = Mask16(kSwapLanes);
  // floor(4768 Y / 512) + 1085 per pixel.
  const __m128i sy = _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(in, 8), _mm_set1_epi16(2384)),
                                   _mm_set1_epi16(1085));
  const __m128i uv = _mm_maddubs_epi16(in, _mm_set1_epi16(64 << 8));
  // Per pair: floor(8262 U / 512) - 2214 - 1085 (low lane), floor(6537 V / 512) - 1783 - 1085
  // (high lane); floor(1606 U / 512) (low lane), floor(3330 V / 512) (high lane).
  const __m128i br = _mm_add_epi16(_mm_mulhi_epu16(uv, _mm_set1_epi32((13074 << 16) | 16524)),
                                   _mm_set1_epi32(static_cast<int32_t>(0xF4CCF31Du)));
  const __m128i guv = _mm_mulhi_epu16(uv, _mm_set1_epi32((6660 << 16) | 3212));
  const __m128i evenBOddR = _mm_srai_epi16(_mm_add_epi16(sy, br), 3);
  const __m128i evenROddB = _mm_srai_epi16(_mm_add_epi16(sy, _mm_shuffle_epi8(br, swap)), 3);
  const __m128i gv =
      _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(sy, guv), _mm_shuffle_epi8(guv, swap)), 3);
  const __m128i c02 =
      _mm_shuffle_epi8(_mm_packus_epi16(evenBOddR, evenROddB), Mask16(bgr ? kBgrPairs : kRgbPairs));
  const __m128i c1a = _mm_unpacklo_epi8(_mm_packus_epi16(gv, gv), alpha);
  *a = _mm_unpacklo_epi8(c02, c1a);
  *b = _mm_unpackhi_epi8(c02, c1a);
}
#endif

[[maybe_unused]] __m128i Load16(const uint8_t* s) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}
[[maybe_unused]] void StoreU(uint8_t* d, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}

#ifdef __AVX2__
// ---- AVX2: sixteen pixels (32 source bytes) ----
// Sixteen four-channel pixels in the form of Q12x8, from 32 source bytes whose quarters were
// loaded as (0-3, 8-11 | 4-7, 12-15), so that the in-lane interleave ends with pixels 0-7 in `a`
// and 8-15 in `b`. `alpha` holds the alpha byte in every byte.
[[gnu::always_inline]] inline void Q12x16(__m256i in, bool bgr, __m256i alpha, __m256i* a,
                                          __m256i* b) {
  const __m256i swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3,
                                        0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  // The pack of (even B, odd R) and (even R, odd B) holds, per lane, B0 R1 B2 R3 B4 R5 B6 R7 in
  // bytes 0-7 and R0 B1 R2 B3 R4 B5 R6 B7 in bytes 8-15; these pick c0 then c2 of each pixel.
  const __m256i bgrPairs = _mm256_setr_epi8(0, 8, 9, 1, 2, 10, 11, 3, 4, 12, 13, 5, 6, 14, 15, 7, 0,
                                            8, 9, 1, 2, 10, 11, 3, 4, 12, 13, 5, 6, 14, 15, 7);
  const __m256i rgbPairs = _mm256_setr_epi8(8, 0, 1, 9, 10, 2, 3, 11, 12, 4, 5, 13, 14, 6, 7, 15, 8,
                                            0, 1, 9, 10, 2, 3, 11, 12, 4, 5, 13, 14, 6, 7, 15);
  // floor(4768 Y / 512) + 1085 per pixel.
  const __m256i sy =
      _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(in, 8), _mm256_set1_epi16(2384)),
                       _mm256_set1_epi16(1085));
  const __m256i uv = _mm256_maddubs_epi16(in, _mm256_set1_epi16(64 << 8));
  // Per pair: floor(8262 U / 512) - 2214 - 1085 (low lane), floor(6537 V / 512) - 1783 - 1085
  // (high lane).
  const __m256i br =
      _mm256_add_epi16(_mm256_mulhi_epu16(uv, _mm256_set1_epi32((13074 << 16) | 16524)),
                       _mm256_set1_epi32(static_cast<int32_t>(0xF4CCF31Du)));
  // Per pair: floor(1606 U / 512) (low lane), floor(3330 V / 512) (high lane).
  const __m256i guv = _mm256_mulhi_epu16(uv, _mm256_set1_epi32((6660 << 16) | 3212));
  const __m256i evenBOddR = _mm256_srai_epi16(_mm256_add_epi16(sy, br), 3);
  const __m256i evenROddB =
      _mm256_srai_epi16(_mm256_add_epi16(sy, _mm256_shuffle_epi8(br, swap)), 3);
  const __m256i gv = _mm256_srai_epi16(
      _mm256_sub_epi16(_mm256_sub_epi16(sy, guv), _mm256_shuffle_epi8(guv, swap)), 3);
  const __m256i c02 =
      _mm256_shuffle_epi8(_mm256_packus_epi16(evenBOddR, evenROddB), bgr ? bgrPairs : rgbPairs);
  const __m256i c1a = _mm256_unpacklo_epi8(_mm256_packus_epi16(gv, gv), alpha);
  *a = _mm256_unpacklo_epi8(c02, c1a);
  *b = _mm256_unpackhi_epi8(c02, c1a);
}

// The 32 source bytes at s in the quarter order Q12x16 takes. Bytes 8-23 broadcast into both
// lanes already stand where quarters 2 and 1 go, so one blend with the plain load places all four
// (cheaper than a cross-lane permute). Reads only s[0..31].
[[gnu::always_inline]] inline __m256i LoadQuarters(const uint8_t* s) {
  return _mm256_blend_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8))), 0x3C);
}

#endif

// ---- Rows ----

[[gnu::always_inline]] inline void RowC4(const uint8_t* s, uint8_t* d, int w, bool bgr,
                                         uint8_t alpha) {
  int x = 0;
#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
  const int vec = w & ~7;
  const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  // 32-pixel blocks where the processor has 512-bit byte operations; the same bytes.
  if (w >= 32 && vexa_own_HasAvx512ByteOps())
    x = bgr ? vexa_own_YUY2ToBGRABlocks32(s, d, w, alpha)
            : vexa_own_YUY2ToRGBABlocks32(s, d, w, alpha);
#endif
#ifdef __AVX2__
  const __m256i a256 = _mm256_set1_epi8(static_cast<char>(alpha));
  for (; x + 16 <= vec; x += 16) {
    __m256i lo, hi;
    Q12x16(LoadQuarters(s + 2 * x), bgr, a256, &lo, &hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32), hi);
  }
#endif
  for (; x + 8 <= vec; x += 8) {
    __m128i p0, p1;
    Q12x8(Load16(s + 2 * x), bgr, a, &p0, &p1);
    StoreU(d + 4 * x, p0);
    StoreU(d + 4 * x + 16, p1);
  }
#endif
  ScalarTail(s, d, x, w, 4, true, bgr, alpha);
}

// The channel order is fixed per row function, so the inner loops carry no choice.
}  // namespace

// Row kernels (width of at least 2).
// The three-channel rows are in yuy2_rgb_row.cpp.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
void VEXA_FN(vexa_own_YUY2ToBGRARow)(const uint8_t* s, uint8_t* d, int32_t w, uint8_t a) {
  RowC4(s, d, w, true, a);
}
#endif
void VEXA_FN(vexa_own_YUY2ToRGBARow)(const uint8_t* s, uint8_t* d, int32_t w, uint8_t a) {
  RowC4(s, d, w, false, a);
}

namespace {

// A frame whose rows are packed and whose width is a whole number of vector blocks (`block`
// pixels) converts as one long row: no row then has scalar pixels, so every pixel takes the same
// form as row by row, and the per-row work is paid once. Returns the rows to convert and sets the
// width to use.
int32_t RowsAsOne(VexaiSize size, int32_t srcStep, int32_t dstStep, int channels, int block,
                  int32_t* width) {
  *width = size.width;
  const int64_t pixels = int64_t{size.width} * size.height;
  if (size.width % block != 0 || srcStep != 2 * size.width || dstStep != channels * size.width ||
      pixels > INT32_MAX / 4)
    return size.height;
  *width = static_cast<int32_t>(pixels);
  return 1;
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
VexaStatus ConvertC3(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size, bool bgr) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || (bgr && size.width < 2)) return vexaStsBadSize;
  int32_t w = 0;
  const int32_t rows = RowsAsOne(size, srcStep, dstStep, 3, 4, &w);
  for (int32_t y = 0; y < rows; ++y, src += srcStep, dst += dstStep) {
    if (w == 1)
      ScalarTail(src, dst, 0, 1, 3, false, bgr, 0);
    else
      (bgr ? VEXA_FN(vexa_own_YUY2ToBGRRow) : VEXA_FN(vexa_own_YUY2ToRGBRow))(src, dst, w);
  }
  return vexaStsNoError;
}
#endif

VexaStatus ConvertC4(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size, uint32_t alpha, bool bgr) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || (bgr && size.width < 2)) return vexaStsBadSize;
  int32_t w = 0;
  const int32_t rows = RowsAsOne(size, srcStep, dstStep, 4, 8, &w);
  for (int32_t y = 0; y < rows; ++y, src += srcStep, dst += dstStep) {
    if (w == 1)
      ScalarTail(src, dst, 0, 1, 4, true, bgr, static_cast<uint8_t>(alpha));
    else
#if VEXA_LEVEL == VEXA_LEVEL_MOVBE
      VEXA_FN(vexa_own_YUY2ToRGBARow)(src, dst, w, static_cast<uint8_t>(alpha));
#else
      (bgr ? VEXA_FN(vexa_own_YUY2ToBGRARow) : VEXA_FN(vexa_own_YUY2ToRGBARow))(
          src, dst, w, static_cast<uint8_t>(alpha));
#endif
  }
  return vexaStsNoError;
}

}  // namespace

// Level 3 has a build of its own only for the four-channel RGB-order form.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
VexaStatus VEXA_FN(vexaiYUY2ToRGB_8u_C2C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  return ConvertC3(src, srcStep, dst, dstStep, size, false);
}
VexaStatus VEXA_FN(vexaiYUY2ToBGR_8u_C2C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  return ConvertC3(src, srcStep, dst, dstStep, size, true);
}
VexaStatus VEXA_FN(vexaiYUY2ToBGRA_8u_C2C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size, uint32_t alpha) {
  return ConvertC4(src, srcStep, dst, dstStep, size, alpha, true);
}
#endif
VexaStatus VEXA_FN(vexaiYUY2ToRGBA_8u_C2C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size, uint32_t alpha) {
  return ConvertC4(src, srcStep, dst, dstStep, size, alpha, false);
}

}  // namespace vexa::zanto15
