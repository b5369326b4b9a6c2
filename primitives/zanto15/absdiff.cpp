// Absolute difference |src1 - src2| of 8-bit and 16-bit regions: builds of levels 1, 2 (also 3),
// 4, 5 and 6. Every build makes the same checks in the same order and writes the same bytes; the
// 16-bit form of levels 1 to 3 streams past the caches when the three regions together are at least
// as large as the largest cache. Destination = source works: each block is read before it is
// written.
#include <immintrin.h>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

#ifdef __AVX2__
constexpr int32_t kVecBytes = 32;
using Vec = __m256i;
Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
Vec Diff8(Vec a, Vec b) { return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a)); }
Vec Diff16(Vec a, Vec b) {
  return _mm256_or_si256(_mm256_subs_epu16(a, b), _mm256_subs_epu16(b, a));
}
#else
constexpr int32_t kVecBytes = 16;
using Vec = __m128i;
Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
Vec Diff8(Vec a, Vec b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
Vec Diff16(Vec a, Vec b) { return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a)); }
#endif

VexaStatus Check(const void* a, int32_t as, const void* b, int32_t bs, const void* d, int32_t ds,
                 VexaiSize size, int psize) {
  if (a == nullptr || b == nullptr || d == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int64_t row = int64_t{size.width} * psize;
  if (as < row || bs < row || ds < row) return vexaStsBadStep;
  if (psize == 2 && ((as | bs | ds) & 1)) return vexaStsOddStep;
  return vexaStsNoError;
}

[[gnu::always_inline]] inline void Plane8(const uint8_t* a, int32_t as, const uint8_t* b,
                                          int32_t bs, uint8_t* d, int32_t ds, VexaiSize size) {
  for (int32_t y = 0; y < size.height; ++y, a += as, b += bs, d += ds) {
    int32_t x = 0;
    for (; x + kVecBytes <= size.width; x += kVecBytes)
      Store(d + x, Diff8(Load(a + x), Load(b + x)));
    for (; x < size.width; ++x)
      d[x] = static_cast<uint8_t>(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
  }
}

// `stream`: 16-pixel blocks with non-temporal stores (all pointers and steps 16-byte aligned).
[[gnu::always_inline]] inline void Plane16(const uint8_t* a, int32_t as, const uint8_t* b,
                                           int32_t bs, uint8_t* d, int32_t ds, VexaiSize size,
                                           bool stream) {
  const int64_t rowBytes = int64_t{size.width} * 2;
  for (int32_t y = 0; y < size.height; ++y, a += as, b += bs, d += ds) {
    int64_t x = 0;
    if (stream) {
      for (; x + 32 <= rowBytes; x += 32) {
        __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(a + x));
        __m128i a1 = _mm_load_si128(reinterpret_cast<const __m128i*>(a + x + 16));
        __m128i b0 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + x));
        __m128i b1 = _mm_load_si128(reinterpret_cast<const __m128i*>(b + x + 16));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_or_si128(_mm_subs_epu16(a0, b0), _mm_subs_epu16(b0, a0)));
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + x + 16),
                         _mm_or_si128(_mm_subs_epu16(a1, b1), _mm_subs_epu16(b1, a1)));
      }
    }
    for (; x + kVecBytes <= rowBytes; x += kVecBytes)
      Store(d + x, Diff16(Load(a + x), Load(b + x)));
    const auto* pa = reinterpret_cast<const uint16_t*>(a);
    const auto* pb = reinterpret_cast<const uint16_t*>(b);
    auto* pd = reinterpret_cast<uint16_t*>(d);
    for (int64_t i = x / 2; i < size.width; ++i)
      pd[i] = static_cast<uint16_t>(pa[i] > pb[i] ? pa[i] - pb[i] : pb[i] - pa[i]);
  }
}

}  // namespace

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
// Plane kernels: they walk every row themselves.
void VEXA_FN(vexa_own_AbsDiffPlane8u)(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs,
                                      uint8_t* d, int32_t ds, int32_t width, int32_t height) {
  Plane8(a, as, b, bs, d, ds, {width, height});
}
void VEXA_FN(vexa_own_AbsDiffPlane16u)(const uint16_t* a, int32_t as, const uint16_t* b, int32_t bs,
                                       uint16_t* d, int32_t ds, int32_t width, int32_t height) {
  Plane16(reinterpret_cast<const uint8_t*>(a), as, reinterpret_cast<const uint8_t*>(b), bs,
          reinterpret_cast<uint8_t*>(d), ds, {width, height}, false);
}
#if VEXA_LEVEL <= VEXA_LEVEL_MOVBE
// Non-temporal stores for the 16-pixel blocks when all pointers and steps are 16-byte aligned,
// ordinary ones otherwise; a store fence at the end in both cases.
void VEXA_FN(vexa_own_AbsDiffPlaneStream16u)(const uint16_t* a, int32_t as, const uint16_t* b,
                                             int32_t bs, uint16_t* d, int32_t ds, int32_t width,
                                             int32_t height) {
  const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const bool aligned = ((addr(a) | addr(b) | addr(d)) & 15) == 0 && ((as | bs | ds) & 15) == 0;
  Plane16(reinterpret_cast<const uint8_t*>(a), as, reinterpret_cast<const uint8_t*>(b), bs,
          reinterpret_cast<uint8_t*>(d), ds, {width, height}, aligned);
  _mm_sfence();
}
#endif

VexaStatus VEXA_FN(vexaiAbsDiff_8u_C1R)(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                                        int32_t src2Step, uint8_t* dst, int32_t dstStep,
                                        VexaiSize size) {
  if (VexaStatus st = Check(src1, src1Step, src2, src2Step, dst, dstStep, size, 1);
      st != vexaStsNoError)
    return st;
  VEXA_FN(vexa_own_AbsDiffPlane8u)
  (src1, src1Step, src2, src2Step, dst, dstStep, size.width, size.height);
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiAbsDiff_16u_C1R)(const uint16_t* src1, int32_t src1Step,
                                         const uint16_t* src2, int32_t src2Step, uint16_t* dst,
                                         int32_t dstStep, VexaiSize size) {
  if (VexaStatus st = Check(src1, src1Step, src2, src2Step, dst, dstStep, size, 2);
      st != vexaStsNoError)
    return st;
#if VEXA_LEVEL <= VEXA_LEVEL_MOVBE
  // A cache size that cannot be found counts as 0 and selects the streaming kernel.
  int32_t cache = 0;
  (void)vexaGetMaxCacheSize(&cache);
  const int64_t total = 6 * int64_t{size.width} * size.height;
  if (total < cache)
    VEXA_FN(vexa_own_AbsDiffPlane16u)
    (src1, src1Step, src2, src2Step, dst, dstStep, size.width, size.height);
  else
    VEXA_FN(vexa_own_AbsDiffPlaneStream16u)
    (src1, src1Step, src2, src2Step, dst, dstStep, size.width, size.height);
#else
  VEXA_FN(vexa_own_AbsDiffPlane16u)
  (src1, src1Step, src2, src2Step, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}
#endif

}  // namespace vexa::zanto15
