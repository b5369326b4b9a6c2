// YUY2 to NV12 and to grey, and colour to grey, of one level. The YUY2 conversions only move
// bytes. Colour to grey weighs channels 0 to 2 in 1/32768 units: the generic form sums 32-bit
// products rounded by a half; the vector form truncates each 16-bit product to 1/128 units and adds
// with unsigned saturation (levels 1 to 5: blocks of 8 pixels, and one of 4 for three-byte pixels;
// levels 6 and 7: blocks of 32 and one of 16), the rest of a row in the generic form.
//
// Built with -frounding-math: the weights' fixed-point values round under the caller's rounding
// control.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
#include <immintrin.h>
#endif

#include "primitives/provider/color/color_levels.h"
#include "primitives/provider/levels.h"

namespace vexa::provider {
namespace {

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
#include "primitives/zanto15/yuy2_lanes.h"
#include "primitives/provider/color/pixel_lanes.h"
#endif

// Lets ordinary and template code branch on the level where a preprocessor test would be clumsy.
constexpr bool kWide = VEXA_LEVEL >= VEXA_LEVEL_AVX2;

// ---- YUY2 bytes ----

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
#define YUY2_SPLIT_WIDE_LEVEL6 1
#else
// The split header picks its form from these macros, so one of them has to be defined before the
// include.
#define YUY2_SPLIT_WIDE_LEVEL7 1
#endif
#include "primitives/provider/color/yuy2_split_wide.h"

// Same name and signature as the narrow form below, so that Nv12Rows needs no level test.
[[gnu::always_inline]] inline void SplitRow(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t n) {
  yuy2_split_wide::SplitRow(s, y, uv, n);
}
#else
// The even bytes (Y) of 2 x n source bytes, and with `uv` the odd ones (U, V) into it: 16, 8 and
// 4 pixels a step above level 0.
[[gnu::always_inline]] inline void SplitRow(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t n) {
  // k counts pixels: the source is read at 2 * k, while both destinations are written at k. With n
  // = 30 the steps are 16, 8, 4 and then two scalar pixels.
  int32_t k = 0;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  // Clearing the chroma byte keeps each lane within 0 to 255 before the signed-input pack. A pair
  // Y = 0x10, U = 0x80 is the lane 0x8010; unmasked it counts as negative and would pack to 0,
  // masked it packs to 0x10, and shifted right by 8 it yields the 0x80.
  const __m128i low = _mm_set1_epi16(0xFF);
  for (; k + 16 <= n; k += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k),
                     _mm_packus_epi16(_mm_and_si128(a, low), _mm_and_si128(b, low)));
    if (uv)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + k),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
  }
  if (n - k >= 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k));
    // The second pack operand only fills the upper eight bytes, which the 64-bit store drops, so
    // its content does not matter.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + k), _mm_packus_epi16(_mm_and_si128(a, low), a));
    if (uv)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(uv + k),
                       _mm_packus_epi16(_mm_srli_epi16(a, 8), a));
    k += 8;
  }
  if (n - k >= 4) {
    // An eight-byte load covers exactly the four pixels left to this step and reads nothing beyond
    // them.
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * k));
    const int32_t ys = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_and_si128(a, low), a));
    std::memcpy(y + k, &ys, 4);
    if (uv) {
      const int32_t cs = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(a, 8), a));
      std::memcpy(uv + k, &cs, 4);
    }
    k += 4;
  }
#endif
  // Takes at most three pixels after the vector steps, or the whole row at level 0. Odd source
  // bytes alternate U and V, so copying them in order already gives the interleaved NV12 layout;
  // an odd n would end on a U without its V, hence the even width from Nv12Rows.
  for (; k < n; ++k) {
    y[k] = s[2 * k];
    if (uv) uv[k] = s[2 * k + 1];
  }
}
#endif

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE  // level 3 runs the SSSE3 form
// Each pass handles two source rows and one chroma row. The loop condition needs both rows to
// exist, so height 5 gives two passes and leaves row 4 out.
void Nv12Rows(const uint8_t* src, int32_t srcStep, uint8_t* dstY, int32_t dstYStep, uint8_t* dstUV,
              int32_t dstUVStep, VexaiSize size) {
  const int32_t w = size.width & ~1;
  for (int32_t i = 0; 2 * i + 1 < size.height; ++i) {
    // Widening before the multiplication keeps large offsets from overflowing 32 bits and lets
    // negative steps walk upwards.
    const uint8_t* s0 = src + ptrdiff_t{2 * i} * srcStep;
    uint8_t* y0 = dstY + ptrdiff_t{2 * i} * dstYStep;
    SplitRow(s0, y0, dstUV + ptrdiff_t{i} * dstUVStep, w);
    // The null chroma pointer drops the lower row's U and V; the chroma row comes from the upper
    // one alone.
    SplitRow(s0 + srcStep, y0 + dstYStep, nullptr, w);
  }
}
#endif

// ---- colour to grey ----

// trunc(w x 32768 + 0.5) as the processor converts it (integer indefinite when out of range).
int32_t FixDouble(float w) {
  // For 0.299 the sum is about 9798.13, which truncates to 9798. Truncation goes toward zero, so
  // -0.299 gives -9797 and not -9798.
  return _mm_cvttsd_si32(_mm_set_sd(static_cast<double>(w) * 32768.0 + 0.5));
}
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// The fused operation rounds once, to single precision, so it can differ from FixDouble: the
// largest float below 1/65536 gives 1 here under round-to-nearest, but 0 there.
int32_t FixFma(float w) {
  return _mm_cvttss_si32(_mm_fmadd_ss(_mm_set_ss(w), _mm_set_ss(32768.0f), _mm_set_ss(0.5f)));
}
#endif

// The default weights add up to 32769, one more than unity, yet white still gives 255: (255 *
// 32769 + 16384) >> 15 is 255. The fma flag has an effect only at levels 6 and 7.
void FixWeights(const float* weights, bool fma, int32_t out[3]) {
  if (weights == nullptr) {
    out[0] = 9798;
    out[1] = 19235;
    out[2] = 3736;
    return;
  }
  for (int i = 0; i < 3; ++i) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
    out[i] = fma ? FixFma(weights[i]) : FixDouble(weights[i]);
#else
    (void)fma;
    // Weights have to stay below 2.0 to keep their value in the vector levels: 2.0 becomes 65536,
    // whose low 16 bits are 0.
    out[i] = FixDouble(weights[i]);
#endif
  }
  // The vector forms hold the low 16 bits; levels 1 to 5 use them for their scalar pixels too.
  if (VEXA_LEVEL != VEXA_LEVEL_GENERIC && !kWide)
    for (int i = 0; i < 3; ++i) out[i] &= 0xFFFF;
}

// The generic form in 32 bits (wrapping), low 8 bits of the logical shift.
[[gnu::always_inline]] inline uint8_t GrayScalar(const uint8_t* p, const int32_t w[3]) {
  // Unsigned arithmetic makes overflow wrap in a defined way, and 16384 is half of a grey unit.
  // Pixel 10, 20, 30 with the default weights sums to 611144, and shifting by 15 gives 18. The
  // result is not clamped, so weights adding up to well over 1 wrap past 255.
  const uint32_t s = p[0] * static_cast<uint32_t>(w[0]) + p[1] * static_cast<uint32_t>(w[1]) +
                     p[2] * static_cast<uint32_t>(w[2]) + 16384u;
  return static_cast<uint8_t>(s >> 15);
}

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
// A channel times 256 times its weight, high half kept, is the product in 1/128 units, and 64 is
// the rounding half. Pixel 10, 20, 30 with the default weights gives 382 + 1502 + 437 + 64 = 2385,
// and 2385 >> 7 is 18, as in GrayScalar.
template <typename V>
[[gnu::always_inline]] inline V GrayLanes(V c0, V c1, V c2, const int32_t w[3]) {
  // Multiplying by 0x10001 copies the low 16 bits into both halves of the 32-bit value, so 9798
  // (0x2646) becomes 0x26462646 and each 16-bit lane holds the weight.
  auto k = [&](int32_t v) { return Splat(c0, static_cast<int32_t>((v & 0xFFFF) * 0x10001u)); };
  V s = AddsU(AddsU(AddsU(MulHiU(Sll<8>(c0), k(w[0])), MulHiU(Sll<8>(c1), k(w[1]))),
                    MulHiU(Sll<8>(c2), k(w[2]))),
              k(64));
  // The shifts agree while the sum is below 32768. From there on a sign-filling shift makes the
  // lane negative, which the later pack turns into 0, while a zero-filling one gives 256 or more,
  // which packs to 255.
  if constexpr (kWide)
    return Srl<7>(s);
  else
    return Sra<7>(s);
}

// 8 pixels, or 4 of three bytes through a copy of their 12 bytes.
template <int kPx>
[[gnu::always_inline]] inline void Gray8(const uint8_t* p, uint8_t* d, const int32_t w[3], int n) {
  __m128i c0, c1, c2;
  if (n == 4) {
    // The zeroed buffer has room for eight three-byte pixels, so the channel split can run as
    // usual while only 12 source bytes are read. The four padding results are dropped by the
    // four-byte store below.
    uint8_t in[24] = {};
    std::memcpy(in, p, 12);
    Channels<3>(in, &c0, &c1, &c2);
  } else {
    Channels<kPx>(p, &c0, &c1, &c2);
  }
  const __m128i g = GrayLanes(c0, c1, c2, w);
  const __m128i bytes = _mm_packus_epi16(g, g);
  if (n == 4) {
    const int32_t four = _mm_cvtsi128_si32(bytes);
    std::memcpy(d, &four, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bytes);
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// Unlike GrayLanes this does not shift the channels up, so Channels16Hi has to deliver them in the
// high byte for the products to come out in 1/128 units. k holds the three weights and then the
// rounding 64.
template <int kPx>
[[gnu::always_inline]] inline __m256i Gray16Lanes(const uint8_t* p, const __m256i k[4]) {
  __m256i c0, c1, c2;
  Channels16Hi<kPx>(p, &c0, &c1, &c2);
  const __m256i s = AddsU(AddsU(AddsU(MulHiU(c0, k[0]), MulHiU(c1, k[1])), MulHiU(c2, k[2])), k[3]);
  return Srl<7>(s);
}
// 32 pixels, or the 16 of a row's last block.
template <int kPx>
[[gnu::always_inline]] inline void Gray32(const uint8_t* p, uint8_t* d, const __m256i k[4]) {
  // The 256-bit pack works within each 128-bit half and leaves the quadwords as first, second,
  // first, second source; 0xD8 picks them in the order 0, 2, 1, 3, which restores pixel order.
  const __m256i bytes = _mm256_permute4x64_epi64(
      _mm256_packus_epi16(Gray16Lanes<kPx>(p, k), Gray16Lanes<kPx>(p + 16 * kPx, k)), 0xD8);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), bytes);
}
template <int kPx>
[[gnu::always_inline]] inline void Gray16(const uint8_t* p, uint8_t* d, const __m256i k[4]) {
  const __m256i g = Gray16Lanes<kPx>(p, k);
  // Packing g with itself and permuting puts all 16 results into the low 128 bits, the only part
  // stored.
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(g, g), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
}
#endif

template <int kPx>
[[gnu::always_inline]] inline void GrayRow(const uint8_t* s, uint8_t* d, int32_t width,
                                           const int32_t w[3]) {
  int32_t x = 0;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  __m256i k[4];
  // FixWeights leaves full 32-bit values at these levels, so the cut to 16 bits happens here,
  // while the scalar tail below still uses the whole value.
  for (int i = 0; i < 3; ++i) k[i] = _mm256_set1_epi16(static_cast<int16_t>(w[i] & 0xFFFF));
  k[3] = _mm256_set1_epi16(64);
  for (const int32_t whole = width & ~31; x < whole; x += 32) Gray32<kPx>(s + kPx * x, d + x, k);
  // After the blocks of 32, this bit tells whether 16 more pixels fit. Width 55 runs as 32, 16 and
  // 7 scalar pixels.
  if (width & 16) {
    Gray16<kPx>(s + kPx * x, d + x, k);
    x += 16;
  }
#elif VEXA_LEVEL != VEXA_LEVEL_GENERIC
  // Width 15 runs as 8, 4 and 3 scalar pixels with three-byte pixels, but as 8 and 7 scalar ones
  // with four-byte pixels.
  for (const int32_t whole = width & ~7; x < whole; x += 8) Gray8<kPx>(s + kPx * x, d + x, w, 8);
  if (kPx == 3 && (width & 4)) {
    Gray8<kPx>(s + kPx * x, d + x, w, 4);
    x += 4;
  }
#endif
  // The vector blocks truncate each product and this form does not, so equal pixels may differ by
  // 1 between the body and the tail of a row.
  for (; x < width; ++x) d[x] = GrayScalar(s + kPx * x, w);
}

template <int kPx>
void GrayPlane(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
               const int32_t w[3]) {
  for (int32_t y = 0; y < size.height; ++y)
    GrayRow<kPx>(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width, w);
}

// The order of the tests decides the status: a null pointer together with an empty size reports
// the null pointer. Steps are not examined.
VexaStatus Check(const void* src, const void* dst, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  return vexaStsNoError;
}

}  // namespace

// ---- YUY2 to NV12 ----

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_YUY2ToNV12Rows)(const uint8_t* src, int32_t srcStep, uint8_t* dstY,
                                      int32_t dstYStep, uint8_t* dstUV, int32_t dstUVStep,
                                      VexaiSize size) {
  Nv12Rows(src, srcStep, dstY, dstYStep, dstUV, dstUVStep, size);
}
#endif

VexaStatus VEXA_FN(vexaiYUY2ToNV12_8u_C2P2R)(const uint8_t* src, int32_t srcStep, uint8_t* dstY,
                                             int32_t dstYStep, uint8_t* dstUV, int32_t dstUVStep,
                                             VexaiSize size) {
  if (src == nullptr || dstY == nullptr || dstUV == nullptr) return vexaStsNullPointer;
  // One U,V pair serves two columns and two rows, so anything smaller than 2 by 2 would have no
  // chroma to write.
  if (size.width < 2 || size.height < 2) return vexaStsBadSize;
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
  // The kernel makes no checks and gets the size already rounded down to even; Nv12Rows would drop
  // the same odd column and row itself, so both branches convert the same area.
  VEXA_FN(vexa_own_YUY2ToNV12Rows)
  (src, srcStep, dstY, dstYStep, dstUV, dstUVStep, VexaiSize{size.width & ~1, size.height & ~1});
#else
  Nv12Rows(src, srcStep, dstY, dstYStep, dstUV, dstUVStep, size);
#endif
  return vexaStsNoError;
}
#endif

// ---- YUY2 to grey ----

#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
void VEXA_FN(vexa_own_YUY2ToGrayRow)(const uint8_t* src, uint8_t* dst, int32_t count) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  yuy2_split_wide::GrayRow(src, dst, count);
#else
  SplitRow(src, dst, nullptr, count);
#endif
}
#endif

VexaStatus VEXA_FN(vexaiYUY2ToGray_8u_C2C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + ptrdiff_t{y} * srcStep;
    uint8_t* d = dst + ptrdiff_t{y} * dstStep;
#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
    // The row kernel is declared for multiples of 4, so the rest is copied here: width 7 gives a
    // body of 4 and three single Y bytes. Below width 4 the kernel is called with a count of 0.
    const int32_t body = size.width & ~3;
    VEXA_FN(vexa_own_YUY2ToGrayRow)(s, d, body);
    for (int32_t k = body; k < size.width; ++k) d[k] = s[2 * k];
#else
    // No row kernel is declared below SSSE3, and SplitRow takes any width.
    SplitRow(s, d, nullptr, size.width);
#endif
  }
  return vexaStsNoError;
}

// ---- colour to grey ----

#if VEXA_LEVEL <= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_ColorToGrayRow8u)(const uint8_t* src, uint8_t* dst, int32_t width,
                                        const int32_t fixedWeights[3], int32_t pixelSize) {
  // Any pixel size other than 3 is handled as 4.
  if (pixelSize == 3)
    GrayRow<3>(src, dst, width, fixedWeights);
  else
    GrayRow<4>(src, dst, width, fixedWeights);
}

// The weights are converted once, so all rows share the same fixed-point values. The level's row
// routine expects them in that form, not as floats.
void VEXA_FN(vexa_own_ColorToGray8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, const float* weights,
                                     int32_t pixelSize) {
  int32_t w[3];
  FixWeights(weights, false, w);
  for (int32_t y = 0; y < size.height; ++y) VEXA_FN(vexa_own_ColorToGrayRow8u)
  (src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width, w, pixelSize);
}

VexaStatus VEXA_FN(vexaiColorToGray_8u_C3C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                              int32_t dstStep, VexaiSize size,
                                              const float* weights) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  VEXA_FN(vexa_own_ColorToGray8u)(src, srcStep, dst, dstStep, size, weights, 3);
  return vexaStsNoError;
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
// Not built for level 3, because its table entry is the SSSE3 variant.
VexaStatus VEXA_FN(vexaiColorToGray_8u_AC4C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, VexaiSize size,
                                               const float* weights) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
  // The SSSE3 four-byte form runs the plane routine of level 3 (the same arithmetic).
  vexa_own_ColorToGray8u_movbe(src, srcStep, dst, dstStep, size, weights, 4);
#else
  VEXA_FN(vexa_own_ColorToGray8u)(src, srcStep, dst, dstStep, size, weights, 4);
#endif
  return vexaStsNoError;
}
#endif

#else  // AVX2 and AVX-512: whole planes, the three-byte weights by a single-precision FMA.

void VEXA_FN(vexa_own_ColorToGray8uC3)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, const float* weights) {
  int32_t w[3];
  // Three-byte pixels take the fused conversion and four-byte ones the double one, so the same
  // weights can in rare cases give different fixed-point values for the two formats.
  FixWeights(weights, true, w);
  GrayPlane<3>(src, srcStep, dst, dstStep, size, w);
}

void VEXA_FN(vexa_own_ColorToGray8uAC4)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                        int32_t dstStep, VexaiSize size, const float* weights) {
  int32_t w[3];
  FixWeights(weights, false, w);
  GrayPlane<4>(src, srcStep, dst, dstStep, size, w);
}

VexaStatus VEXA_FN(vexaiColorToGray_8u_C3C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                              int32_t dstStep, VexaiSize size,
                                              const float* weights) {
  // The plane routine does no checks, so this has to come first; a refused call then leaves the
  // destination untouched.
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  VEXA_FN(vexa_own_ColorToGray8uC3)(src, srcStep, dst, dstStep, size, weights);
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiColorToGray_8u_AC4C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, VexaiSize size,
                                               const float* weights) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  VEXA_FN(vexa_own_ColorToGray8uAC4)(src, srcStep, dst, dstStep, size, weights);
  return vexaStsNoError;
}
#endif

}  // namespace vexa::provider
