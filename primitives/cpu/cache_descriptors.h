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

}  // namespace vexa::cpu
