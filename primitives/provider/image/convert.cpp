// Type conversions between 8-bit, 16-bit and float images, one object per level (level 3 runs
// level 2's). Levels 1 to 5 hand rows to the conversion kernels (32-bit counts, so a packed region
// goes in pieces that fit); levels 6 and 7 convert with rows of their own. Widening and float
// conversion stream regions larger than 512 KiB and the largest cache; counts are 64-bit.
#include <immintrin.h>

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/convert.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

VexaStatus Checks(const void* src, int32_t srcStep, const void* dst, int32_t dstStep,
                  VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (srcStep <= 0 || dstStep <= 0) return vexaStsBadStep;
  return vexaStsNoError;
}

// Rows of `row(s, d, count, nt)`: one row of width x height for a contiguous region.
template <typename S, typename D, typename Row>
void Rows(const S* src, int32_t srcStep, D* dst, int32_t dstStep, VexaiSize size, bool contiguous,
          bool nt, Row row) {
  if (contiguous) {
    row(src, dst, int64_t{size.width} * size.height, nt);
    return;
  }
  for (int32_t y = 0; y < size.height; ++y)
    row(reinterpret_cast<const S*>(RowAt(src, srcStep, y)),
        reinterpret_cast<D*>(RowAt(dst, dstStep, y)), int64_t{size.width}, nt);
}

template <typename S, typename D>
void PlainRow(const S* s, D* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) St(d, i, static_cast<D>(Ld(s, i)));
}
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC || VEXA_LEVEL >= VEXA_LEVEL_AVX2
void NarrowRow(const uint16_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = Ld(s, i);
    d[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// Streamed rows of levels 6 and 7: pixel by pixel to a 32-byte destination boundary (a destination
// off the element's alignment stays pixel by pixel), then 32-byte streaming stores.
void WidenRowNT(const uint8_t* s, uint16_t* d, int64_t n) {
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(d) & 1) == 0) {
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 31) != 0; ++i)
      St(d, i, static_cast<uint16_t>(s[i]));
    for (; i + 16 <= n; i += 16)
      _mm256_stream_si256(
          reinterpret_cast<__m256i*>(d + i),
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))));
  }
  PlainRow(s + i, d + i, n - i);
}
void FloatRowNT(const uint16_t* s, float* d, int64_t n) {
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(d) & 3) == 0) {
    for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 31) != 0; ++i)
      St(d, i, static_cast<float>(Ld(s, i)));
    for (; i + 8 <= n; i += 8) {
      const __m256i w =
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
      _mm256_stream_ps(d + i, _mm256_cvtepi32_ps(w));
    }
  }
  PlainRow(s + i, d + i, n - i);
}
#endif

}  // namespace

VexaStatus VEXA_FN(vexaiConvert_8u16u_C1R)(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  if (const VexaStatus s = Checks(src, srcStep, dst, dstStep, size)) return s;
  const bool contiguous = srcStep == size.width && dstStep == 2 * int64_t{srcStep};
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  Rows(src, srcStep, dst, dstStep, size, contiguous, false,
       [](const uint8_t* s, uint16_t* d, int64_t n, bool) { PlainRow(s, d, n); });
#else
  const bool nt =
      StreamsByCache(int64_t{size.width} * size.height * 3, image_rules::kConvertThreshold);
#if VEXA_LEVEL <= VEXA_LEVEL_AVX
  Rows(src, srcStep, dst, dstStep, size, contiguous, nt,
       [](const uint8_t* s, uint16_t* d, int64_t n, bool stream) {
         InKernelRuns(n, [&](int64_t off, uint32_t k) {
           VEXA_FN(vexa_own_Convert8u16u)(s + off, d + off, k, stream ? 1 : 0);
         });
       });
#else
  Rows(src, srcStep, dst, dstStep, size, contiguous, nt,
       [](const uint8_t* s, uint16_t* d, int64_t n, bool stream) {
         if (stream)
           WidenRowNT(s, d, n);
         else
           PlainRow(s, d, n);
       });
  if (nt) _mm_sfence();
  _mm256_zeroupper();
#endif
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiConvert_16u8u_C1R)(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  if (const VexaStatus s = Checks(src, srcStep, dst, dstStep, size)) return s;
  const bool contiguous = dstStep == size.width && srcStep == 2 * int64_t{dstStep};
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
  Rows(src, srcStep, dst, dstStep, size, contiguous, false,
       [](const uint16_t* s, uint8_t* d, int64_t n, bool) {
         InKernelRuns(n, [&](int64_t off, uint32_t k) {
           VEXA_FN(vexa_own_Convert16u8u)(s + off, d + off, k);
         });
       });
#else
  Rows(src, srcStep, dst, dstStep, size, contiguous, false,
       [](const uint16_t* s, uint8_t* d, int64_t n, bool) { NarrowRow(s, d, n); });
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiConvert_16u32f_C1R)(const uint16_t* src, int32_t srcStep, float* dst,
                                            int32_t dstStep, VexaiSize size) {
  if (const VexaStatus s = Checks(src, srcStep, dst, dstStep, size)) return s;
  const bool contiguous = srcStep == 2 * int64_t{size.width} && dstStep == 2 * int64_t{srcStep};
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  Rows(src, srcStep, dst, dstStep, size, contiguous, false,
       [](const uint16_t* s, float* d, int64_t n, bool) { PlainRow(s, d, n); });
#else
  const bool nt =
      StreamsByCache(int64_t{size.width} * size.height * 6, image_rules::kConvertThreshold);
#if VEXA_LEVEL <= VEXA_LEVEL_AVX
  Rows(src, srcStep, dst, dstStep, size, contiguous, nt,
       [](const uint16_t* s, float* d, int64_t n, bool stream) {
         InKernelRuns(n, [&](int64_t off, uint32_t k) {
           VEXA_FN(vexa_own_Convert16u32f)(s + off, d + off, k, stream ? 1 : 0);
         });
       });
#else
  Rows(src, srcStep, dst, dstStep, size, contiguous, nt,
       [](const uint16_t* s, float* d, int64_t n, bool stream) {
         if (stream)
           FloatRowNT(s, d, n);
         else
           PlainRow(s, d, n);
       });
  if (nt) _mm_sfence();
  _mm256_zeroupper();
#endif
#endif
  return vexaStsNoError;
}
#endif

}  // namespace vexa::provider
