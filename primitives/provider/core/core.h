// Public primitives of the provider copy: processor detection and the level selections, the
// cache-size query, aligned allocation.
#pragma once

#include <cstdint>

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// The four registers of one CPUID execution: EAX, EBX, ECX, EDX. As input to vexaGetCpuFeatures,
// word 0 carries the leaf and word 2 the sub-leaf.
struct VexaCpuidRegs {
  uint32_t words[4];
};

// The tag that makes vexaGetCpuFeatures run the leaf and sub-leaf of the caller's record: the
// eight characters "getinfoa" in memory order.
constexpr uint64_t vexaCpuQueryTag = 0x616F666E69746567ull;

// Chooses the level from the processor's features (the highest whose condition holds; level 7
// only where the operating system also saves the AVX-512 state): 0, or 20 when the processor is
// not the maker's (the level is set all the same), 36 when CPUID is unusable (level 0).
VexaStatus vexaInit();

// Selects the level of a CPU code: 0 for a listed code, 36 for codes 1 to 11 and 64 (nothing but
// the detected mask changes), 21 for an unlisted code (nothing changes); -1 runs vexaInit.
VexaStatus vexaInitCpu(int32_t cpuCode);

// Selects the level of the highest feature of `features`: 0, or 49 (a feature the processor lacks),
// 50 (an unknown bit), 51 (a feature without the ones it builds on), 36 or 21 (see vexaInitCpu).
// The level is set even with 49, 50 or 51.
VexaStatus vexaSetCpuFeatures(uint64_t features);

// Stores the detected feature mask in *mask; with `regs`, the registers of CPUID leaf 1, or of the
// leaf and sub-leaf in regs->words[0] and [2] when *mask held vexaCpuQueryTag. -8 for a null mask,
// 36 when CPUID is unusable.
VexaStatus vexaGetCpuFeatures(uint64_t* mask, VexaCpuidRegs* regs);

// The size in bytes of the processor's largest data or unified cache, computed once and kept
// (failures included): 36 when CPUID is unusable, its highest leaf is below 2 or the processor is
// not the maker's; 37 when no size is found; -8 for a null `size` (nothing kept).
VexaStatus vexaGetMaxCacheSize(int32_t* size);

// A block of at least `bytes` bytes at a multiple of 64, or null for a count that is not positive
// or when memory is short. The raw allocation's address sits in the 8 bytes below the block.
void* vexaMalloc(int32_t bytes);
// Releases a block of vexaMalloc; null is ignored.
void vexaFree(void* block);

}  // namespace vexa::provider
