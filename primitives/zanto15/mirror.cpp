// Mirrors of one-channel images about axis 0 (rows reversed), 1 (each row reversed) or 2 (both),
// out of place and in place. Builds of levels 1 (also serving 0), 2 (also 3), 4, 5 and 6; all give
// the same bytes. Row reversal works on whole vector blocks and finishes with single pixels.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

#if VEXA_LEVEL == VEXA_LEVEL_SSE2
constexpr int64_t kStreamThreshold = 0x80000;
constexpr int64_t kVertStreamThreshold = 0x80000;
#else
constexpr int64_t kStreamThreshold = 0x200000;
constexpr int64_t kVertStreamThreshold = 0x100000;
#endif

#ifdef __AVX2__
constexpr ptrdiff_t kVec = 32;
using Vec = __m256i;
Vec Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
void Store(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
[[gnu::always_inline]] inline Vec Reverse(Vec v, int psize) {
  if (psize == 4) return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  const __m256i m8 = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                      13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i m16 = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15,
                                       12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute2x128_si256(_mm256_shuffle_epi8(v, psize == 1 ? m8 : m16),
                                   _mm256_shuffle_epi8(v, psize == 1 ? m8 : m16), 0x01);
}
#else
constexpr ptrdiff_t kVec = 16;
using Vec = __m128i;
Vec Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
void Store(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
[[gnu::always_inline]] inline Vec Reverse(Vec v, int psize) {
  if (psize == 4) return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
  if (psize == 1)
    return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
#else
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  if (psize == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
#endif
}
#endif

void CopyPixel(uint8_t* d, const uint8_t* s, int psize) {
  std::memcpy(d, s, static_cast<size_t>(psize));
}

void SwapPixel(uint8_t* a, uint8_t* b, int psize) {
  uint8_t t[4];
  std::memcpy(t, a, static_cast<size_t>(psize));
  std::memcpy(a, b, static_cast<size_t>(psize));
  std::memcpy(b, t, static_cast<size_t>(psize));
}

// d[w-1-x] = s[x]: blocks from the source's start land at the destination's end. A row of at
// least one block ends with one block of the source's last bytes, which lands at the destination's
// start over bytes already written with the same values.
[[gnu::always_inline]] inline void ReverseRow(const uint8_t* s, uint8_t* d, ptrdiff_t bytes,
                                              int psize) {
  ptrdiff_t i = 0;
  for (; i + 2 * kVec <= bytes; i += 2 * kVec) {
    const Vec a = Load(s + i), b = Load(s + i + kVec);
    Store(d + bytes - i - kVec, Reverse(a, psize));
    Store(d + bytes - i - 2 * kVec, Reverse(b, psize));
  }
  for (; i + kVec <= bytes; i += kVec) Store(d + bytes - i - kVec, Reverse(Load(s + i), psize));
  if (i == bytes) return;
  if (i > 0) {
    Store(d, Reverse(Load(s + bytes - kVec), psize));
    return;
  }
  for (; i < bytes; i += psize) CopyPixel(d + bytes - i - psize, s + i, psize);
}

// As ReverseRow with non-temporal stores; the caller guarantees that the end of the destination
// row lies on a 16-byte boundary, so every whole block lands aligned.
[[gnu::always_inline]] inline void ReverseRowStream(const uint8_t* s, uint8_t* d, ptrdiff_t bytes,
                                                    int psize) {
  ptrdiff_t i = 0;
  for (; i + kVec <= bytes; i += kVec) {
    Vec r = Reverse(Load(s + i), psize);
#ifdef __AVX2__
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + bytes - i - kVec), _mm256_castsi256_si128(r));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + bytes - i - 16),
                     _mm256_extracti128_si256(r, 1));
#else
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + bytes - i - kVec), r);
#endif
  }
  for (; i < bytes; i += psize) CopyPixel(d + bytes - i - psize, s + i, psize);
}

// Reverses one row in place, exchanging blocks from both ends.
void ReverseRowInPlace(uint8_t* p, ptrdiff_t bytes, int psize) {
  ptrdiff_t l = 0;
  ptrdiff_t r = bytes;
  for (; r - l >= 2 * kVec; l += kVec, r -= kVec) {
    Vec a = Load(p + l);
    Vec b = Load(p + r - kVec);
    Store(p + l, Reverse(b, psize));
    Store(p + r - kVec, Reverse(a, psize));
  }
  for (r -= psize; l < r; l += psize, r -= psize) SwapPixel(p + l, p + r, psize);
}

// Row a becomes row b reversed and row b becomes row a reversed (two distinct rows).
void ExchangeReversed(uint8_t* a, uint8_t* b, ptrdiff_t bytes, int psize) {
  ptrdiff_t i = 0;
  for (; i + kVec <= bytes; i += kVec) {
    Vec x = Load(a + i);
    Vec y = Load(b + bytes - i - kVec);
    Store(a + i, Reverse(y, psize));
    Store(b + bytes - i - kVec, Reverse(x, psize));
  }
  for (; i < bytes; i += psize) SwapPixel(a + i, b + bytes - i - psize, psize);
}

void ExchangeRows(uint8_t* a, uint8_t* b, ptrdiff_t bytes) {
  ptrdiff_t i = 0;
  for (; i + kVec <= bytes; i += kVec) {
    Vec x = Load(a + i);
    Store(a + i, Load(b + i));
    Store(b + i, x);
  }
  for (; i < bytes; ++i) {
    uint8_t t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

VexaStatus CheckSizeForAxis(VexaiSize size, int32_t axis) {
  if (axis != 0 && axis != 1 && axis != 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height == 1) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width == 1) return vexaStsBadSize;
  return vexaStsNoError;
}

// One instance per pixel size, so the row loops carry no choice of shuffle.
template <int psize>
void MirrorVertRows(const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep, int32_t width,
                    int32_t height, int32_t both) {
  const ptrdiff_t bytes = ptrdiff_t{width} * psize;
  uint8_t* firstWritten = d + ptrdiff_t{both ? height - 1 : 0} * dstStep;
  const auto a = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const bool aligned =
      ((a(s) | a(firstWritten + bytes)) & 15) == 0 && ((srcStep | dstStep) & 15) == 0;
  const int64_t traffic = int64_t{height} * (int64_t{srcStep} + dstStep);
  const bool stream = aligned && traffic > kVertStreamThreshold;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* sr = s + ptrdiff_t{y} * srcStep;
    uint8_t* dr = d + ptrdiff_t{both ? height - 1 - y : y} * dstStep;
    if (stream)
      ReverseRowStream(sr, dr, bytes, psize);
    else
      ReverseRow(sr, dr, bytes, psize);
  }
  if (stream) _mm_sfence();
}

}  // namespace

// In place, axis 0: rows i and height - 1 - i exchanged; an odd middle row stays.
void VEXA_FN(vexa_own_FlipRowsI)(uint8_t* p, int32_t step, int64_t rowBytes, int32_t height) {
  for (int32_t i = 0; i < height / 2; ++i)
    ExchangeRows(p + ptrdiff_t{i} * step, p + ptrdiff_t{height - 1 - i} * step, rowBytes);
}

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// Out of place, axis 0, 8-bit: whole image, ordinary stores, no threshold.
void vexa_own_MirrorHorz8u_avx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                int32_t rowBytes, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    vexa_own_CopyRow8u_avx2(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{height - 1 - y} * dstStep,
                            rowBytes, 0);
}
#endif

// Out of place, axes 1 (flag 0) and 2 (flag 1): each source row reversed into destination row y
// or height - 1 - y.
// Large images whose source, source step, destination row ends and destination step are all
// multiples of 16 are written with non-temporal stores.
#define VEXA_MIRROR_VERT(name, T, psize)                                                    \
  void VEXA_FN(name)(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int32_t width, \
                     int32_t height, int32_t both) {                                        \
    MirrorVertRows<psize>(reinterpret_cast<const uint8_t*>(src), srcStep,                   \
                          reinterpret_cast<uint8_t*>(dst), dstStep, width, height, both);   \
  }
VEXA_MIRROR_VERT(vexa_own_MirrorVert8uC1, uint8_t, 1)
VEXA_MIRROR_VERT(vexa_own_MirrorVert16uC1, uint16_t, 2)
VEXA_MIRROR_VERT(vexa_own_MirrorVert32sC1, int32_t, 4)
#undef VEXA_MIRROR_VERT

// In place, axes 1 (flag 0) and 2 (flag 1, rows paired from both ends; an odd middle row is
// reversed in itself, its centre pixel never moves).
#define VEXA_MIRROR_VERT_I(name, T, psize)                                                    \
  void VEXA_FN(name)(T * srcDst, int32_t step, int32_t width, int32_t height, int32_t both) { \
    auto* p = reinterpret_cast<uint8_t*>(srcDst);                                             \
    const ptrdiff_t bytes = ptrdiff_t{width} * psize;                                         \
    if (!both) {                                                                              \
      for (int32_t y = 0; y < height; ++y)                                                    \
        ReverseRowInPlace(p + ptrdiff_t{y} * step, bytes, psize);                             \
      return;                                                                                 \
    }                                                                                         \
    for (int32_t i = 0; i < height / 2; ++i)                                                  \
      ExchangeReversed(p + ptrdiff_t{i} * step, p + ptrdiff_t{height - 1 - i} * step, bytes,  \
                       psize);                                                                \
    if (height & 1) ReverseRowInPlace(p + ptrdiff_t{height / 2} * step, bytes, psize);        \
  }
VEXA_MIRROR_VERT_I(vexa_own_MirrorVertI8uC1, uint8_t, 1)
VEXA_MIRROR_VERT_I(vexa_own_MirrorVertI16uC1, uint16_t, 2)
VEXA_MIRROR_VERT_I(vexa_own_MirrorVertI32sC1, int32_t, 4)
#undef VEXA_MIRROR_VERT_I

namespace {

VexaStatus MirrorInPlace(uint8_t* p, int32_t step, VexaiSize size, int32_t axis, int psize) {
  if (p == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (VexaStatus st = CheckSizeForAxis(size, axis); st != vexaStsNoError) return st;
  if (axis == 0) {
    // A 64-bit row length: width x pixel size reaches 2^31 for rows of 2 GiB.
    VEXA_FN(vexa_own_FlipRowsI)(p, step, int64_t{size.width} * psize, size.height);
    return vexaStsNoError;
  }
  const int32_t both = axis == 2 ? 1 : 0;
  if (psize == 1) VEXA_FN(vexa_own_MirrorVertI8uC1)(p, step, size.width, size.height, both);
  if (psize == 2) VEXA_FN(vexa_own_MirrorVertI16uC1)
  (reinterpret_cast<uint16_t*>(p), step, size.width, size.height, both);
  if (psize == 4) VEXA_FN(vexa_own_MirrorVertI32sC1)
  (reinterpret_cast<int32_t*>(p), step, size.width, size.height, both);
  return vexaStsNoError;
}

VexaStatus Mirror(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                  VexaiSize size, int32_t axis, int psize) {
  if (src == dst && srcStep == dstStep) return MirrorInPlace(dst, dstStep, size, axis, psize);
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (VexaStatus st = CheckSizeForAxis(size, axis); st != vexaStsNoError) return st;
  const ptrdiff_t bytes = ptrdiff_t{size.width} * psize;
  const int32_t h = size.height;
  if (axis == 0) {
    // |step| x height as a 64-bit count: the 32-bit product overflows for tall images.
    const int64_t span = (srcStep < 0 ? -int64_t{srcStep} : int64_t{srcStep}) * h;
    int32_t nt = span > kStreamThreshold ? 1 : 0;
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
    if (psize == 1) {
      vexa_own_MirrorHorz8u_avx2(src, srcStep, dst, dstStep, static_cast<int32_t>(bytes), h);
      return vexaStsNoError;
    }
#endif
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = src + ptrdiff_t{y} * srcStep;
      uint8_t* d = dst + ptrdiff_t{h - 1 - y} * dstStep;
      for (ptrdiff_t off = 0; off < bytes; off += 0x40000000) VEXA_FN(vexa_own_CopyRow8u)
      (s + off, d + off, static_cast<int32_t>(bytes - off < 0x40000000 ? bytes - off : 0x40000000),
       nt);
    }
    return vexaStsNoError;
  }
  const int32_t both = axis == 2 ? 1 : 0;
  if (psize == 1) VEXA_FN(vexa_own_MirrorVert8uC1)(src, srcStep, dst, dstStep, size.width, h, both);
  if (psize == 2) VEXA_FN(vexa_own_MirrorVert16uC1)
  (reinterpret_cast<const uint16_t*>(src), srcStep, reinterpret_cast<uint16_t*>(dst), dstStep,
   size.width, h, both);
  if (psize == 4) VEXA_FN(vexa_own_MirrorVert32sC1)
  (reinterpret_cast<const int32_t*>(src), srcStep, reinterpret_cast<int32_t*>(dst), dstStep,
   size.width, h, both);
  return vexaStsNoError;
}

}  // namespace

VexaStatus VEXA_FN(vexa_own_MirrorI8uC1)(uint8_t* srcDst, int32_t step, VexaiSize size,
                                         int32_t axis) {
  return MirrorInPlace(srcDst, step, size, axis, 1);
}
VexaStatus VEXA_FN(vexa_own_MirrorI16uC1)(uint16_t* srcDst, int32_t step, VexaiSize size,
                                          int32_t axis) {
  return MirrorInPlace(reinterpret_cast<uint8_t*>(srcDst), step, size, axis, 2);
}
VexaStatus VEXA_FN(vexa_own_MirrorI32sC1)(int32_t* srcDst, int32_t step, VexaiSize size,
                                          int32_t axis) {
  return MirrorInPlace(reinterpret_cast<uint8_t*>(srcDst), step, size, axis, 4);
}

VexaStatus VEXA_FN(vexaiMirror_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror(src, srcStep, dst, dstStep, size, axis, 1);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C1R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst),
                dstStep, size, axis, 2);
}
VexaStatus VEXA_FN(vexaiMirror_32s_C1R)(const int32_t* src, int32_t srcStep, int32_t* dst,
                                        int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst),
                dstStep, size, axis, 4);
}

}  // namespace vexa::zanto15
