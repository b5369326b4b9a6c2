// Variants and internal routines of the service copy's dispatch and allocation (plain code, in the
// copy's entry sources).
#pragma once

#include <cstdint>

#include "primitives/service/core.h"

namespace vexa::service {

// The allocation variants: _generic (slot 0), _sse2 (slots 1, 4, 5, 6), _ssse3 (slots 2, 3).
#define VEXA_SVC_ALLOC_DECLS(sfx)                                                 \
  uint8_t* vexasMalloc_8u_##sfx(int32_t length);                                  \
  double* vexasMalloc_64f_##sfx(int32_t length);                                  \
  double* vexaiMalloc_64f_C1_##sfx(int32_t width, int32_t height, int32_t* step); \
  void vexasFree_##sfx(void* block);                                              \
  void vexaiFree_##sfx(void* block);
VEXA_SVC_ALLOC_DECLS(generic)
VEXA_SVC_ALLOC_DECLS(sse2)
VEXA_SVC_ALLOC_DECLS(ssse3)
#undef VEXA_SVC_ALLOC_DECLS

// The processor questions of the detection (through the copy's replaceable processor).
int32_t vexa_own_HasCpuid();
int32_t vexa_own_IsMakerCpu();
int32_t vexa_own_HasOsAvx();
void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf);
// 1 with the feature mask in *mask, 0 when CPUID is unusable. Detects once, then keeps the mask.
int32_t vexa_own_DetectCpuFeatures(uint64_t* mask);

// Processor answers the copy and fill kernels ask, once per processor provider: the leaf-2 cache
// size from 512 KiB up (0 when unknown, as on every processor not the maker's) and whether the
// processor has enhanced string moves and stores (leaf 7 EBX bit 9).
int64_t vexa_own_CacheSizeFromDescriptors();
int32_t vexa_own_HasFastStrings();

}  // namespace vexa::service
