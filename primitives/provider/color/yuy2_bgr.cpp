// YUY2 to B,G,R,alpha and B,G,R of one level. The generic level uses the rounded 16.16 form for
// every pixel. Levels 1 to 5 convert blocks of 8 pixels in 16-bit fixed point (eighths, truncated,
// for B,G,R,alpha; sixteenths with floored negative chroma products for B,G,R) and the rest in the
// 16.16 form with the biased constants; levels 6 and 7 convert blocks in sixteenths, rounded, 16
// pixels a step, and the rest with their own 16.16 coefficients. Each high multiply is exact, so
// the block size changes no byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
#include <immintrin.h>
#endif

#include "primitives/provider/color/color_levels.h"
#include "primitives/provider/levels.h"

// Level 3 runs the SSSE3 variants.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace vexa::provider {
namespace {

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
#include "primitives/zanto15/yuy2_lanes.h"
#endif

constexpr bool kWide = VEXA_LEVEL >= VEXA_LEVEL_AVX2;

uint8_t Sat(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The 16.16 forms: rounded (generic), with the biased constants (row ends of levels 1 to 5) or with
// the coefficients of the row ends of levels 6 and 7.
struct Scalar16 {
  int y, bu, gu, gv, rv, kb, kg, kr;
};
constexpr Scalar16 kEnds = VEXA_LEVEL == VEXA_LEVEL_GENERIC
                               ? Scalar16{76284, 132186, 25690, 53281, 104595, 32768, 32768, 32768}
                           : kWide
                               ? Scalar16{76282, 132184, 25689, 53279, 104593, 32768, 32768, 32768}
                               : Scalar16{76284, 132186, 25690, 53281, 104595, -13, -14, -57};

template <int kCh>
[[gnu::always_inline]] inline void PutScalar(uint8_t* d, int y, int u, int v, uint8_t alpha) {
  const Scalar16& k = kEnds;
  const int t = k.y * (y - 16);
  d[0] = Sat((t + k.bu * (u - 128) + k.kb) >> 16);
  d[1] = Sat((t - k.gu * (u - 128) - k.gv * (v - 128) + k.kg) >> 16);
  d[2] = Sat((t + k.rv * (v - 128) + k.kr) >> 16);
  if constexpr (kCh == 4) d[3] = alpha;
}

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC && !(VEXA_LEVEL >= VEXA_LEVEL_AVX2)
int H(int c, int x) { return (c * x) >> 16; }

// The B,G,R vector form on one pixel, for the pairs after the blocks.
[[gnu::always_inline]] inline void PutPairForm(uint8_t* d, int y, int u, int v) {
  const int yq = 128 * (y - 16), uq = 128 * (u - 128), vq = 128 * (v - 128);
  const int b8 = H(9535, yq) + 8;
  d[0] = Sat((b8 + H(16523, uq)) >> 4);
  d[1] = Sat((H(9535, yq) + H(-6660, vq) + H(-3211, uq) + 8) >> 4);
  d[2] = Sat((b8 + H(13074, vq)) >> 4);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
inline __m128i Xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
inline __m256i Xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
// Unsigned bytes of `a` times signed bytes of `b`, each pair summed into a 16-bit lane.
inline __m128i MaddUbs(__m128i a, __m128i b) { return _mm_maddubs_epi16(a, b); }
inline __m256i MaddUbs(__m256i a, __m256i b) { return _mm256_maddubs_epi16(a, b); }
#endif

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
// The block form of the level on YUY2 lanes (Y0|U, Y1|V, ...) as 16-bit B, G, R lanes.
template <int kCh, typename V>
[[gnu::always_inline]] inline void Vector(V x, V* b, V* g, V* r) {
  V y, c;
  auto k = [&](int value) { return Splat(x, Pair(value, value)); };
  if constexpr (kWide) {
    // 128 (C - 128) as one multiply-add: the flipped top bit makes C a signed C - 128.
    c = MaddUbs(Splat(x, Pair(0x8000, 0x8000)), Xor(x, Splat(x, Pair(0x8000, 0x8000))));
    // 64 (Y - 16) from one multiply-add of the bytes; its high product by 2 x 9535 is that of
    // 128 (Y - 16) by 9535.
    const V y64 = Add(MaddUbs(x, Splat(x, 0x00400040)), k(-1024));
    // Each chroma product is taken once per pair and then spread over both pixels (or summed
    // within the pair for G): the same high products and the same 16-bit sums as per pixel.
    const V y9 = MulHi(y64, k(19070));
    const V b8 = Add(y9, k(8));
    const V br = MulHi(c, Splat(x, Pair(16523, 13074)));  // U for B | V for R
    const V gg = MulHi(c, Splat(x, Pair(3211, 6660)));
    // The sixteenths: shifts for B and G, the same floor as the high product by 4096 for R,
    // which keeps the shift and the multiply units about equally busy.
    *b = Sra<4>(Add(b8, FromEven(br)));
    *r = MulHi(Add(b8, FromOdd(br)), k(4096));
    *g = Sra<4>(Sub(b8, PairSum(gg)));
    return;
  }
  Split(x, &y, &c);
  const V u = FromEven(c);
  const V v = FromOdd(c);
  if constexpr (kCh == 4) {  // eighths, truncated
    const V a = MulHi(y, k(4767));
    *b = Sra<3>(Add(a, MulHi(u, k(8261))));
    *g = Sra<3>(Sub(Sub(a, MulHi(u, k(1605))), MulHi(v, k(3330))));
    *r = Sra<3>(Add(a, MulHi(v, k(6537))));
    return;
  }
  const V y9 = MulHi(y, k(9535));
  const V b8 = Add(y9, k(8));
  *b = Sra<4>(Add(b8, MulHi(u, k(16523))));
  *r = Sra<4>(Add(b8, MulHi(v, k(13074))));
  *g = Sra<4>(Add(Add(Add(y9, MulHi(v, k(-6660))), MulHi(u, k(-3211))), k(8)));
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// 16 pixels of 16-bit channels as 4-byte pixels b g r a: pixels 0-3 | 8-11 in p0, 4-7 | 12-15
// in p1.
[[gnu::always_inline]] inline void Quads(__m256i b, __m256i g, __m256i r, __m256i a, __m256i* p0,
                                         __m256i* p1) {
  const __m256i br = _mm256_packus_epi16(b, r);  // b0-7 r0-7 | b8-15 r8-15
  const __m256i ga = _mm256_packus_epi16(g, a);
  const __m256i bg = _mm256_unpacklo_epi8(br, ga);  // b g pairs of pixels 0-7 | 8-15
  const __m256i ra = _mm256_unpackhi_epi8(br, ga);
  *p0 = _mm256_unpacklo_epi16(bg, ra);
  *p1 = _mm256_unpackhi_epi16(bg, ra);
}

template <int kCh>
[[gnu::always_inline]] inline void Block(const uint8_t* s, uint8_t* d, __m256i alpha) {
  __m256i b, g, r;
  Vector<kCh>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), &b, &g, &r);
  auto* out = reinterpret_cast<__m128i*>(d);
  if constexpr (kCh == 4) {
    __m256i p0, p1;
    Quads(b, g, r, alpha, &p0, &p1);
    // Four 128-bit stores: a lane-crossing permute costs more here than the extra stores.
    _mm_storeu_si128(out, _mm256_castsi256_si128(p0));
    _mm_storeu_si128(out + 1, _mm256_castsi256_si128(p1));
    _mm_storeu_si128(out + 2, _mm256_extracti128_si256(p0, 1));
    _mm_storeu_si128(out + 3, _mm256_extracti128_si256(p1, 1));
  } else {
    // Each lane's 8 pixels as 24 bytes straight from the packed channels (Store3's shuffles on
    // both lanes at once): 16 bytes, then 8.
    const __m256i bg = _mm256_packus_epi16(b, g);  // b0-7 g0-7 | b8-15 g8-15
    const __m256i rr = _mm256_packus_epi16(r, r);
    auto mask = [](__m128i m) { return _mm256_broadcastsi128_si256(m); };
    const __m256i first = _mm256_or_si256(
        _mm256_shuffle_epi8(
            bg, mask(_mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5))),
        _mm256_shuffle_epi8(
            rr, mask(_mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1))));
    const __m256i last = _mm256_or_si256(
        _mm256_shuffle_epi8(
            bg, mask(_mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1))),
        _mm256_shuffle_epi8(
            rr, mask(_mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1))));
    _mm_storeu_si128(out, _mm256_castsi256_si128(first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), _mm256_castsi256_si128(last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 24), _mm256_extracti128_si256(first, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 40), _mm256_extracti128_si256(last, 1));
  }
}

// Blocks of 16 pixels, then one of 8 (a 128-bit step of the same form); returns the pixels done.
template <int kCh>
[[gnu::always_inline]] inline int32_t Blocks(const uint8_t* s, uint8_t* d, int32_t w,
                                             uint8_t alpha) {
  const __m256i a = _mm256_set1_epi16(alpha);
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) Block<kCh>(s + 2 * x, d + kCh * x, a);
  if (w & 8) {
    __m128i b, g, r;
    Vector<kCh>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x)), &b, &g, &r);
    if constexpr (kCh == 4) {
      __m128i lo, hi;
      Interleave4(b, g, r, _mm256_castsi256_si128(a), &lo, &hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), hi);
    } else {
      Store3(d + 3 * x, b, g, r, 8);
    }
    x += 8;
  }
  return x;
}
#elif VEXA_LEVEL != VEXA_LEVEL_GENERIC
// Blocks of 8 pixels (two per 16-pixel step); returns the pixels done.
template <int kCh>
[[gnu::always_inline]] inline int32_t Blocks(const uint8_t* s, uint8_t* d, int32_t w,
                                             uint8_t alpha) {
  const __m128i a = _mm_set1_epi16(alpha);
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m128i b, g, r;
    Vector<kCh>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * x)), &b, &g, &r);
    if constexpr (kCh == 4) {
      __m128i lo, hi;
      Interleave4(b, g, r, a, &lo, &hi);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x), lo);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * x + 16), hi);
    } else {
      Store3(d + 3 * x, b, g, r, 8);
    }
  }
  return x;
}
#endif

template <int kCh>
[[gnu::always_inline]] inline void Row(const uint8_t* s, uint8_t* d, int32_t w, uint8_t alpha) {
  int32_t x = 0;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  x = Blocks<kCh>(s, d, w, alpha);
#endif
  for (; x + 2 <= w; x += 2) {
    const uint8_t* q = s + 2 * x;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC && !(VEXA_LEVEL >= VEXA_LEVEL_AVX2)
    if constexpr (kCh == 3) {
      PutPairForm(d + 3 * x, q[0], q[1], q[3]);
      PutPairForm(d + 3 * x + 3, q[2], q[1], q[3]);
      continue;
    }
#endif
    PutScalar<kCh>(d + kCh * x, q[0], q[1], q[3], alpha);
    PutScalar<kCh>(d + kCh * (x + 1), q[2], q[1], q[3], alpha);
  }
  if (x < w) {
    // The last pixel of an odd row takes the V of the pair before it; alone in its row, its own U.
    const uint8_t* q = s + 2 * x;
    PutScalar<kCh>(d + kCh * x, q[0], q[1], w == 1 ? q[1] : q[-1], alpha);
  }
}

template <int kCh>
void Plane(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
           uint8_t alpha) {
  for (int32_t y = 0; y < size.height; ++y)
    Row<kCh>(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width, alpha);
}

VexaStatus Check(const uint8_t* src, const uint8_t* dst, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || (!kWide && size.width < 2)) return vexaStsBadSize;
  return vexaStsNoError;
}

}  // namespace

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_YUY2ToBGRARow)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, uint8_t alpha) {
  Plane<4>(src, srcStep, dst, dstStep, size, alpha);
}
void VEXA_FN(vexa_own_YUY2ToBGRRow)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size) {
  Plane<3>(src, srcStep, dst, dstStep, size, 0);
}
#endif

VexaStatus VEXA_FN(vexaiYUY2ToBGRA_8u_C2C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size, uint8_t alpha) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
  VEXA_FN(vexa_own_YUY2ToBGRARow)(src, srcStep, dst, dstStep, size, alpha);
#else
  Plane<4>(src, srcStep, dst, dstStep, size, alpha);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiYUY2ToBGR_8u_C2C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
  VEXA_FN(vexa_own_YUY2ToBGRRow)(src, srcStep, dst, dstStep, size);
#else
  Plane<3>(src, srcStep, dst, dstStep, size, 0);
#endif
  return vexaStsNoError;
}

}  // namespace vexa::provider
#endif  // VEXA_LEVEL != VEXA_LEVEL_MOVBE
