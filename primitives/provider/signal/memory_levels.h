// Variants and byte kernels of the signal memory functions, one set per level (memory_kernels.cpp,
// compiled once per level). Kernels check nothing; counts are at least 1.
#pragma once

#include <cstdint>

#include "primitives/provider/signal/memory.h"

namespace vexa::provider {

#define VEXA_PROV_MEMORY_VARIANTS(sfx)                                           \
  int16_t* vexasMalloc_16s_##sfx(int32_t len);                                   \
  void vexasFree_##sfx(void* ptr);                                               \
  VexaStatus vexasCopy_16s_##sfx(const int16_t* src, int16_t* dst, int32_t len); \
  VexaStatus vexasZero_16s_##sfx(int16_t* dst, int32_t len);                     \
  VexaStatus vexasCopy_8u_##sfx(const uint8_t* src, uint8_t* dst, int32_t len);
VEXA_PROV_MEMORY_VARIANTS(generic)
VEXA_PROV_MEMORY_VARIANTS(sse3)
VEXA_PROV_MEMORY_VARIANTS(ssse3)
VEXA_PROV_MEMORY_VARIANTS(sse41)
VEXA_PROV_MEMORY_VARIANTS(avx)
VEXA_PROV_MEMORY_VARIANTS(avx2)
VEXA_PROV_MEMORY_VARIANTS(avx512)
#undef VEXA_PROV_MEMORY_VARIANTS

// Copies with overlap allowed in either direction.
#define VEXA_PROV_MOVE(sfx) void vexa_own_MoveBytes_##sfx(const void* src, void* dst, int32_t n);
// Forward string move; overlap allowed only with the source not below the destination.
#define VEXA_PROV_STRING(sfx) \
  void vexa_own_MoveBytesString_##sfx(const void* src, void* dst, int32_t n);
// Copies separate ranges.
#define VEXA_PROV_COPY(sfx) void vexa_own_CopyBytes_##sfx(const void* src, void* dst, int32_t n);
#define VEXA_PROV_ZERO(sfx) void vexa_own_ZeroBytes_##sfx(void* dst, int32_t n);
// Non-temporal above 2 MiB and the largest cache, else the level's zero kernel.
#define VEXA_PROV_ZERO_NT(sfx) void vexa_own_ZeroBytesNT_##sfx(void* dst, int32_t n);

VEXA_PROV_COPY(generic)
VEXA_PROV_ZERO(generic)
VEXA_PROV_MOVE(sse3)
VEXA_PROV_COPY(sse3)
VEXA_PROV_ZERO(sse3)
VEXA_PROV_MOVE(ssse3)
VEXA_PROV_COPY(ssse3)
VEXA_PROV_ZERO(ssse3)
VEXA_PROV_ZERO(movbe)
VEXA_PROV_MOVE(sse41)
VEXA_PROV_COPY(sse41)
VEXA_PROV_ZERO(sse41)
VEXA_PROV_MOVE(avx)
VEXA_PROV_STRING(avx)
VEXA_PROV_COPY(avx)
VEXA_PROV_ZERO(avx)
VEXA_PROV_ZERO_NT(avx)
void vexa_own_MoveBytesSelect_avx(const void* src, void* dst, int32_t n);
VEXA_PROV_MOVE(avx2)
VEXA_PROV_STRING(avx2)
VEXA_PROV_COPY(avx2)
VEXA_PROV_ZERO(avx2)
VEXA_PROV_ZERO_NT(avx2)
VEXA_PROV_MOVE(avx512)
VEXA_PROV_STRING(avx512)
VEXA_PROV_COPY(avx512)
VEXA_PROV_ZERO(avx512)
VEXA_PROV_ZERO_NT(avx512)
#undef VEXA_PROV_MOVE
#undef VEXA_PROV_STRING
#undef VEXA_PROV_COPY
#undef VEXA_PROV_ZERO
#undef VEXA_PROV_ZERO_NT

// The largest cache of the SSE-level kernels, asked again on every call that needs it: 0 unless
// the processor is the maker's and leaf 2 lists a cache of 512 KiB or more; with
// `perCore`, divided by the cores per package of leaf 4.
int64_t vexa_own_SseLargestCache(int32_t perCore);

}  // namespace vexa::provider
