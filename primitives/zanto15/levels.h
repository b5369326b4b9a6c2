// Declarations of the per-level builds and kernels. Plain declarations only: every definition lives
// in a level's own object, compiled with that level's instruction-set options and nothing else.
#pragma once

#include <cstdint>

#include "primitives/zanto15/vexa.h"

namespace vexa::zanto15 {

// Signatures shared by the builds of one operation.
#define VEXA_Z15_SIG_YUY2_C3(name)                                                    \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size)
#define VEXA_Z15_SIG_YUY2_C4(name)                                                    \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                  VexaiSize size, uint32_t alpha)
#define VEXA_Z15_SIG_SPLITZI(name)                                                         \
  VexaStatus name(const uint8_t* src, int32_t srcStep, uint16_t* depth, int32_t depthStep, \
                  uint8_t* intensity, int32_t intensityStep, VexaiSize size, int32_t nonTemporal)
#define VEXA_Z15_SIG_MIRROR(name, T)                                                      \
  VexaStatus name(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size, \
                  int32_t axis)
#define VEXA_Z15_SIG_MIRROR_I(name, T) \
  VexaStatus name(T* srcDst, int32_t step, VexaiSize size, int32_t axis)
#define VEXA_Z15_SIG_ADDC(name, T)                                                                 \
  VexaStatus name(const T* src, int32_t srcStep, T value, T* dst, int32_t dstStep, VexaiSize size, \
                  int32_t scaleFactor)
#define VEXA_Z15_SIG_ABSDIFF(name, T)                                                       \
  VexaStatus name(const T* src1, int32_t src1Step, const T* src2, int32_t src2Step, T* dst, \
                  int32_t dstStep, VexaiSize size)
#define VEXA_Z15_SIG_COPY(name, T) \
  VexaStatus name(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size)
#define VEXA_Z15_SIG_SET(name, T, V) \
  VexaStatus name(V value, T* dst, int32_t dstStep, VexaiSize size)

// Row kernels: _sse2 (levels 0 and 1), _ssse3, _movbe, _sse41, _avx, _avx2. Lengths are bytes for
// the copy and fills, elements for the masked kernels; the channel kernels say what they count.
#define VEXA_Z15_ROW_KERNELS(sfx)                                                          \
  void vexa_own_CopyRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t len,             \
                                int32_t nonTemporal);                                      \
  void vexa_own_SetRow8u_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,          \
                               int32_t nonTemporal);                                       \
  void vexa_own_SetRowPattern_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,     \
                                    int32_t nonTemporal);                                  \
  void vexa_own_SetRow8uC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,        \
                                 int32_t nonTemporal);                                     \
  void vexa_own_SetRow8uC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,        \
                                 int32_t nonTemporal);                                     \
  void vexa_own_SetRow16uC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,       \
                                  int32_t nonTemporal);                                    \
  void vexa_own_SetRow16uC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,       \
                                  int32_t nonTemporal);                                    \
  void vexa_own_SetRow32sC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,       \
                                  int32_t nonTemporal);                                    \
  void vexa_own_SetRow32sC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,       \
                                  int32_t nonTemporal);                                    \
  void vexa_own_CopyMaskedRow8uC1_##sfx(const uint8_t* src, uint8_t* dst, int32_t n,       \
                                        const uint8_t* mask);                              \
  void vexa_own_SetMaskedRow8uC1_##sfx(const uint8_t* value, uint8_t* dst, int32_t n,      \
                                       const uint8_t* mask);                               \
  void vexa_own_CopyMaskedRow8uC3_##sfx(const uint8_t* src, uint8_t* dst, int32_t n,       \
                                        const uint8_t* mask);                              \
  void vexa_own_SetMaskedRow8uC3_##sfx(const uint8_t* value, uint8_t* dst, int32_t n,      \
                                       const uint8_t* mask);                               \
  void vexa_own_CopyRow8uAC4_##sfx(const uint8_t* src, uint8_t* dst, int32_t bytes);       \
  void vexa_own_CopyRow16uAC4_##sfx(const uint16_t* src, uint16_t* dst, int32_t elements); \
  void vexa_own_CopyChannel8uC1C4_##sfx(const uint8_t* src, uint8_t* dst, int32_t pixels); \
  void vexa_own_CopyChannel8uC4C1_##sfx(const uint8_t* src, uint8_t* dst, int32_t pixels); \
  extern const VexaCopyMaskTable vexa_own_copyMaskTable_##sfx;

// The byte masks of the channel and masked kernels, one copy in each build. For the masked kernels,
// entry `bits` of a group of four elements of size E covers (4 x E bytes) the elements whose bit
// is set, element 0 in bit 0.
struct VexaCopyMaskTable {
  uint8_t keep3of4[16];  // bytes 0..2 of each 4-byte pixel
  uint8_t drop3of4[16];
  uint8_t keep6of8[16];  // bytes 0..5 of each 8-byte pixel
  uint8_t drop6of8[16];
  uint8_t group1[16][4];
  uint8_t group2[16][8];
  uint8_t group3[16][12];
  uint8_t group4[16][16];
  uint8_t group6[16][24];
  uint8_t group12[16][48];
};

VEXA_Z15_ROW_KERNELS(sse2)
VEXA_Z15_ROW_KERNELS(ssse3)
VEXA_Z15_ROW_KERNELS(movbe)
VEXA_Z15_ROW_KERNELS(sse41)
VEXA_Z15_ROW_KERNELS(avx)
VEXA_Z15_ROW_KERNELS(avx2)
#undef VEXA_Z15_ROW_KERNELS

// Masked kernels of 2-, 4-, 6- and 12-byte elements: the _sse2 build only.
#define VEXA_Z15_MASKED_SSE2(name)                                                       \
  void vexa_own_CopyMaskedRow##name##_sse2(const uint8_t* src, uint8_t* dst, int32_t n,  \
                                           const uint8_t* mask);                         \
  void vexa_own_SetMaskedRow##name##_sse2(const uint8_t* value, uint8_t* dst, int32_t n, \
                                          const uint8_t* mask);
VEXA_Z15_MASKED_SSE2(16uC1)
VEXA_Z15_MASKED_SSE2(16uC3)
VEXA_Z15_MASKED_SSE2(32sC1)
VEXA_Z15_MASKED_SSE2(32sC3)
#undef VEXA_Z15_MASKED_SSE2

// Plane copy kernel: streaming design (_ssse3, _sse41, _avx, _avx2) and compact design (_movbe).
#define VEXA_Z15_PLANE(sfx)                                                          \
  void vexa_own_CopyPlane8u_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                  int32_t dstStep, int32_t rowLength, int32_t height);
VEXA_Z15_PLANE(ssse3)
VEXA_Z15_PLANE(movbe)
VEXA_Z15_PLANE(sse41)
VEXA_Z15_PLANE(avx)
VEXA_Z15_PLANE(avx2)
#undef VEXA_Z15_PLANE

// Copy and set builds. 8-bit: _sse2 (levels 0, 1), _ssse3, _movbe, _sse41, _avx, _avx2.
// 16-bit: _sse2 (levels 0, 1), _ssse3 (levels 2, 3), _sse41, _avx, _avx2.
#define VEXA_Z15_COPYSET8(sfx)                        \
  VEXA_Z15_SIG_COPY(vexaiCopy_8u_C1R_##sfx, uint8_t); \
  VEXA_Z15_SIG_SET(vexaiSet_8u_C1R_##sfx, uint8_t, uint8_t);
#define VEXA_Z15_COPYSET16(sfx)                         \
  VEXA_Z15_SIG_COPY(vexaiCopy_16u_C1R_##sfx, uint16_t); \
  VEXA_Z15_SIG_SET(vexaiSet_16u_C1R_##sfx, uint16_t, uint32_t);
VEXA_Z15_COPYSET8(sse2)
VEXA_Z15_COPYSET8(ssse3)
VEXA_Z15_COPYSET8(movbe)
VEXA_Z15_COPYSET8(sse41)
VEXA_Z15_COPYSET8(avx)
VEXA_Z15_COPYSET8(avx2)
VEXA_Z15_COPYSET16(sse2)
VEXA_Z15_COPYSET16(ssse3)
VEXA_Z15_COPYSET16(sse41)
VEXA_Z15_COPYSET16(avx)
VEXA_Z15_COPYSET16(avx2)
#undef VEXA_Z15_COPYSET8
#undef VEXA_Z15_COPYSET16

// The row kernel of the three-channel generic build (Q16 truncating, any width of at least 1).
void vexa_own_YUY2ToRGBRow_generic(const uint8_t* src, uint8_t* dst, int32_t width);

// YUY2 conversions. RGB, BGR, BGRA: _generic, _sse2, _ssse3 (levels 2, 3), _sse41, _avx, _avx2;
// RGBA has a _movbe build of its own as well.
#define VEXA_Z15_YUY2(sfx)                              \
  VEXA_Z15_SIG_YUY2_C3(vexaiYUY2ToRGB_8u_C2C3R_##sfx);  \
  VEXA_Z15_SIG_YUY2_C4(vexaiYUY2ToRGBA_8u_C2C4R_##sfx); \
  VEXA_Z15_SIG_YUY2_C3(vexaiYUY2ToBGR_8u_C2C3R_##sfx);  \
  VEXA_Z15_SIG_YUY2_C4(vexaiYUY2ToBGRA_8u_C2C4R_##sfx);
VEXA_Z15_YUY2(generic)
VEXA_Z15_YUY2(sse2)
VEXA_Z15_YUY2(ssse3)
VEXA_Z15_YUY2(sse41)
VEXA_Z15_YUY2(avx)
VEXA_Z15_YUY2(avx2)
VEXA_Z15_SIG_YUY2_C4(vexaiYUY2ToRGBA_8u_C2C4R_movbe);
#undef VEXA_Z15_YUY2

// Z/I split: _generic, _sse2 (levels 1, 2), _movbe, _sse41, _avx, _avx2.
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_generic);
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_sse2);
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_movbe);
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_sse41);
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_avx);
VEXA_Z15_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R_avx2);

// Mirrors and their kernels: _sse2 (levels 0, 1), _ssse3 (levels 2, 3), _sse41, _avx, _avx2.
#define VEXA_Z15_MIRROR(sfx)                                                                       \
  VEXA_Z15_SIG_MIRROR(vexaiMirror_8u_C1R_##sfx, uint8_t);                                          \
  VEXA_Z15_SIG_MIRROR(vexaiMirror_16u_C1R_##sfx, uint16_t);                                        \
  VEXA_Z15_SIG_MIRROR(vexaiMirror_32s_C1R_##sfx, int32_t);                                         \
  VEXA_Z15_SIG_MIRROR_I(vexa_own_MirrorI8uC1_##sfx, uint8_t);                                      \
  VEXA_Z15_SIG_MIRROR_I(vexa_own_MirrorI16uC1_##sfx, uint16_t);                                    \
  VEXA_Z15_SIG_MIRROR_I(vexa_own_MirrorI32sC1_##sfx, int32_t);                                     \
  void vexa_own_FlipRowsI_##sfx(uint8_t* p, int32_t step, int64_t rowBytes, int32_t height);       \
  void vexa_own_MirrorVert8uC1_##sfx(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, \
                                     int32_t);                                                     \
  void vexa_own_MirrorVert16uC1_##sfx(const uint16_t*, int32_t, uint16_t*, int32_t, int32_t,       \
                                      int32_t, int32_t);                                           \
  void vexa_own_MirrorVert32sC1_##sfx(const int32_t*, int32_t, int32_t*, int32_t, int32_t,         \
                                      int32_t, int32_t);                                           \
  void vexa_own_MirrorVertI8uC1_##sfx(uint8_t*, int32_t, int32_t, int32_t, int32_t);               \
  void vexa_own_MirrorVertI16uC1_##sfx(uint16_t*, int32_t, int32_t, int32_t, int32_t);             \
  void vexa_own_MirrorVertI32sC1_##sfx(int32_t*, int32_t, int32_t, int32_t, int32_t);
void vexa_own_MirrorHorz8u_avx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                int32_t rowBytes, int32_t height);
VEXA_Z15_MIRROR(sse2)
VEXA_Z15_MIRROR(ssse3)
VEXA_Z15_MIRROR(sse41)
VEXA_Z15_MIRROR(avx)
VEXA_Z15_MIRROR(avx2)
#undef VEXA_Z15_MIRROR

// Add constant: 8-bit _sse2 (levels 0, 1), _ssse3, _movbe, _sse41, _avx, _avx2;
// 16-bit _sse2 (levels 0, 1), _ssse3 (levels 2, 3), _sse41, _avx, _avx2.
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_sse2, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_ssse3, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_movbe, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_sse41, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_avx, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_8u_C1RSfs_avx2, uint8_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_16u_C1RSfs_sse2, uint16_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_16u_C1RSfs_ssse3, uint16_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_16u_C1RSfs_sse41, uint16_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_16u_C1RSfs_avx, uint16_t);
VEXA_Z15_SIG_ADDC(vexaiAddC_16u_C1RSfs_avx2, uint16_t);

// Absolute difference: _generic, _sse2, _ssse3 (levels 2, 3), _sse41, _avx, _avx2.
#define VEXA_Z15_ABSDIFF(sfx)                               \
  VEXA_Z15_SIG_ABSDIFF(vexaiAbsDiff_8u_C1R_##sfx, uint8_t); \
  VEXA_Z15_SIG_ABSDIFF(vexaiAbsDiff_16u_C1R_##sfx, uint16_t);
VEXA_Z15_ABSDIFF(generic)
VEXA_Z15_ABSDIFF(sse2)
VEXA_Z15_ABSDIFF(ssse3)
VEXA_Z15_ABSDIFF(sse41)
VEXA_Z15_ABSDIFF(avx)
VEXA_Z15_ABSDIFF(avx2)
#undef VEXA_Z15_ABSDIFF

// The processor-query module (plain code, through the replaceable processor provider).
int32_t vexa_own_HasCpuid();
int32_t vexa_own_HasOsAvx();
int32_t vexa_own_IsMakerCpu();
uint32_t vexa_own_GetMaxCpuidLeaf();
void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf);
// Builds (once, then cached) the feature mask as two halves, low first; 0 when CPUID is unusable.
int32_t vexa_own_DetectCpuFeatures(uint32_t out[2]);

// Row, plane and pixel kernels of the level builds (declared for every level; each exists at the
// levels whose builds call it).
#define VEXA_Z15_KERNELS(sfx)                                                                    \
  void vexa_own_YUY2ToRGBRow_##sfx(const uint8_t* src, uint8_t* dst, int32_t width);             \
  void vexa_own_YUY2ToBGRRow_##sfx(const uint8_t* src, uint8_t* dst, int32_t width);             \
  void vexa_own_YUY2ToRGBARow_##sfx(const uint8_t* src, uint8_t* dst, int32_t width,             \
                                    uint8_t alpha);                                              \
  void vexa_own_YUY2ToBGRARow_##sfx(const uint8_t* src, uint8_t* dst, int32_t width,             \
                                    uint8_t alpha);                                              \
  void vexa_own_SplitZIPlane_##sfx(const uint8_t* src, int32_t srcStep, uint16_t* depth,         \
                                   int32_t depthStep, uint8_t* intensity, int32_t intensityStep, \
                                   int32_t width, int32_t height, int32_t nonTemporal);          \
  void vexa_own_SplitZIPixels_##sfx(const uint8_t* src, uint16_t* depth, uint8_t* intensity,     \
                                    int64_t n);                                                  \
  void vexa_own_AddCRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst, int32_t width); \
  void vexa_own_AddCHalfRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,             \
                                    int32_t width);                                              \
  void vexa_own_AddCScaleDownRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,        \
                                         int32_t width, int32_t shift);                          \
  void vexa_own_AddCScaleUpRow8u_##sfx(const uint8_t* src, uint8_t value, uint8_t* dst,          \
                                       int32_t width, int32_t shift);                            \
  void vexa_own_NonZeroMaskRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t width);         \
  void vexa_own_AddCRow16u_##sfx(const uint16_t* src, uint16_t value, uint16_t* dst,             \
                                 int32_t width, int32_t scaleFactor);                            \
  void vexa_own_AbsDiffPlane8u_##sfx(const uint8_t* a, int32_t aStep, const uint8_t* b,          \
                                     int32_t bStep, uint8_t* d, int32_t dStep, int32_t width,    \
                                     int32_t height);                                            \
  void vexa_own_AbsDiffPlane16u_##sfx(const uint16_t* a, int32_t aStep, const uint16_t* b,       \
                                      int32_t bStep, uint16_t* d, int32_t dStep, int32_t width,  \
                                      int32_t height);                                           \
  void vexa_own_AbsDiffPlaneStream16u_##sfx(const uint16_t* a, int32_t aStep, const uint16_t* b, \
                                            int32_t bStep, uint16_t* d, int32_t dStep,           \
                                            int32_t width, int32_t height);
VEXA_Z15_KERNELS(sse2)
VEXA_Z15_KERNELS(ssse3)
VEXA_Z15_KERNELS(movbe)
VEXA_Z15_KERNELS(sse41)
VEXA_Z15_KERNELS(avx)
VEXA_Z15_KERNELS(avx2)
#undef VEXA_Z15_KERNELS

// Processor answers used by the level builds (defined in the dispatch module, plain code). Each is
// asked of the processor once per processor provider and kept.
// Largest cache by the CPUID leaf-2 descriptors; 0 when it gives no size (as on every processor
// that is not the maker's).
int64_t vexa_own_CacheSizeFromDescriptors();
// 1 when the processor reports enhanced string moves and stores (CPUID leaf 7, EBX bit 9), which
// make `rep movsb` and `rep stos` the fastest ordinary copy and fill of long rows.
int32_t vexa_own_HasFastStrings();
// 1 when the processor offers AVX-512BW and AVX-512VBMI and the operating system saves their
// state: the level-6 four-channel YUY2 rows then convert 32-pixel blocks in 512-bit registers.
int32_t vexa_own_HasAvx512ByteOps();
// Those blocks (yuy2_wide.cpp, the only object compiled for AVX-512): the first 32 floor(w / 32)
// pixels of a row; returns that count.
int32_t vexa_own_YUY2ToBGRABlocks32(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t alpha);
int32_t vexa_own_YUY2ToRGBABlocks32(const uint8_t* src, uint8_t* dst, int32_t width, uint8_t alpha);
#define VEXA_YUY2_WIDE_C4_ROWS 1
// The shared row kernels use the string instructions in the copies that answer the question above.
#define VEXA_HAS_FAST_STRINGS_QUERY 1
// The shared three-channel YUY2 row source builds the B,G,R-order row as well in this copy.
#define VEXA_YUY2_BGR_ROW 1

}  // namespace vexa::zanto15
