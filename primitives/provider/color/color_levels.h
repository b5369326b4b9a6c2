// Declarations of the colour conversions' variants and kernels. Every definition lives in a level's
// own object, compiled with that level's instruction-set options only. Entry 3 of a table is the
// SSSE3 variant except for the YUY2-to-grey and the three-channel grey conversions.
#pragma once

#include <cstdint>

#include "primitives/provider/color/color.h"

namespace vexa::provider {

#define VEXA_PROV_SIG_C4(name)                                                        \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size, uint8_t alpha)
#define VEXA_PROV_SIG_PLAIN(name)                                                     \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size)
#define VEXA_PROV_SIG_NV12(name)                                                        \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dstY, int32_t dstYStep, \
                  uint8_t* dstUV, int32_t dstUVStep, VexaiSize size)
#define VEXA_PROV_SIG_GRAY(name)                                                      \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size, const float* weights)

// Variants of the primitives whose level 3 runs the SSSE3 variant.
#define VEXA_PROV_COLOR_SHARED(sfx)                    \
  VEXA_PROV_SIG_C4(vexaiYUY2ToBGRA_8u_C2C4R_##sfx);    \
  VEXA_PROV_SIG_PLAIN(vexaiYUY2ToBGR_8u_C2C3R_##sfx);  \
  VEXA_PROV_SIG_PLAIN(vexaiBGRToYUY2_8u_C3C2R_##sfx);  \
  VEXA_PROV_SIG_PLAIN(vexaiBGRAToYUY2_8u_C4C2R_##sfx); \
  VEXA_PROV_SIG_NV12(vexaiYUY2ToNV12_8u_C2P2R_##sfx);  \
  VEXA_PROV_SIG_GRAY(vexaiColorToGray_8u_AC4C1R_##sfx);
// Variants with a level-3 form of their own.
#define VEXA_PROV_COLOR_OWN(sfx)                       \
  VEXA_PROV_SIG_PLAIN(vexaiYUY2ToGray_8u_C2C1R_##sfx); \
  VEXA_PROV_SIG_GRAY(vexaiColorToGray_8u_C3C1R_##sfx);

VEXA_PROV_COLOR_SHARED(generic)
VEXA_PROV_COLOR_SHARED(sse3)
VEXA_PROV_COLOR_SHARED(ssse3)
VEXA_PROV_COLOR_SHARED(sse41)
VEXA_PROV_COLOR_SHARED(avx)
VEXA_PROV_COLOR_SHARED(avx2)
VEXA_PROV_COLOR_SHARED(avx512)
VEXA_PROV_COLOR_OWN(generic)
VEXA_PROV_COLOR_OWN(sse3)
VEXA_PROV_COLOR_OWN(ssse3)
VEXA_PROV_COLOR_OWN(movbe)
VEXA_PROV_COLOR_OWN(sse41)
VEXA_PROV_COLOR_OWN(avx)
VEXA_PROV_COLOR_OWN(avx2)
VEXA_PROV_COLOR_OWN(avx512)

// Whole-region kernels of the SSE3 to AVX levels: the public arguments, no checks.
#define VEXA_PROV_COLOR_KERNELS(sfx)                                                      \
  void vexa_own_YUY2ToBGRARow_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,    \
                                    int32_t dstStep, VexaiSize size, uint8_t alpha);      \
  void vexa_own_YUY2ToBGRRow_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,     \
                                   int32_t dstStep, VexaiSize size);                      \
  void vexa_own_BGRToYUY2_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,        \
                                int32_t dstStep, VexaiSize size);                         \
  void vexa_own_BGRAToYUY2_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,       \
                                 int32_t dstStep, VexaiSize size);                        \
  void vexa_own_YUY2ToNV12Rows_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dstY,  \
                                     int32_t dstYStep, uint8_t* dstUV, int32_t dstUVStep, \
                                     VexaiSize size);
VEXA_PROV_COLOR_KERNELS(sse3)
VEXA_PROV_COLOR_KERNELS(ssse3)
VEXA_PROV_COLOR_KERNELS(sse41)
VEXA_PROV_COLOR_KERNELS(avx)

// YUY2-to-grey row kernels from level 2 up: the Y of `count` pixels (a multiple of 4).
#define VEXA_PROV_GRAY_ROW(sfx) \
  void vexa_own_YUY2ToGrayRow_##sfx(const uint8_t* src, uint8_t* dst, int32_t count);
VEXA_PROV_GRAY_ROW(ssse3)
VEXA_PROV_GRAY_ROW(movbe)
VEXA_PROV_GRAY_ROW(sse41)
VEXA_PROV_GRAY_ROW(avx)
VEXA_PROV_GRAY_ROW(avx2)
VEXA_PROV_GRAY_ROW(avx512)

// Colour-to-grey plane and row routines of levels 0 to 5 (pixel size 3 or 4; the weights as the
// 16-bit fixed-point values of the vector form, or the 32-bit values of the generic level).
#define VEXA_PROV_GRAY_PLANE(sfx)                                                          \
  void vexa_own_ColorToGray8u_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,     \
                                    int32_t dstStep, VexaiSize size, const float* weights, \
                                    int32_t pixelSize);                                    \
  void vexa_own_ColorToGrayRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t width,    \
                                       const int32_t fixedWeights[3], int32_t pixelSize);
VEXA_PROV_GRAY_PLANE(generic)
VEXA_PROV_GRAY_PLANE(sse3)
VEXA_PROV_GRAY_PLANE(ssse3)
VEXA_PROV_GRAY_PLANE(movbe)
VEXA_PROV_GRAY_PLANE(sse41)
VEXA_PROV_GRAY_PLANE(avx)

// Colour-to-grey planes of the AVX2 and AVX-512 levels.
#define VEXA_PROV_GRAY_WIDE(sfx)                                                              \
  void vexa_own_ColorToGray8uC3_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,      \
                                      int32_t dstStep, VexaiSize size, const float* weights); \
  void vexa_own_ColorToGray8uAC4_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,     \
                                       int32_t dstStep, VexaiSize size, const float* weights);
VEXA_PROV_GRAY_WIDE(avx2)
VEXA_PROV_GRAY_WIDE(avx512)

}  // namespace vexa::provider
