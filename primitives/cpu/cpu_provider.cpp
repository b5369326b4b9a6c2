#include "primitives/cpu/cpu_provider.h"

#include <cpuid.h>

namespace vexa::cpu {
namespace {

class Native final : public CpuProvider {
 public:
  // Every x86-64 processor has CPUID; the flags-register test of 32-bit code is not needed here.
  bool HasCpuid() const override { return true; }

  CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    CpuidRegs r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
  }

  uint64_t Xgetbv(uint32_t index) const override {
    uint32_t lo = 0;
    uint32_t hi = 0;
    // Encoded by hand so that this file needs no XSAVE code-generation option.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(lo), "=d"(hi) : "c"(index));
    return (static_cast<uint64_t>(hi) << 32) | lo;
  }
};

}  // namespace

const CpuProvider& NativeCpu() {
  static const Native native;
  return native;
}

}  // namespace vexa::cpu
