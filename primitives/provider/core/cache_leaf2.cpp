// The leaf-2 cache lookup of the plane copies. CPUID is slow (a trap under a hypervisor), so the
// answer is kept once per presented processor rather than asked on every large copy; concurrent
// first calls compute and store the same value.
#include <atomic>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/features.h"
#include "primitives/provider/core/core_levels.h"

namespace vexa::provider {
namespace {

// The primitives' descriptor table from 512 KiB up is the plane copies' 43 entries.
constexpr int32_t kLeaf2Min = 512 * 1024;
constexpr int64_t kNotAsked = -2;
std::atomic<int64_t> g_leaf2{kNotAsked};

}  // namespace

int64_t vexa_own_CacheSizeLeaf2() {
  int64_t kept = g_leaf2.load(std::memory_order_acquire);
  if (kept != kNotAsked) return kept;
  const cpu::CpuProvider& c = vexa_own_Cpu();
  kept = c.HasCpuid() && cpu::IsMakerCpu(c) ? cpu::LargestCacheFromDescriptors(c, kLeaf2Min) : -1;
  if (kept <= 0) kept = -1;
  g_leaf2.store(kept, std::memory_order_release);
  return kept;
}

void vexa_own_ForgetCacheSizeLeaf2() { g_leaf2.store(kNotAsked, std::memory_order_release); }

}  // namespace vexa::provider
