// Add constant with scale factor: (source + value) * 2^-s, rounded (ties to even) and saturated.
// Builds of the 8-bit form at levels 1 (also 0), 2, 3, 4, 5, 6 and of the 16-bit form at levels
// 1 (also 0), 2 (also 3), 4, 5, 6. The fast paths call the copy and fill builds of their own level.
// Every kernel reads a block before writing it, so destination = source works in place.
#include <immintrin.h>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

// The rule for one pixel of either width (max = 255 or 65535).
uint32_t Rule(uint32_t x, int s, uint32_t max) {
  if (s == 0) return x < max ? x : max;
  if (s > 0) return (x + (1u << (s - 1)) - 1 + ((x >> s) & 1)) >> s;
  if (s <= -16) return x != 0 ? max : 0;  // compared as is: -s overflows for the lowest s
  uint64_t up = uint64_t{x} << -s;
  return up < max ? static_cast<uint32_t>(up) : max;
}

__m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// 8-bit rows, one kernel per scale class.
enum class Class8 { Add, Half, Down, Up, NonZero };

[[gnu::always_inline]] inline void Row8(Class8 c, const uint8_t* s, uint8_t v, uint8_t* d,
                                        int32_t w, int shift) {
  const __m128i vv8 = _mm_set1_epi8(static_cast<char>(v));
  const __m128i vv16 = _mm_set1_epi16(v);
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi16(1);
  const __m128i cnt = _mm_cvtsi32_si128(shift);
  const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(shift > 0 ? (1 << (shift - 1)) - 1 : 0));
  int32_t x = 0;
  for (; x + 16 <= w; x += 16) {
    __m128i a = Load(s + x);
    __m128i r;
    switch (c) {
      case Class8::Add:
        r = _mm_adds_epu8(a, vv8);
        break;
      case Class8::NonZero:
        r = _mm_andnot_si128(_mm_cmpeq_epi8(a, zero), _mm_set1_epi8(-1));
        break;
      case Class8::Up: {
        __m128i m = _mm_adds_epu8(a, vv8);
        r = _mm_packus_epi16(_mm_sll_epi16(_mm_unpacklo_epi8(m, zero), cnt),
                             _mm_sll_epi16(_mm_unpackhi_epi8(m, zero), cnt));
        break;
      }
      default: {
        // Half and Down: x + bias + ((x >> s) & 1), shifted down; 16-bit lanes hold every sum.
        __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), vv16);
        __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), vv16);
        lo = _mm_srl_epi16(
            _mm_add_epi16(_mm_add_epi16(lo, bias), _mm_and_si128(_mm_srl_epi16(lo, cnt), one)),
            cnt);
        hi = _mm_srl_epi16(
            _mm_add_epi16(_mm_add_epi16(hi, bias), _mm_and_si128(_mm_srl_epi16(hi, cnt), one)),
            cnt);
        r = _mm_packus_epi16(lo, hi);
        break;
      }
    }
    Store(d + x, r);
  }
  const int s8 =
      c == Class8::Up ? -shift : (c == Class8::NonZero ? -8 : (c == Class8::Add ? 0 : shift));
  for (; x < w; ++x) d[x] = static_cast<uint8_t>(Rule(uint32_t{s[x]} + v, s8, 255));
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
// 16-bit rows: one kernel for every scale factor outside the fast paths.
void Row16(const uint16_t* s, uint16_t v, uint16_t* d, int32_t w, int sf) {
  const __m128i vv = _mm_set1_epi16(static_cast<int16_t>(v));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi8(-1);
  int32_t x = 0;
  if (sf <= -16) {
    for (; x + 8 <= w; x += 8)
      Store(d + x, _mm_andnot_si128(_mm_cmpeq_epi16(Load(s + x), zero), ones));
  } else if (sf < 0) {
    const __m128i cnt = _mm_cvtsi32_si128(-sf);
    const __m128i lim = _mm_set1_epi16(static_cast<int16_t>(0xFFFF >> -sf));
    for (; x + 8 <= w; x += 8) {
      __m128i m = _mm_adds_epu16(Load(s + x), vv);
      __m128i over = _mm_andnot_si128(_mm_cmpeq_epi16(_mm_subs_epu16(m, lim), zero), ones);
      Store(d + x, _mm_or_si128(_mm_sll_epi16(m, cnt), over));
    }
  } else if (sf == 0) {
    for (; x + 8 <= w; x += 8) Store(d + x, _mm_adds_epu16(Load(s + x), vv));
  } else {
    const __m128i cnt = _mm_cvtsi32_si128(sf);
    const __m128i v32 = _mm_set1_epi32(v);
    const __m128i bias = _mm_set1_epi32((1 << (sf - 1)) - 1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i flip32 = _mm_set1_epi32(0x8000);
    const __m128i flip16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    for (; x + 8 <= w; x += 8) {
      __m128i a = Load(s + x);
      __m128i lo = _mm_add_epi32(_mm_unpacklo_epi16(a, zero), v32);
      __m128i hi = _mm_add_epi32(_mm_unpackhi_epi16(a, zero), v32);
      lo = _mm_srl_epi32(
          _mm_add_epi32(_mm_add_epi32(lo, bias), _mm_and_si128(_mm_srl_epi32(lo, cnt), one)), cnt);
      hi = _mm_srl_epi32(
          _mm_add_epi32(_mm_add_epi32(hi, bias), _mm_and_si128(_mm_srl_epi32(hi, cnt), one)), cnt);
      // Unsigned 16-bit pack through the signed one: results are at most 65535.
      __m128i packed = _mm_packs_epi32(_mm_sub_epi32(lo, flip32), _mm_sub_epi32(hi, flip32));
      Store(d + x, _mm_xor_si128(packed, flip16));
    }
  }
  for (; x < w; ++x) d[x] = static_cast<uint16_t>(Rule(uint32_t{s[x]} + v, sf, 65535));
}
#endif

}  // namespace

// Row kernels, one per scale class of the 8-bit form, and the one of the 16-bit form.
void VEXA_FN(vexa_own_AddCRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t width) {
  Row8(Class8::Add, src, value, dst, width, 0);
}
void VEXA_FN(vexa_own_AddCHalfRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                     int32_t width) {
  Row8(Class8::Half, src, value, dst, width, 1);
}
void VEXA_FN(vexa_own_AddCScaleDownRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                          int32_t width, int32_t shift) {
  Row8(Class8::Down, src, value, dst, width, shift);
}
void VEXA_FN(vexa_own_AddCScaleUpRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                        int32_t width, int32_t shift) {
  Row8(Class8::Up, src, value, dst, width, shift);
}
void VEXA_FN(vexa_own_NonZeroMaskRow8u)(const uint8_t* src, uint8_t* dst, int32_t width) {
  Row8(Class8::NonZero, src, 0, dst, width, 0);
}
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
void VEXA_FN(vexa_own_AddCRow16u)(const uint16_t* src, uint16_t value, uint16_t* dst, int32_t width,
                                  int32_t scaleFactor) {
  Row16(src, value, dst, width, scaleFactor);
}
#endif

VexaStatus VEXA_FN(vexaiAddC_8u_C1RSfs)(const uint8_t* src, int32_t srcStep, uint8_t value,
                                        uint8_t* dst, int32_t dstStep, VexaiSize size,
                                        int32_t scaleFactor) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.height <= 0 || size.width <= 0) return vexaStsBadSize;
  const int s = scaleFactor;
  const int32_t w = size.width;
  if (s > 9) return VEXA_FN(vexaiSet_8u_C1R)(0, dst, dstStep, size);
  if (s == 0 && value == 0) return VEXA_FN(vexaiCopy_8u_C1R)(src, srcStep, dst, dstStep, size);
  if (s <= -8 && value != 0) return VEXA_FN(vexaiSet_8u_C1R)(255, dst, dstStep, size);
  for (int32_t y = 0; y < size.height; ++y, src += srcStep, dst += dstStep) {
    if (s == 0)
      VEXA_FN(vexa_own_AddCRow8u)(src, value, dst, w);
    else if (s == 1)
      VEXA_FN(vexa_own_AddCHalfRow8u)(src, value, dst, w);
    else if (s > 0)
      VEXA_FN(vexa_own_AddCScaleDownRow8u)(src, value, dst, w, s);
    else if (s >= -7)
      VEXA_FN(vexa_own_AddCScaleUpRow8u)(src, value, dst, w, -s);
    else
      VEXA_FN(vexa_own_NonZeroMaskRow8u)(src, dst, w);
  }
  return vexaStsNoError;
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
VexaStatus VEXA_FN(vexaiAddC_16u_C1RSfs)(const uint16_t* src, int32_t srcStep, uint16_t value,
                                         uint16_t* dst, int32_t dstStep, VexaiSize size,
                                         int32_t scaleFactor) {
  const int s = scaleFactor;
  // The fast paths come first and leave the remaining checks to the copy and the fill.
  if (s == 0 && value == 0) return VEXA_FN(vexaiCopy_16u_C1R)(src, srcStep, dst, dstStep, size);
  if (s >= 18) {
    if (src == nullptr) return vexaStsNullPointer;
    return VEXA_FN(vexaiSet_16u_C1R)(0, dst, dstStep, size);
  }
  if (s <= -16 && value != 0) {
    if (src == nullptr) return vexaStsNullPointer;
    return VEXA_FN(vexaiSet_16u_C1R)(65535, dst, dstStep, size);
  }
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const auto* s8 = reinterpret_cast<const uint8_t*>(src);
  auto* d8 = reinterpret_cast<uint8_t*>(dst);
  for (int32_t y = 0; y < size.height; ++y, s8 += srcStep, d8 += dstStep)
    VEXA_FN(vexa_own_AddCRow16u)
  (reinterpret_cast<const uint16_t*>(s8), value, reinterpret_cast<uint16_t*>(d8), size.width, s);
  return vexaStsNoError;
}
#endif

}  // namespace vexa::zanto15
