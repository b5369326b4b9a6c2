// The processor-query plumbing every copy of the primitives library shares: the copy's replaceable
// processor, CPUID into a four-word record, and the record the feature query fills.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/cpu/cpu_provider.h"

namespace vexa::cpu {

// The processor one copy asks: the machine's own unless a test installs another. Any thread.
class ProviderSlot {
 public:
  const CpuProvider& Get() const {
    const CpuProvider* p = provider_.load(std::memory_order_acquire);
    return p ? *p : NativeCpu();
  }
  void Set(const CpuProvider* provider) { provider_.store(provider, std::memory_order_release); }

 private:
  std::atomic<const CpuProvider*> provider_{nullptr};
};

// EAX, EBX, ECX and EDX of CPUID (leaf, subleaf), in that order.
void CpuidInto(const CpuProvider& cpu, uint32_t out[4], uint32_t leaf, uint32_t subleaf);

// The feature query of every copy, given the copy's detected mask (null when CPUID is unusable):
// 36 when there is none, -8 for a null mask, else 0 with the mask stored and, when `info` is not
// null, the registers of CPUID leaf 1 in it, or of the leaf and sub-leaf in info[0] and info[2]
// when the mask variable held the eight characters "getinfoa" before the call.
int32_t AnswerFeatureQuery(const CpuProvider& cpu, const uint64_t* detected, uint64_t* mask,
                           uint32_t info[4]);

}  // namespace vexa::cpu
