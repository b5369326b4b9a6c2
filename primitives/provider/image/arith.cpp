// Constant arithmetic on 16-bit and float images, one object per level (level 3 has only its
// 16-bit copy and fill, in copy_set.cpp). Level 0 computes each pixel with the plain expressions;
// the vector levels compute the same values in registers: the add-constant rows 8 pixels a 16-byte
// vector at levels 1 to 5 and 16 a 32-byte vector at levels 6 and 7, the multiply rows 8 pixels a
// step at levels 1 to 4, 16 at levels 5 and 6 and 32 (two 64-byte vectors, masked at the ends)
// at level 7.
#include <immintrin.h>

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/shift.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

// Levels 2 and 3 share one add-constant variant, which takes the MOVBE copy and fill.
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
#define VEXA_ADDC_COPY vexa_own_Copy16u_movbe
#define VEXA_ADDC_SET vexa_own_Set16u_movbe
#else
#define VEXA_ADDC_COPY VEXA_FN(vexa_own_Copy16u)
#define VEXA_ADDC_SET VEXA_FN(vexa_own_Set16u)
#endif

// One pixel of the add-constant with scale: x = pixel + value without overflow; s > 0 divides by
// 2^s to nearest, ties to even; -15 <= s < 0 multiplies by 2^-s; both saturate at 65535; below
// -15 (only reached with value 0) a non-zero pixel gives 65535. s above 17, and s below -15 with
// a non-zero value, never reach a row (fills).
inline uint16_t AddCPixel(uint32_t p, uint32_t value, int32_t s) {
  if (s == 0) {
    const uint32_t x = p + value;
    return static_cast<uint16_t>(x > 65535 ? 65535 : x);
  }
  if (s > 0) {
    const uint32_t x = p + value;
    return static_cast<uint16_t>((x + ((1u << (s - 1)) - 1) + ((x >> s) & 1)) >> s);
  }
  if (s >= -15) {
    const uint32_t x = (p << -s) + (value << -s);
    return static_cast<uint16_t>(x > 65535 ? 65535 : x);
  }
  return static_cast<uint16_t>(p != 0 ? 65535 : 0);
}

void AddCRowPlain(const uint16_t* src, uint32_t value, uint16_t* dst, int64_t width, int32_t s) {
  for (int64_t i = 0; i < width; ++i) St(dst, i, AddCPixel(Ld(src, i), value, s));
}

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
// The vector of the level's add-constant rows: 16 bytes at levels 1 to 5, 32 at levels 6 and 7.
// The unpacks and packs of the 32-byte forms work within 16-byte lanes, so unpacking and packing
// again keeps the pixel order.
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
using V = __m256i;
constexpr int64_t kAddCPixels = 16;
inline V Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
inline void Store(uint16_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
inline V Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
inline V Set32(int v) { return _mm256_set1_epi32(v); }
inline V Zero() { return _mm256_setzero_si256(); }
inline V AddSat(V a, V b) { return _mm256_adds_epu16(a, b); }
inline V SubSat(V a, V b) { return _mm256_subs_epu16(a, b); }
inline V Eq16(V a, V b) { return _mm256_cmpeq_epi16(a, b); }
inline V Or(V a, V b) { return _mm256_or_si256(a, b); }
inline V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
inline V Lo32(V a) { return _mm256_unpacklo_epi16(a, _mm256_setzero_si256()); }
inline V Hi32(V a) { return _mm256_unpackhi_epi16(a, _mm256_setzero_si256()); }
inline V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
inline V And(V a, V b) { return _mm256_and_si256(a, b); }
inline V Srl32(V a, __m128i n) { return _mm256_srl_epi32(a, n); }
inline V Sll16(V a, __m128i n) { return _mm256_sll_epi16(a, n); }
inline V Pack32(V a, V b) { return _mm256_packus_epi32(a, b); }
#else
using V = __m128i;
constexpr int64_t kAddCPixels = 8;
inline V Load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(uint16_t* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline V Set32(int v) { return _mm_set1_epi32(v); }
inline V Zero() { return _mm_setzero_si128(); }
inline V AddSat(V a, V b) { return _mm_adds_epu16(a, b); }
inline V SubSat(V a, V b) { return _mm_subs_epu16(a, b); }
inline V Eq16(V a, V b) { return _mm_cmpeq_epi16(a, b); }
inline V Or(V a, V b) { return _mm_or_si128(a, b); }
inline V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
inline V Lo32(V a) { return _mm_unpacklo_epi16(a, _mm_setzero_si128()); }
inline V Hi32(V a) { return _mm_unpackhi_epi16(a, _mm_setzero_si128()); }
inline V Add32(V a, V b) { return _mm_add_epi32(a, b); }
inline V And(V a, V b) { return _mm_and_si128(a, b); }
inline V Srl32(V a, __m128i n) { return _mm_srl_epi32(a, n); }
inline V Sll16(V a, __m128i n) { return _mm_sll_epi16(a, n); }
// Unsigned 32-bit lanes of 0 to 65535 to 16 bits: moved into the signed range, packed, moved
// back (the unsigned pack is an SSE4.1 instruction).
inline V Pack32(V a, V b) {
  const V bias = _mm_set1_epi32(32768);
  return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)),
                       _mm_set1_epi16(static_cast<short>(0x8000)));
}
#endif

// The vector form of AddCPixel for one scale, its constants built once per call. A saturated
// 16-bit sum gives the same results for s <= 0 (any sum past 65535 saturates either way); a
// positive scale needs the sum's 17th bit, so it divides in 32-bit lanes.
class AddCVector {
 public:
  AddCVector(uint32_t value, int32_t s)
      : s_(s),
        value16_(Set16(static_cast<int>(value))),
        value32_(Set32(static_cast<int>(value))),
        half_(Set32(s > 0 ? static_cast<int>((1u << (s - 1)) - 1) : 0)),
        limit_(Set16(s < 0 && s >= -15 ? 65535 >> -s : 0)),
        count_(_mm_cvtsi32_si128(s > 0 ? s : s >= -15 ? -s : 0)) {}

  V operator()(V p) const {
    if (s_ == 0) return AddSat(p, value16_);
    if (s_ > 0) return Pack32(Divide(Add32(Lo32(p), value32_)), Divide(Add32(Hi32(p), value32_)));
    const V ones = Eq16(p, p);
    if (s_ >= -15) {
      // Sums above 65535 >> k give 65535 once shifted by k, the others shift exactly.
      const V x = AddSat(p, value16_);
      const V fits = Eq16(SubSat(x, limit_), Zero());
      return Or(Sll16(x, count_), AndNot(fits, ones));
    }
    return AndNot(Eq16(p, Zero()), ones);
  }

 private:
  V Divide(V x) const {
    const V odd = And(Srl32(x, count_), Set32(1));
    return Srl32(Add32(Add32(x, half_), odd), count_);
  }

  int32_t s_;
  V value16_, value32_, half_, limit_;
  __m128i count_;
};

// Rows of at least 8 pixels whose source and destination do not overlap go in vectors after
// single pixels up to the destination's vector boundary (a destination at an odd address never
// gets there and is stepped from its start); other rows pixel by pixel.
void AddCRow16u(const AddCVector& op, const uint16_t* src, uint32_t value, uint16_t* dst,
                int64_t width, int32_t s) {
  if (width < 8 || Overlap(src, dst, 2 * width)) {
    AddCRowPlain(src, value, dst, width, s);
    return;
  }
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 1) == 0)
    for (; i < width && (reinterpret_cast<uintptr_t>(dst + i) & (2 * kAddCPixels - 1)) != 0; ++i)
      St(dst, i, AddCPixel(Ld(src, i), value, s));
  for (; i + kAddCPixels <= width; i += kAddCPixels) Store(dst + i, op(Load(src + i)));
  AddCRowPlain(src + i, value, dst + i, width - i, s);
}
#endif

[[maybe_unused]] void MulCRowPlain(const float* src, float value, float* dst, int64_t width) {
  for (int64_t i = 0; i < width; ++i) St(dst, i, Ld(src, i) * value);
}

inline bool Aligned(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0;
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
// Levels 1 to 4: rows under 11 pixels pixel by pixel; a destination off a 4-byte boundary in
// unaligned steps of 8; otherwise single pixels to the destination's 16-byte boundary and aligned
// steps of 8, streamed when the source is then aligned too and more than 16384 steps remain
// (fenced by the caller). Returns whether it streamed.
bool MulCRow32f(const float* src, float value, float* dst, int64_t width) {
  if (width < 11) {
    MulCRowPlain(src, value, dst, width);
    return false;
  }
  const __m128 v = _mm_set1_ps(value);
  int64_t i = 0;
  if (!Aligned(dst, 4)) {
    for (; i + 8 <= width; i += 8) {
      _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(src + i), v));
      _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_loadu_ps(src + i + 4), v));
    }
    MulCRowPlain(src + i, value, dst + i, width - i);
    return false;
  }
  for (; i < width && !Aligned(dst + i, 16); ++i) St(dst, i, Ld(src, i) * value);
  const int64_t steps = (width - i) / 8;
  const bool nt = Aligned(src + i, 16) && steps > 16384;
  for (int64_t k = 0; k < steps; ++k, i += 8) {
    const __m128 a = _mm_mul_ps(_mm_loadu_ps(src + i), v);
    const __m128 b = _mm_mul_ps(_mm_loadu_ps(src + i + 4), v);
    if (nt) {
      _mm_stream_ps(dst + i, a);
      _mm_stream_ps(dst + i + 4, b);
    } else {
      _mm_store_ps(dst + i, a);
      _mm_store_ps(dst + i + 4, b);
    }
  }
  MulCRowPlain(src + i, value, dst + i, width - i);
  return nt;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX || VEXA_LEVEL == VEXA_LEVEL_AVX2
// 16 pixels (two 32-byte vectors) a step from `i`.
inline int64_t MulC16Steps(const float* src, __m256 v, float* dst, int64_t i, int64_t width) {
  for (; i + 16 <= width; i += 16) {
    _mm256_storeu_ps(dst + i, _mm256_mul_ps(_mm256_loadu_ps(src + i), v));
    _mm256_storeu_ps(dst + i + 8, _mm256_mul_ps(_mm256_loadu_ps(src + i + 8), v));
  }
  return i;
}

// Level 5: rows of at least 16 pixels on a 4-byte destination boundary get single pixels to the
// next 32-byte boundary and then 16 a step; other rows pixel by pixel. Level 6 steps rows of 16 to
// 28 pixels from their start.
void MulCRow32f(const float* src, float value, float* dst, int64_t width) {
  int64_t i = 0;
  if (width >= 16 && Aligned(dst, 4)) {
    const __m256 v = _mm256_set1_ps(value);
    if (VEXA_LEVEL == VEXA_LEVEL_AVX || width > 28)
      for (; i < width && !Aligned(dst + i, 32); ++i) St(dst, i, Ld(src, i) * value);
    i = MulC16Steps(src, v, dst, i, width);
  }
  MulCRowPlain(src + i, value, dst + i, width - i);
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX512
#include "primitives/provider/image/mulc_row_avx512.h"
#endif

}  // namespace

VexaStatus VEXA_FN(vexaiAddC_16u_C1RSfs)(const uint16_t* src, int32_t srcStep, uint16_t value,
                                         uint16_t* dst, int32_t dstStep, VexaiSize size,
                                         int32_t scaleFactor) {
  if (scaleFactor == 0 && value == 0) return VEXA_ADDC_COPY(src, srcStep, dst, dstStep, size);
  if (scaleFactor > 17) {
    if (src == nullptr) return vexaStsNullPointer;
    return VEXA_ADDC_SET(0, dst, dstStep, size);
  }
  if (scaleFactor < -15 && value != 0) {
    if (src == nullptr) return vexaStsNullPointer;
    return VEXA_ADDC_SET(65535, dst, dstStep, size);
  }
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  const AddCVector op(value, scaleFactor);
#endif
  for (int32_t y = 0; y < size.height; ++y) {
    auto* s = reinterpret_cast<const uint16_t*>(RowAt(src, srcStep, y));
    auto* d = reinterpret_cast<uint16_t*>(RowAt(dst, dstStep, y));
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
    AddCRowPlain(s, value, d, size.width, scaleFactor);
#else
    AddCRow16u(op, s, value, d, size.width, scaleFactor);
#endif
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiLShiftC_16u_C1R)(const uint16_t* src, int32_t srcStep, uint32_t shift,
                                         uint16_t* dst, int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (srcStep <= 0 || dstStep <= 0) return vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (shift > 15) return VEXA_FN(vexa_own_Set16u)(0, dst, dstStep, size);
  if (shift == 0) return VEXA_FN(vexa_own_Copy16u)(src, srcStep, dst, dstStep, size);
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  for (int32_t y = 0; y < size.height; ++y) {
    auto* s = reinterpret_cast<const uint16_t*>(RowAt(src, srcStep, y));
    auto* d = reinterpret_cast<uint16_t*>(RowAt(dst, dstStep, y));
    for (int32_t x = 0; x < size.width; ++x) St(d, x, static_cast<uint16_t>(Ld(s, x) << shift));
  }
#else
  VEXA_FN(vexa_own_LShiftC16u)
  (src, srcStep, dst, dstStep, static_cast<uint32_t>(size.width),
   static_cast<uint32_t>(size.height), shift);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiMulC_32f_C1R)(const float* src, int32_t srcStep, float value, float* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  [[maybe_unused]] bool streamed = false;
  for (int32_t y = 0; y < size.height; ++y) {
    auto* s = reinterpret_cast<const float*>(RowAt(src, srcStep, y));
    auto* d = reinterpret_cast<float*>(RowAt(dst, dstStep, y));
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
    MulCRowPlain(s, value, d, size.width);
#elif VEXA_LEVEL <= VEXA_LEVEL_SSE41
    streamed |= MulCRow32f(s, value, d, size.width);
#else
    MulCRow32f(s, value, d, size.width);
#endif
  }
  if (streamed) _mm_sfence();
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
  return vexaStsNoError;
}

#undef VEXA_ADDC_COPY
#undef VEXA_ADDC_SET
#endif

}  // namespace vexa::provider
