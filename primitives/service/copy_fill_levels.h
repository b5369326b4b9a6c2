// Variants and kernels of the service copy's copies and fills. Plain declarations only: every
// definition lives in a level's own object (or, for the decisions, in the plain entry source).
// The row and plane kernels come from the current generation's sources, compiled into this copy.
#pragma once

#include <cstdint>

#include "primitives/service/copy_fill.h"
#include "primitives/service/core_levels.h"

namespace vexa::service {

#define VEXA_SVC_SIG_COPY32F(name) \
  VexaStatus name(const float* src, int32_t srcStep, float* dst, int32_t dstStep, VexaSize size)
#define VEXA_SVC_SIG_SET8U_CN(name) \
  VexaStatus name(const uint8_t* value, uint8_t* dst, int32_t dstStep, VexaSize size)
#define VEXA_SVC_SIG_SET8U_C1(name) \
  VexaStatus name(uint8_t value, uint8_t* dst, int32_t dstStep, VexaSize size)
#define VEXA_SVC_SIG_SET32F(name) \
  VexaStatus name(float value, float* dst, int32_t dstStep, VexaSize size)
#define VEXA_SVC_SIG_VCOPY32F(name) VexaStatus name(const float* src, float* dst, int32_t count)

// Every level's object builds every variant (a level reached by several slots shares the lowest
// identical one in the tables; the set and vector-copy variants are also called by the other areas'
// variants of the same level).
#define VEXA_SVC_COPY_FILL(sfx)                                                               \
  VEXA_SVC_SIG_COPY32F(vexaiCopy_32f_C1R_##sfx);                                              \
  VEXA_SVC_SIG_SET8U_CN(vexaiSet_8u_C3R_##sfx);                                               \
  VEXA_SVC_SIG_SET8U_CN(vexaiSet_8u_C4R_##sfx);                                               \
  VEXA_SVC_SIG_SET8U_C1(vexaiSet_8u_C1R_##sfx);                                               \
  VEXA_SVC_SIG_SET32F(vexaiSet_32f_C1R_##sfx);                                                \
  VEXA_SVC_SIG_VCOPY32F(vexasCopy_32f_##sfx);                                                 \
  /* The shared row kernels (byte lengths; patterns as primitives/zanto15 describes them). */ \
  void vexa_own_CopyRow8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t len,                \
                                int32_t nonTemporal);                                         \
  void vexa_own_SetRow8u_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,             \
                               int32_t nonTemporal);                                          \
  void vexa_own_SetRowPattern_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,        \
                                    int32_t nonTemporal);                                     \
  void vexa_own_SetRow8uC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,           \
                                 int32_t nonTemporal);                                        \
  void vexa_own_SetRow8uC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,           \
                                 int32_t nonTemporal);                                        \
  void vexa_own_SetRow16uC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,          \
                                  int32_t nonTemporal);                                       \
  void vexa_own_SetRow16uC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,          \
                                  int32_t nonTemporal);                                       \
  void vexa_own_SetRow32sC3_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,          \
                                  int32_t nonTemporal);                                       \
  void vexa_own_SetRow32sC4_##sfx(const uint8_t* pattern, uint8_t* dst, int32_t len,          \
                                  int32_t nonTemporal);                                       \
  void vexa_own_CopyPlane8u_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,          \
                                  int32_t dstStep, int32_t rowLength, int32_t height);
VEXA_SVC_COPY_FILL(generic)
VEXA_SVC_COPY_FILL(sse2)
VEXA_SVC_COPY_FILL(ssse3)
VEXA_SVC_COPY_FILL(movbe)
VEXA_SVC_COPY_FILL(sse41)
VEXA_SVC_COPY_FILL(avx)
VEXA_SVC_COPY_FILL(avx2)
#undef VEXA_SVC_COPY_FILL

// Byte-run copies (no checks, counts of at least 1, regions apart); each returns the destination.
// _generic copies two bytes at a time; _sse2 serves level 1, _ssse3 levels 2 and 3, _sse41 level
// 4, _avx (runs below 32 KiB) and the string move (longer runs) levels 5 and 6.
uint8_t* vexa_own_CopyBytes_generic(const uint8_t* src, uint8_t* dst, int32_t count);
uint8_t* vexa_own_CopyBytes_sse2(const uint8_t* src, uint8_t* dst, int32_t count);
uint8_t* vexa_own_CopyBytes_ssse3(const uint8_t* src, uint8_t* dst, int32_t count);
uint8_t* vexa_own_CopyBytes_sse41(const uint8_t* src, uint8_t* dst, int32_t count);
uint8_t* vexa_own_CopyBytes_avx(const uint8_t* src, uint8_t* dst, int32_t count);
uint8_t* vexa_own_MoveBytesString_avx(const uint8_t* src, uint8_t* dst, int32_t count);
// The byte copies of levels 5 and 6: -8, -6 for a count below 1, else 0.
VexaStatus vexasCopy_8u_avx(const uint8_t* src, uint8_t* dst, int32_t count);
VexaStatus vexasCopy_8u_avx2(const uint8_t* src, uint8_t* dst, int32_t count);

// The AVX2 plane fills (level 6): pixels of 3 or 4 bytes, or single bytes; they join contiguous
// rows and decide on non-temporal stores themselves.
void vexa_own_SetPlaneC3_8u_avx2(const uint8_t* value, uint8_t* dst, int32_t step, int32_t width,
                                 int32_t height);
void vexa_own_SetPlaneC4_8u_avx2(const uint8_t* value, uint8_t* dst, int32_t step, int32_t width,
                                 int32_t height);
void vexa_own_SetPlane8u_avx2(uint8_t value, uint8_t* dst, int32_t step, int32_t width,
                              int32_t height);

// The non-temporal decisions (plain code). A fill or copy of `count` bytes or elements streams
// when the count exceeds `threshold` and the cache-size query answers 0 with a size whose
// `divisor`-th part (rounded down) is at most the count.
int32_t vexa_own_StreamsByCacheSize(int64_t count, int64_t threshold, int32_t divisor);
// A byte-run copy of level 1 to 4 of `count` bytes (after the head that aligns the destination)
// streams: a large run and at least (levels 2 and 3: more than) half the leaf-2 cache size.
int32_t vexa_own_ByteRunStreams(int32_t level, int64_t count);

// Converts rounding toward zero under the x87 control word, which it restores.
int32_t vexa_own_TruncToInt(long double value);

// The shared row kernels use the string instructions where vexa_own_HasFastStrings allows.
#define VEXA_HAS_FAST_STRINGS_QUERY 1
// The shared plane copy streams by total size alone, whatever the row length.
#define VEXA_PLANE_STREAMS_ANY_ROW 1

}  // namespace vexa::service
