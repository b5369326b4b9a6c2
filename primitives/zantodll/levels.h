// Declarations of the variants and kernels of the older-generation copy. Plain declarations only:
// every definition lives in a level's own object, compiled with that level's instruction-set
// options and nothing else. The Z/R/I unpack and the row copy and fill come from sources this copy
// shares with the current generation's copy.
#pragma once

#include <cstdint>

#include "primitives/zantodll/vexa.h"

namespace vexa::zantodll {

#define VEXA_DLL_SIG_SPLITZI(name)                                                         \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint16_t* dst16, int32_t dst16Step, \
                  uint8_t* dst8, int32_t dst8Step, VexaiSize size, int32_t nonTemporal)
#define VEXA_DLL_SIG_MIRROR(name, T)                                                      \
  VexaStatus name(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size, \
                  int32_t axis)
#define VEXA_DLL_SIG_SWAP(name) \
  VexaStatus name(uint8_t* srcDst, int32_t step, VexaiSize size, const int32_t order[4])
#define VEXA_DLL_SIG_ADDC(name)                                                     \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, \
                  int32_t dstStep, VexaiSize size, int32_t scaleFactor)
#define VEXA_DLL_SIG_YUY2_C3(name)                                                    \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size)
#define VEXA_DLL_SIG_YUY2_C4(name)                                                    \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size, uint8_t alpha)
#define VEXA_DLL_SIG_ABSDIFF(name)                                                              \
  VexaStatus name(const uint8_t* src1, int32_t src1Step, const uint8_t* src2, int32_t src2Step, \
                  uint8_t* dst, int32_t dstStep, VexaiSize size)
#define VEXA_DLL_SIG_COPY(name)                                                       \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size)
#define VEXA_DLL_SIG_SET(name) \
  VexaStatus name(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size)

// Z/R/I unpack (the shared source): _generic (plain, levels 0 to 2), _movbe (plain), _sse41, _avx,
// _avx2 (block variants; the AVX2 one also fills the eighth entry).
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_generic);
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_movbe);
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_sse41);
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_avx);
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_avx2);

// Row copy and fill kernels (the shared source): _sse3, _ssse3, _movbe, _sse41, _avx, _avx2.
#define VEXA_DLL_ROWS(sfx)                                                        \
  void vexa_own_CopyRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t len,    \
                                int32_t nonTemporal);                             \
  void vexa_own_SetRow8u_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len, \
                               int32_t nonTemporal);                              \
  VEXA_DLL_SIG_COPY(vexaiCopy_8u_C1R_##sfx);                                      \
  VEXA_DLL_SIG_SET(vexaiSet_8u_C1R_##sfx);
VEXA_DLL_ROWS(sse3)
VEXA_DLL_ROWS(ssse3)
VEXA_DLL_ROWS(movbe)
VEXA_DLL_ROWS(sse41)
VEXA_DLL_ROWS(avx)
VEXA_DLL_ROWS(avx2)
#undef VEXA_DLL_ROWS

// Mirrors: one variant per level group (_sse3 for levels 0 and 1, _ssse3 for 2 and 3, _sse41,
// _avx, _avx2) with the in-place form of the same level; the row kernels of each family are
// built only where the family has a form of its own (see mirror_kernels.cpp).
#define VEXA_DLL_MIRROR(sfx)                                                                       \
  VEXA_DLL_SIG_MIRROR(vexaiMirror_8u_C1R_##sfx, uint8_t);                                          \
  VEXA_DLL_SIG_MIRROR(vexaiMirror_16u_C1R_##sfx, uint16_t);                                        \
  VEXA_DLL_SIG_MIRROR(vexaiMirror_32s_C1R_##sfx, int32_t);                                         \
  VexaStatus vexa_own_MirrorI8uC1_##sfx(uint8_t* img, int32_t step, VexaiSize size, int32_t axis); \
  VexaStatus vexa_own_MirrorI16uC1_##sfx(uint16_t* img, int32_t step, VexaiSize size,              \
                                         int32_t axis);                                            \
  VexaStatus vexa_own_MirrorI32sC1_##sfx(int32_t* img, int32_t step, VexaiSize size,               \
                                         int32_t axis);                                            \
  void vexa_own_FlipRowsI_##sfx(uint8_t* img, int32_t step, int64_t rowBytes, int32_t height);     \
  void vexa_own_MirrorVert8uC1_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,            \
                                     int32_t dstStep, int32_t width, int32_t height,               \
                                     int32_t both);                                                \
  void vexa_own_MirrorVert16uC1_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst,         \
                                      int32_t dstStep, int32_t width, int32_t height,              \
                                      int32_t both);                                               \
  void vexa_own_MirrorVert32sC1_##sfx(const int32_t* src, int32_t srcStep, int32_t* dst,           \
                                      int32_t dstStep, int32_t width, int32_t height,              \
                                      int32_t both);                                               \
  void vexa_own_MirrorVertI8uC1_##sfx(uint8_t* img, int32_t step, int32_t width, int32_t height,   \
                                      int32_t both);                                               \
  void vexa_own_MirrorVertI16uC1_##sfx(uint16_t* img, int32_t step, int32_t width, int32_t height, \
                                       int32_t both);                                              \
  void vexa_own_MirrorVertI32sC1_##sfx(int32_t* img, int32_t step, int32_t width, int32_t height,  \
                                       int32_t both);
VEXA_DLL_MIRROR(sse3)
VEXA_DLL_MIRROR(ssse3)
VEXA_DLL_MIRROR(sse41)
VEXA_DLL_MIRROR(avx)
VEXA_DLL_MIRROR(avx2)
#undef VEXA_DLL_MIRROR
void vexa_own_FlipRows8u_avx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size);

// Channel swap: _generic (plain, levels 0 and 1), _ssse3 (2, 3), _sse41, _avx (5, 6).
VEXA_DLL_SIG_SWAP(vexaiSwapChannels_8u_C4IR_generic);
#define VEXA_DLL_SWAP(sfx)                                                          \
  VEXA_DLL_SIG_SWAP(vexaiSwapChannels_8u_C4IR_##sfx);                               \
  void vexa_own_SwapChannels8uC4I_##sfx(uint8_t* img, int32_t step, VexaiSize size, \
                                        const int32_t order[4]);
VEXA_DLL_SWAP(ssse3)
VEXA_DLL_SWAP(sse41)
VEXA_DLL_SWAP(avx)
#undef VEXA_DLL_SWAP

// Add constant: _sse3 (levels 0 and 1), _ssse3, _movbe, _sse41, _avx, _avx2, each with the row
// kernels of its level.
#define VEXA_DLL_ADDC(sfx)                                                                       \
  VEXA_DLL_SIG_ADDC(vexaiAddC_8u_C1RSfs_##sfx);                                                  \
  void vexa_own_AddCRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t width); \
  void vexa_own_AddCHalfRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,             \
                                    int32_t width);                                              \
  void vexa_own_AddCShiftRightRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,       \
                                          int32_t width, int32_t shift);                         \
  void vexa_own_AddCShiftLeftRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,        \
                                         int32_t width, int32_t shift);                          \
  void vexa_own_NonZeroToMaxRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t width);
VEXA_DLL_ADDC(sse3)
VEXA_DLL_ADDC(ssse3)
VEXA_DLL_ADDC(movbe)
VEXA_DLL_ADDC(sse41)
VEXA_DLL_ADDC(avx)
VEXA_DLL_ADDC(avx2)
#undef VEXA_DLL_ADDC

// YUY2 conversions: _sse3 (levels 0 and 1), _ssse3 (2, 3), _sse41, _avx, _avx2.
#define VEXA_DLL_YUY2(sfx)                                                              \
  VEXA_DLL_SIG_YUY2_C3(vexaiYUY2ToRGB_8u_C2C3R_##sfx);                                  \
  VEXA_DLL_SIG_YUY2_C3(vexaiYUY2ToBGR_8u_C2C3R_##sfx);                                  \
  VEXA_DLL_SIG_YUY2_C4(vexaiYUY2ToBGRA_8u_C2C4R_##sfx);                                 \
  void vexa_own_YUY2ToRGBPlane_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                     int32_t dstStep, VexaiSize size);                  \
  void vexa_own_YUY2ToRGBRow_##sfx(const uint8_t* src, uint8_t* dst, int32_t width);
VEXA_DLL_YUY2(sse3)
VEXA_DLL_YUY2(ssse3)
VEXA_DLL_YUY2(sse41)
VEXA_DLL_YUY2(avx)
VEXA_DLL_YUY2(avx2)
#undef VEXA_DLL_YUY2

// Absolute difference: _generic (level 0), _sse3, _ssse3 (2, 3), _sse41, _avx, _avx2, and _avx512
// (the eighth entry, never selected).
#define VEXA_DLL_ABSDIFF(sfx) VEXA_DLL_SIG_ABSDIFF(vexaiAbsDiff_8u_C1R_##sfx);
VEXA_DLL_ABSDIFF(generic)
VEXA_DLL_ABSDIFF(sse3)
VEXA_DLL_ABSDIFF(ssse3)
VEXA_DLL_ABSDIFF(sse41)
VEXA_DLL_ABSDIFF(avx)
VEXA_DLL_ABSDIFF(avx2)
VEXA_DLL_ABSDIFF(avx512)
#undef VEXA_DLL_ABSDIFF

// The family's kernels that no primitive calls, at the SSE3 and SSSE3 levels: two 16-bit images,
// an 8-bit or 16-bit image and a constant, and the same two on 32-bit floats; the _nt forms store a
// row's 16-byte blocks past the caches and end with a store fence. Steps in bytes, the width in
// pixels; the caller vouches for the regions (no checks).
#define VEXA_DLL_ABSDIFF_KERNELS(sfx)                                                              \
  void vexa_own_AbsDiff16u_##sfx(const uint16_t* a, int32_t aStep, const uint16_t* b,              \
                                 int32_t bStep, uint16_t* d, int32_t dStep, int32_t height,        \
                                 int32_t width);                                                   \
  void vexa_own_AbsDiff16u_nt_##sfx(const uint16_t* a, int32_t aStep, const uint16_t* b,           \
                                    int32_t bStep, uint16_t* d, int32_t dStep, int32_t height,     \
                                    int32_t width);                                                \
  void vexa_own_AbsDiffC8u_##sfx(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, \
                                 int32_t dstStep, int32_t height, int32_t width);                  \
  void vexa_own_AbsDiffC16u_##sfx(const uint16_t* src, int32_t srcStep, uint16_t value,            \
                                  uint16_t* dst, int32_t dstStep, int32_t height, int32_t width);  \
  void vexa_own_AbsDiffC16u_nt_##sfx(const uint16_t* src, int32_t srcStep, uint16_t value,         \
                                     uint16_t* dst, int32_t dstStep, int32_t height,               \
                                     int32_t width);                                               \
  void vexa_own_AbsDiff32f_##sfx(const float* a, int32_t aStep, const float* b, int32_t bStep,     \
                                 float* d, int32_t dStep, int32_t height, int32_t width);          \
  void vexa_own_AbsDiff32f_nt_##sfx(const float* a, int32_t aStep, const float* b, int32_t bStep,  \
                                    float* d, int32_t dStep, int32_t height, int32_t width);       \
  void vexa_own_AbsDiffC32f_##sfx(const float* src, int32_t srcStep, float value, float* dst,      \
                                  int32_t dstStep, int32_t height, int32_t width);                 \
  void vexa_own_AbsDiffC32f_nt_##sfx(const float* src, int32_t srcStep, float value, float* dst,   \
                                     int32_t dstStep, int32_t height, int32_t width);
VEXA_DLL_ABSDIFF_KERNELS(sse3)
VEXA_DLL_ABSDIFF_KERNELS(ssse3)
#undef VEXA_DLL_ABSDIFF_KERNELS

// The processor-query module (plain code, through the replaceable processor provider).
int32_t vexa_own_HasCpuid();
int32_t vexa_own_HasOsAvx();
int32_t vexa_own_IsMakerCpu();
void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf);
// Fills *mask (computed once, then kept) and returns 1; 0 when CPUID is unusable.
int32_t vexa_own_DetectCpuFeatures(uint64_t* mask);
// The largest cache in bytes by the leaf-2 descriptors of the maker's processor, computed once;
// 0 when it gives no size.
int64_t vexa_own_LargestCache();
// 1 when the processor offers AVX-512BW and AVX-512VBMI and the operating system saves their
// state, asked once per processor provider: the level-6 R,G,B row then converts 32-pixel blocks
// in 512-bit registers.
int32_t vexa_own_HasAvx512ByteOps();
// Those blocks (the current generation's yuy2_wide.cpp, the only object of this copy compiled for
// AVX-512VBMI): the first 32 floor(w / 32) pixels of a row; returns that count.
int32_t vexa_own_YUY2ToRGBBlocks32(const uint8_t* src, uint8_t* dst, int32_t width);
#define VEXA_YUY2_WIDE_RGB_ROW 1

}  // namespace vexa::zantodll
