// Add constant with scale factor, 8-bit: the variant of each level group with the row kernels its
// level builds. Levels 0 and 1 (SSE3 object) build all five kernels in SSE2 instructions; levels 2
// and 4 build only the halving and right-shift kernels and borrow the others from levels 0 and 1;
// levels 3, 5 (128-bit AVX) and 6 (256-bit, with its own halving form) build all five. Every
// kernel reads a block before writing it, so the destination may be the source.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3 || VEXA_LEVEL == VEXA_LEVEL_SSE41
#define VEXA_DLL_OWN(name) VEXA_CAT(name, _sse3)
#else
#define VEXA_DLL_OWN(name) VEXA_FN(name)
#define VEXA_DLL_ALL_KERNELS 1
#endif

// The rule on one pixel, for the bytes a vector block leaves at a row's end.
uint8_t Rule(int s, uint8_t c, int sf) {
  s += c;
  if (sf == 0) return static_cast<uint8_t>(s > 255 ? 255 : s);
  if (sf > 0) return static_cast<uint8_t>((s + (1 << (sf - 1)) - 1 + ((s >> sf) & 1)) >> sf);
  if (sf <= -8) return s != 0 ? 255 : 0;
  const int up = s << -sf;
  return static_cast<uint8_t>(up > 255 ? 255 : up);
}

#ifdef __AVX2__
using V = __m256i;
constexpr int32_t kBytes = 32;
[[maybe_unused]] V Ld(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
[[maybe_unused]] void St(uint8_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
[[maybe_unused]] V Bytes(uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }
[[maybe_unused]] V Words(int v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
[[maybe_unused]] V AddSat(V a, V b) { return _mm256_adds_epu8(a, b); }
[[maybe_unused]] V Zero() { return _mm256_setzero_si256(); }
[[maybe_unused]] V Lo(V a) { return _mm256_unpacklo_epi8(a, Zero()); }
[[maybe_unused]] V Hi(V a) { return _mm256_unpackhi_epi8(a, Zero()); }
[[maybe_unused]] V Pack(V lo, V hi) { return _mm256_packus_epi16(lo, hi); }
[[maybe_unused]] V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
[[maybe_unused]] V And(V a, V b) { return _mm256_and_si256(a, b); }
[[maybe_unused]] V ShiftRight16(V a, __m128i n) { return _mm256_srl_epi16(a, n); }
[[maybe_unused]] V ShiftLeft16(V a, __m128i n) { return _mm256_sll_epi16(a, n); }
[[maybe_unused]] V NonZero(V a) {
  return _mm256_xor_si256(_mm256_cmpeq_epi8(a, Zero()), _mm256_set1_epi8(-1));
}
#else
using V = __m128i;
constexpr int32_t kBytes = 16;
[[maybe_unused]] V Ld(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
[[maybe_unused]] void St(uint8_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
[[maybe_unused]] V Bytes(uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }
[[maybe_unused]] V Words(int v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
[[maybe_unused]] V AddSat(V a, V b) { return _mm_adds_epu8(a, b); }
[[maybe_unused]] V Zero() { return _mm_setzero_si128(); }
[[maybe_unused]] V Lo(V a) { return _mm_unpacklo_epi8(a, Zero()); }
[[maybe_unused]] V Hi(V a) { return _mm_unpackhi_epi8(a, Zero()); }
[[maybe_unused]] V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
[[maybe_unused]] V Add16(V a, V b) { return _mm_add_epi16(a, b); }
[[maybe_unused]] V And(V a, V b) { return _mm_and_si128(a, b); }
[[maybe_unused]] V ShiftRight16(V a, __m128i n) { return _mm_srl_epi16(a, n); }
[[maybe_unused]] V ShiftLeft16(V a, __m128i n) { return _mm_sll_epi16(a, n); }
[[maybe_unused]] V NonZero(V a) {
  return _mm_xor_si128(_mm_cmpeq_epi8(a, Zero()), _mm_set1_epi8(-1));
}
#endif

// Applies `block` to whole vectors of a row, then the rule to the bytes left.
template <typename Block>
void Row(const uint8_t* s, uint8_t c, uint8_t* d, int32_t w, int sf, Block block) {
  int32_t x = 0;
  for (; x + kBytes <= w; x += kBytes) St(d + x, block(Ld(s + x)));
  for (; x < w; ++x) d[x] = Rule(s[x], c, sf);
}

// (s + 2^(sf-1) - 1 + ((s >> sf) & 1)) >> sf on 16-bit lanes, for 1 <= sf <= 9.
V RoundDown16(V s, V bias, __m128i n) {
  const V odd = And(ShiftRight16(s, n), Words(1));
  return ShiftRight16(Add16(Add16(s, bias), odd), n);
}

void ShiftRightRow(const uint8_t* s, uint8_t c, uint8_t* d, int32_t w, int sf) {
  const V cw = Words(c);
  const V bias = Words((1 << (sf - 1)) - 1);
  const __m128i n = _mm_cvtsi32_si128(sf);
  Row(s, c, d, w, sf, [&](V a) {
    return Pack(RoundDown16(Add16(Lo(a), cw), bias, n), RoundDown16(Add16(Hi(a), cw), bias, n));
  });
}

VexaStatus CheckArguments(const uint8_t* src, const uint8_t* dst, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  return size.width <= 0 || size.height <= 0 ? vexaStsBadSize : vexaStsNoError;
}

}  // namespace

#ifdef VEXA_DLL_ALL_KERNELS
void VEXA_FN(vexa_own_AddCRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t width) {
  const V c = Bytes(value);
  Row(src, value, dst, width, 0, [&](V a) { return AddSat(a, c); });
}

void VEXA_FN(vexa_own_AddCShiftLeftRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                          int32_t width, int32_t shift) {
  const V c = Bytes(value);
  const __m128i n = _mm_cvtsi32_si128(shift);
  Row(src, value, dst, width, -shift, [&](V a) {
    const V s = AddSat(a, c);
    return Pack(ShiftLeft16(Lo(s), n), ShiftLeft16(Hi(s), n));
  });
}

void VEXA_FN(vexa_own_NonZeroToMaxRow8u)(const uint8_t* src, uint8_t* dst, int32_t width) {
  Row(src, 0, dst, width, -8, [](V a) { return NonZero(a); });
}
#endif

void VEXA_FN(vexa_own_AddCHalfRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                     int32_t width) {
#ifdef __AVX2__
  // The rounding byte average, less 1 where the sum is 1 more than a multiple of 4: ties to even.
  const V c = Bytes(value);
  Row(src, value, dst, width, 1, [&](V a) {
    const V low2 = And(_mm256_add_epi8(a, c), Bytes(3));
    return _mm256_sub_epi8(_mm256_avg_epu8(a, c), And(_mm256_cmpeq_epi8(low2, Bytes(1)), Bytes(1)));
  });
#else
  ShiftRightRow(src, value, dst, width, 1);
#endif
}

void VEXA_FN(vexa_own_AddCShiftRightRow8u)(const uint8_t* src, uint8_t value, uint8_t* dst,
                                           int32_t width, int32_t shift) {
  ShiftRightRow(src, value, dst, width, shift);
}

VexaStatus VEXA_FN(vexaiAddC_8u_C1RSfs)(const uint8_t* src, int32_t srcStep, uint8_t value,
                                        uint8_t* dst, int32_t dstStep, VexaiSize size,
                                        int32_t scaleFactor) {
  if (VexaStatus st = CheckArguments(src, dst, size); st != vexaStsNoError) return st;
  const int32_t sf = scaleFactor, w = size.width;
  // The shortcuts: results that are a copy or one value throughout.
  if (sf == 0 && value == 0) return VEXA_FN(vexaiCopy_8u_C1R)(src, srcStep, dst, dstStep, size);
  if (sf <= -8 && value != 0) return VEXA_FN(vexaiSet_8u_C1R)(255, dst, dstStep, size);
  if (sf >= 10) return VEXA_FN(vexaiSet_8u_C1R)(0, dst, dstStep, size);
  // The kernel of the scale class is chosen once, before the rows.
  const auto rows = [&](auto kernel) {
    for (int32_t y = 0; y < size.height; ++y)
      kernel(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep);
    return vexaStsNoError;
  };
  using Src = const uint8_t*;
  using Dst = uint8_t*;
  if (sf == 0) return rows([&](Src s, Dst d) { VEXA_DLL_OWN(vexa_own_AddCRow8u)(s, value, d, w); });
  if (sf <= -8)
    return rows([&](Src s, Dst d) { VEXA_DLL_OWN(vexa_own_NonZeroToMaxRow8u)(s, d, w); });
  if (sf < 0)
    return rows([&](Src s, Dst d) {
      VEXA_DLL_OWN(vexa_own_AddCShiftLeftRow8u)(s, value, d, w, -sf);
    });
  if (sf == 1) return rows([&](Src s, Dst d) { VEXA_FN(vexa_own_AddCHalfRow8u)(s, value, d, w); });
  return rows([&](Src s, Dst d) { VEXA_FN(vexa_own_AddCShiftRightRow8u)(s, value, d, w, sf); });
}

}  // namespace vexa::zantodll
