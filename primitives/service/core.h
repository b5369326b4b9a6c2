// Public primitives of the service copy: processor dispatch, the cache-size query and aligned
// allocation.
#pragma once

#include <cstddef>

#include "primitives/service/vexa.h"

namespace vexa::service {

// The cache-size query's answer for a processor that reports no cache size.
enum : VexaStatus { vexaStsCacheSizeUnknown = 37 };

// Chooses the level from the processor's features: 0, or 20 when CPUID is unusable or the
// processor is not the maker's (the level is set all the same).
VexaStatus vexaInit();
// The feature mask (bits 0 to 22 and 31); with `info`, the registers of CPUID leaf 1, or of the
// leaf and sub-leaf in info[0] and info[2] when the mask variable held "getinfoa". 36 when CPUID is
// unusable, -8 for a null mask.
VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]);

// The size in bytes of the processor's largest data cache, asked once and kept: 36 when CPUID is
// unusable, its highest leaf is below 2 or the processor is not the maker's; 37 when it reports no
// size; -8 for a null `size`. The copies and fills decide on non-temporal stores by it.
VexaStatus vexaGetMaxCacheSize(int32_t* size);

// The allocator the allocation core uses: `allocate` and `release` default to the C runtime's
// malloc and free; the middle two entries are kept for the table's layout and never called.
// Replace the table only while no allocation or release runs.
struct VexaMemoryHooks {
  void* (*allocate)(size_t bytes);
  void* (*allocateZeroed)(size_t count, size_t bytes);
  void* (*reallocate)(void* block, size_t bytes);
  void (*release)(void* block);
};
extern VexaMemoryHooks vexa_own_memoryHooks;

// A block of `bytes` bytes at a multiple of 64, or null when the count is not positive or the
// allocate hook fails. The raw pointer sits in the word just below the block; release it with
// vexaFree only.
void* vexaMalloc(int32_t bytes);
// Releases a block of vexaMalloc through the release hook; null is ignored.
void vexaFree(void* block);

// 64-byte aligned vectors of `length` elements; null when the length is not positive, its byte
// count does not fit a signed 32-bit integer, or memory is short.
uint8_t* vexasMalloc_8u(int32_t length);
double* vexasMalloc_64f(int32_t length);
// A 64-byte aligned image of `height` rows of `width` doubles; *step becomes the row step (width x
// 8 rounded up to a multiple of 64). A null `step` gives null with nothing written; a size that is
// not positive, or whose row or image byte count does not fit a signed 32-bit integer, gives null
// with *step 0; when memory is short the step is already stored.
double* vexaiMalloc_64f_C1(int32_t width, int32_t height, int32_t* step);
// Release the blocks of the three allocation entries; null is ignored.
void vexasFree(void* block);
void vexaiFree(void* block);

}  // namespace vexa::service
