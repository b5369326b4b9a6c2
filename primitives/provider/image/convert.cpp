// Type conversions between 8-bit, 16-bit and float images, one object per level (level 3 runs
// level 2's). Levels 1 to 5 hand rows to the conversion kernels (32-bit counts, so a packed region
// goes in pieces that fit); levels 6 and 7 convert with rows of their own, in 32-byte vectors at
// level 6 and in 64-byte ones at level 7 (its 16u8u row is level 6's). Widening and float
// conversion stream regions larger than 512 KiB and the largest cache; counts are 64-bit.
#include <immintrin.h>

#include <algorithm>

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
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
void NarrowRow(const uint16_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t v = Ld(s, i);
    d[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
inline bool AlignedTo(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) & (n - 1)) == 0;
}
// Pixels from `i` until the destination reaches an `n`-byte boundary (or the row ends).
template <typename D>
inline int64_t HeadTo(const D* d, int64_t i, int64_t count, uintptr_t n) {
  while (i < count && !AlignedTo(d + i, n)) ++i;
  return i;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// The 8u16u row of level 6: 16 pixels a step (16 bytes widened into one 32-byte store). Ordinary
// stores step rows of 16 to 696 pixels from pixel 0 and first bring longer rows pixel by pixel to
// a 32-byte destination boundary; streaming stores align every row. Rows under 16 pixels, rows left
// without a whole step after the alignment and a destination at an odd address where alignment is
// wanted go pixel by pixel.
void WidenRow(const uint8_t* s, uint16_t* d, int64_t n, bool nt) {
  int64_t i = 0;
  if (n >= 16) {
    const bool align = nt || n >= 697;
    if (align) i = AlignedTo(d, 2) ? HeadTo(d, 0, n, 32) : n;
    if (n - i < 16) {
      i = 0;
    } else {
      PlainRow(s, d, i);
      for (; i + 16 <= n; i += 16) {
        const __m256i v =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        auto* p = reinterpret_cast<__m256i*>(d + i);
        if (nt)
          _mm256_stream_si256(p, v);
        else
          _mm256_storeu_si256(p, v);
      }
    }
  }
  PlainRow(s + i, d + i, n - i);
}

// The 16u32f row of level 6: 16 pixels a step (32 bytes read, two 32-byte stores), then one step
// of 8 when 8 remain, then pixel by pixel; streaming stores for both kinds of step when asked.
// Ordinary stores step rows of 16 to 28 pixels from pixel 0 and bring longer rows pixel by pixel
// to a 32-byte destination boundary first; streaming stores align every row. Rows under 16
// pixels, rows left without a whole step after the alignment and a destination off a 4-byte
// boundary where alignment is wanted go pixel by pixel.
inline __m256 Float8(const uint16_t* s) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
void FloatRow(const uint16_t* s, float* d, int64_t n, bool nt) {
  int64_t i = 0;
  if (n >= 16) {
    const bool align = nt || n >= 29;
    if (align) i = AlignedTo(d, 4) ? HeadTo(d, 0, n, 32) : n;
    if (n - i < 16) {
      i = 0;
    } else {
      PlainRow(s, d, i);
      const auto put = [nt](float* p, __m256 v) {
        if (nt)
          _mm256_stream_ps(p, v);
        else
          _mm256_storeu_ps(p, v);
      };
      for (; i + 16 <= n; i += 16) {
        put(d + i, Float8(s + i));
        put(d + i + 8, Float8(s + i + 8));
      }
      if (i + 8 <= n) put(d + i, Float8(s + i)), i += 8;
    }
  }
  PlainRow(s + i, d + i, n - i);
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX512
#include "primitives/provider/image/convert_rows_avx512.h"
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// The 16u8u row of levels 6 and 7: a head of min(n, 32 - destination mod 32) values when the
// destination is off a 32-byte boundary, then 32 values a step (64 bytes read, limited to 255,
// packed, one 32-byte store), then the rest; head and rest go in pieces of 16, 8, 4, 2 and 1
// values by the bits of their count.
inline __m128i Narrow16(const uint16_t* s) {
  const __m256i limit = _mm256_set1_epi16(255);
  const __m256i v =
      _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), limit);
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
inline __m128i Narrow8(const void* s, int bytes) {
  __m128i v = bytes == 16  ? _mm_loadu_si128(static_cast<const __m128i*>(s))
              : bytes == 8 ? _mm_loadl_epi64(static_cast<const __m128i*>(s))
                           : _mm_cvtsi32_si128(Ld(static_cast<const int32_t*>(s), 0));
  return _mm_packus_epi16(_mm_min_epu16(v, _mm_set1_epi16(255)), v);
}
// `n` (below 32) values in pieces by the bits of n.
void NarrowPieces(const uint16_t* s, uint8_t* d, int64_t n) {
  if (n & 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Narrow16(s)), s += 16, d += 16;
  if (n & 8) _mm_storel_epi64(reinterpret_cast<__m128i*>(d), Narrow8(s, 16)), s += 8, d += 8;
  if (n & 4) St(reinterpret_cast<int32_t*>(d), 0, _mm_cvtsi128_si32(Narrow8(s, 8))), s += 4, d += 4;
  if (n & 2) {
    const int32_t two = _mm_cvtsi128_si32(Narrow8(s, 4));
    std::memcpy(d, &two, 2);
    s += 2, d += 2;
  }
  if (n & 1) {
    const uint16_t v = Ld(s, 0);
    *d = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}
void NarrowRow(const uint16_t* s, uint8_t* d, int64_t n) {
  if (!AlignedTo(d, 32)) {
    const int64_t head =
        std::min<int64_t>(n, 32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 31));
    NarrowPieces(s, d, head);
    s += head, d += head, n -= head;
  }
  const __m256i limit = _mm256_set1_epi16(255);
  for (; n >= 32; n -= 32, s += 32, d += 32) {
    const __m256i a =
        _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), limit);
    const __m256i b =
        _mm256_min_epu16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16)), limit);
    _mm256_store_si256(reinterpret_cast<__m256i*>(d),
                       _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  NarrowPieces(s, d, n);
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
       [](const uint8_t* s, uint16_t* d, int64_t n, bool stream) { WidenRow(s, d, n, stream); });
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
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  _mm256_zeroupper();
#endif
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
       [](const uint16_t* s, float* d, int64_t n, bool stream) { FloatRow(s, d, n, stream); });
  if (nt) _mm_sfence();
  _mm256_zeroupper();
#endif
#endif
  return vexaStsNoError;
}
#endif

}  // namespace vexa::provider
