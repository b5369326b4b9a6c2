// Constant arithmetic on 16-bit and float images, one object per level (level 3 has only its
// 16-bit copy and fill, in copy_set.cpp). Per-pixel rules are the same plain expressions at every
// level; the vector code is the compiler's, within each level's instruction sets.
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

// One row of the add-constant with scale: x = pixel + value without overflow; s > 0 divides by
// 2^s to nearest, ties to even; s < 0 multiplies by 2^-s; both saturate at 65535. s above 17 and
// s below -15 with a non-zero value never reach it (fills).
void AddCRow16u(const uint16_t* src, uint32_t value, uint16_t* dst, int32_t width, int32_t s) {
  if (s == 0) {
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t x = Ld(src, i) + value;
      St(dst, i, static_cast<uint16_t>(x > 65535 ? 65535 : x));
    }
  } else if (s > 0) {
    const uint32_t half = (1u << (s - 1)) - 1;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t x = Ld(src, i) + value;
      St(dst, i, static_cast<uint16_t>((x + half + ((x >> s) & 1)) >> s));
    }
  } else if (s >= -15) {
    const int32_t k = -s;
    for (int32_t i = 0; i < width; ++i) {
      const uint32_t x = (static_cast<uint32_t>(Ld(src, i)) << k) + (value << k);
      St(dst, i, static_cast<uint16_t>(x > 65535 ? 65535 : x));
    }
  } else {
    for (int32_t i = 0; i < width; ++i)
      St(dst, i, static_cast<uint16_t>(Ld(src, i) != 0 ? 65535 : 0));
  }
}

void MulCRowPlain(const float* src, float value, float* dst, int32_t width) {
  for (int32_t i = 0; i < width; ++i) St(dst, i, Ld(src, i) * value);
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
// Levels 1 to 4: long rows whose source and destination come to 16-byte boundaries together are
// streamed when more than 16384 steps of 8 pixels remain, fenced before return.
bool MulCRow32f(const float* src, float value, float* dst, int32_t width) {
  int32_t i = 0;
  if (width >= 11 && (reinterpret_cast<uintptr_t>(dst) & 3) == 0) {
    for (; i < width && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i)
      St(dst, i, Ld(src, i) * value);
    const int32_t steps = (width - i) / 8;
    if ((reinterpret_cast<uintptr_t>(src + i) & 15) == 0 && steps > 16384) {
      const __m128 v = _mm_set1_ps(value);
      for (int32_t k = 0; k < steps; ++k, i += 8) {
        const __m128 a = _mm_mul_ps(_mm_load_ps(src + i), v);
        const __m128 b = _mm_mul_ps(_mm_load_ps(src + i + 4), v);
        _mm_stream_ps(dst + i, a);
        _mm_stream_ps(dst + i + 4, b);
      }
      MulCRowPlain(src + i, value, dst + i, width - i);
      return true;
    }
  }
  MulCRowPlain(src + i, value, dst + i, width - i);
  return false;
}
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
  for (int32_t y = 0; y < size.height; ++y)
    AddCRow16u(reinterpret_cast<const uint16_t*>(RowAt(src, srcStep, y)), value,
               reinterpret_cast<uint16_t*>(RowAt(dst, dstStep, y)), size.width, scaleFactor);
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
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
    streamed |= MulCRow32f(s, value, d, size.width);
#else
    MulCRowPlain(s, value, d, size.width);
#endif
  }
  if (streamed) _mm_sfence();
  return vexaStsNoError;
}

#undef VEXA_ADDC_COPY
#undef VEXA_ADDC_SET
#endif

}  // namespace vexa::provider
