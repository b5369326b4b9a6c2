// Access to the processor's identification instructions, behind one replaceable interface.
//
// Every copy of the primitives library asks its processor questions (CPUID, XGETBV) only through a
// CpuProvider, so tests can present any processor: another vendor string, missing features, other
// cache descriptors. A test must never present features the machine lacks and then run code that
// uses them; each copy offers its own way of forcing a level within what the machine has.
#pragma once

#include <cstdint>

namespace vexa::cpu {

// The four registers of one CPUID execution, in the order EAX, EBX, ECX, EDX.
struct CpuidRegs {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

class CpuProvider {
 public:
  virtual ~CpuProvider() = default;
  // True when the CPUID instruction may be executed.
  virtual bool HasCpuid() const = 0;
  virtual CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const = 0;
  // The extended control register `index` (0 = XCR0). Only called when CPUID reports OSXSAVE.
  virtual uint64_t Xgetbv(uint32_t index) const = 0;
};

// The machine's own processor.
const CpuProvider& NativeCpu();

}  // namespace vexa::cpu
