// Declarations of the sample conversion variants of every level and of the conversion kernels
// they reach. Plain declarations only: each definition lives in its level's object, compiled with
// that level's instruction-set options (convert_sample.cpp, convert_kernels.cpp).
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "primitives/provider/signal/convert.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

#define VEXA_CONV_SIG_32F16S(name) \
  VexaStatus name(const float* src, int16_t* dst, int32_t len, int32_t rndMode, int32_t scaleFactor)
#define VEXA_CONV_SIG_16S32F(name) \
  VexaStatus name(const int16_t* src, float* dst, int32_t len, int32_t scaleFactor)

// The public variants: level 3 runs level 2's.
#define VEXA_CONV_VARIANTS(sfx)                        \
  VEXA_CONV_SIG_32F16S(vexasConvert_32f16s_Sfs_##sfx); \
  VEXA_CONV_SIG_16S32F(vexasConvert_16s32f_Sfs_##sfx);
VEXA_CONV_VARIANTS(generic)
VEXA_CONV_VARIANTS(sse3)
VEXA_CONV_VARIANTS(ssse3)
VEXA_CONV_VARIANTS(sse41)
VEXA_CONV_VARIANTS(avx)
VEXA_CONV_VARIANTS(avx2)
VEXA_CONV_VARIANTS(avx512)
#undef VEXA_CONV_VARIANTS

// Mode 1 of the generic level; a multiplier of exactly 1.0 is not applied.
void vexa_own_Convert32f16sRow_generic(const float* src, int16_t* dst, int32_t len, float scale);

// Row kernels (nearest 0 truncates, 1 rounds to nearest even), their half-away siblings (the
// caller sets rounding toward zero around them at levels 1 to 5), the scale routines (2^-sf in
// every lane, halving form) and the 16-bit to float kernels of levels 1 to 5.
#define VEXA_CONV_ROWS(sfx)                                                         \
  void vexa_own_Convert32f16sRow_##sfx(const float* src, int16_t* dst, int32_t len, \
                                       int32_t nearest, int32_t sf);                \
  void vexa_own_Convert32f16sRowRnd2_##sfx(const float* src, int16_t* dst, int32_t len, int32_t sf);
VEXA_CONV_ROWS(sse3)
VEXA_CONV_ROWS(ssse3)
VEXA_CONV_ROWS(sse41)
VEXA_CONV_ROWS(avx)
VEXA_CONV_ROWS(avx2)
VEXA_CONV_ROWS(avx512)
#undef VEXA_CONV_ROWS

__m128 vexa_own_ScaleFactor32f_sse3(int32_t sf);
__m128 vexa_own_ScaleFactor32fAlt_sse3(int32_t sf);
__m128 vexa_own_ScaleFactor32f_ssse3(int32_t sf);
__m128 vexa_own_ScaleFactor32f_sse41(int32_t sf);
__m128 vexa_own_ScaleFactor32fAlt_sse41(int32_t sf);
__m128 vexa_own_ScaleFactor32f_avx(int32_t sf);
__m128 vexa_own_ScaleFactor32fAlt_avx(int32_t sf);

#define VEXA_CONV_16S32F(sfx)                                                          \
  void vexa_own_Convert16s32f_##sfx(const int16_t* src, float* dst, int32_t len);      \
  void vexa_own_Convert16s32fScaled_##sfx(const int16_t* src, float* dst, int32_t len, \
                                          const float* scale);
VEXA_CONV_16S32F(sse3)
VEXA_CONV_16S32F(ssse3)
VEXA_CONV_16S32F(sse41)
VEXA_CONV_16S32F(avx)
#undef VEXA_CONV_16S32F

}  // namespace vexa::provider

namespace vexa::provider {

// Float to 8s, 8u, 16u and 32s with a rounding flag (rnd 0 truncates, else nearest even, forced),
// NaN 0, and the half-precision kernels: levels 1, 4 and 5; 64f to 32s at levels 1 and 4.
#define VEXA_CONV_FLAG_ROWS(sfx)                                                                  \
  void vexa_own_Convert32f8sRow_##sfx(const float* src, int8_t* dst, int32_t len, int32_t rnd,    \
                                      int32_t sf);                                                \
  void vexa_own_Convert32f8uRow_##sfx(const float* src, uint8_t* dst, int32_t len, int32_t rnd,   \
                                      int32_t sf);                                                \
  void vexa_own_Convert32f16uRow_##sfx(const float* src, uint16_t* dst, int32_t len, int32_t rnd, \
                                       int32_t sf);                                               \
  void vexa_own_Convert32f32sRow_##sfx(const float* src, int32_t* dst, int32_t len, int32_t rnd,  \
                                       int32_t sf);                                               \
  void vexa_own_Convert16s16fRow_##sfx(const int16_t* src, uint16_t* dst, int32_t len,            \
                                       int32_t rnd);                                              \
  void vexa_own_Convert16f16sRow_##sfx(const uint16_t* src, int16_t* dst, int32_t len,            \
                                       int32_t rnd, int32_t sf);                                  \
  void vexa_own_Convert16f32fRow_##sfx(const uint16_t* src, float* dst, int32_t len);             \
  void vexa_own_Convert32f16fRow_##sfx(const float* src, uint16_t* dst, int32_t len, int32_t rnd);
VEXA_CONV_FLAG_ROWS(sse3)
VEXA_CONV_FLAG_ROWS(sse41)
VEXA_CONV_FLAG_ROWS(avx)
#undef VEXA_CONV_FLAG_ROWS
void vexa_own_Convert64f32sRow_sse3(const double* src, int32_t* dst, int32_t len, int32_t rnd,
                                    int32_t sf);
void vexa_own_Convert64f32sRow_sse41(const double* src, int32_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf);

// Half away from zero (the caller sets rounding toward zero; 32s sets it itself) and the 64s to
// 32s rounding shift (1 <= sf <= 32): levels 1, 2, 4 and 5.
#define VEXA_CONV_RND2_ROWS(sfx)                                                                   \
  void vexa_own_Convert32f8sRowRnd2_##sfx(const float* src, int8_t* dst, int32_t len, int32_t sf); \
  void vexa_own_Convert32f8uRowRnd2_##sfx(const float* src, uint8_t* dst, int32_t len,             \
                                          int32_t sf);                                             \
  void vexa_own_Convert32f16uRowRnd2_##sfx(const float* src, uint16_t* dst, int32_t len,           \
                                           int32_t sf);                                            \
  void vexa_own_Convert32f32sRowRnd2_##sfx(const float* src, int32_t* dst, int32_t len,            \
                                           int32_t sf);                                            \
  void vexa_own_Convert64f32sRowRnd2_##sfx(const double* src, int32_t* dst, int32_t len,           \
                                           int32_t sf);                                            \
  void vexa_own_Convert64s32sRowRnd2_##sfx(const int64_t* src, int32_t* dst, int32_t len,          \
                                           int32_t sf);                                            \
  void vexa_own_Convert16s64f_##sfx(const int16_t* src, double* dst, int32_t len);                 \
  void vexa_own_Convert16s64fScaled_##sfx(const int16_t* src, double* dst, int32_t len,            \
                                          const double* factor);
VEXA_CONV_RND2_ROWS(sse3)
VEXA_CONV_RND2_ROWS(ssse3)
VEXA_CONV_RND2_ROWS(sse41)
VEXA_CONV_RND2_ROWS(avx)
#undef VEXA_CONV_RND2_ROWS

// The double-precision pair of levels 1, 2 and 4.
#define VEXA_CONV_DOUBLE(sfx)                                                    \
  void vexa_own_Convert32f64f_##sfx(const float* src, double* dst, int32_t len); \
  void vexa_own_Convert64f32f_##sfx(const double* src, float* dst, int32_t len);
VEXA_CONV_DOUBLE(sse3)
VEXA_CONV_DOUBLE(ssse3)
VEXA_CONV_DOUBLE(sse41)
#undef VEXA_CONV_DOUBLE

// Level 2's first unit: the exponent-field factor and the overflow fix-up (a NaN with the sign
// bit set gives the lower bound).
void vexa_own_Convert32f8sRow_ssse3(const float* src, int8_t* dst, int32_t len, int32_t rnd,
                                    int32_t sf);
void vexa_own_Convert32f8uRow_ssse3(const float* src, uint8_t* dst, int32_t len, int32_t rnd,
                                    int32_t sf);
void vexa_own_Convert32f16uRow_ssse3(const float* src, uint16_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf);
void vexa_own_Convert32f32sRow_ssse3(const float* src, int32_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf);
void vexa_own_Convert64f32sRow_ssse3(const double* src, int32_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf);

// Integers to floats: level 1 (two sets, the second with the Alt names) and level 2.
#define VEXA_CONV_INT_TO_FLOAT(suffix)                                                  \
  void vexa_own_Convert8s32fRow##suffix(const int8_t* src, float* dst, int32_t len);    \
  void vexa_own_Convert8u32fRow##suffix(const uint8_t* src, float* dst, int32_t len);   \
  void vexa_own_Convert16s32fRow##suffix(const int16_t* src, float* dst, int32_t len);  \
  void vexa_own_Convert16u32fRow##suffix(const uint16_t* src, float* dst, int32_t len); \
  void vexa_own_Convert32s64fRow##suffix(const int32_t* src, double* dst, int32_t len); \
  void vexa_own_Convert32s32fRow##suffix(const int32_t* src, float* dst, int32_t len);
VEXA_CONV_INT_TO_FLOAT(_sse3)
VEXA_CONV_INT_TO_FLOAT(Alt_sse3)
VEXA_CONV_INT_TO_FLOAT(_ssse3)
#undef VEXA_CONV_INT_TO_FLOAT

}  // namespace vexa::provider
