// The CPUID leaf-2 cache descriptors of caches of 128 KiB and more, as the processor vendor
// publishes them, and the lookup of the largest one a processor reports.
#pragma once

#include <cstdint>

#include "primitives/cpu/cpu_provider.h"

namespace vexa::cpu {

// Runs leaf 2 on `cpu`: -1 unless it needs exactly one iteration (AL = 1); registers with bit 31
// set carry no descriptors; EAX's low byte is the iteration count. Returns the size in bytes of
// the largest listed cache of at least `minBytes` among the descriptor bytes, else -1.
int64_t LargestCacheFromDescriptors(const CpuProvider& cpu, int32_t minBytes);

// The status of a processor that reports no cache size (each copy names it
// vexaStsCacheSizeUnknown).
constexpr int32_t kCacheSizeUnknown = 37;

// The largest data or unified cache of a processor of the maker's kind, as every copy's cache-size
// query computes it (each copy keeps the answer): 36 when CPUID is unusable, the highest leaf is
// below 2 or the vendor is another; from leaf 4 when the processor has it (instruction caches
// skipped, at most INT32_MAX), else from the leaf-2 descriptors of at least `descriptorMin` bytes
// (the copies' tables differ there); 37 when neither gives a size. `bytes` is 0 unless the result
// is 0.
int32_t LargestCache(const CpuProvider& cpu, int32_t descriptorMin, int32_t* bytes);

}  // namespace vexa::cpu
