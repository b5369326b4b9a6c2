/*
 * Turns raw CPUID and XGETBV answers into feature masks and yes-or-no facts about a processor.
 * FeatureMask builds the base mask from leaf 1 and adds three bits that need more than one test;
 * WideFeatureMask runs it behind a wrapper that hides an absent leaf 7, then adds higher bits of
 * its own. OsSavesAvx supplies one of the three bits and is also a gate of HasAvx512ByteOps. The
 * free functions do not ask HasCpuid, so a caller must have done so.
 */
#include "primitives/cpu/features.h"

#include <cstring>

namespace vexa::cpu {
namespace {

constexpr char kMakerVendor[] = "GenuineKolva";

enum class Reg { Ecx, Edx };

// Mask bits taken straight from one register of leaf 1.
struct Leaf1Bit {
  int maskBit;
  Reg reg;
  int regBit;
};
// Mask bits 9, 12 and 15 are absent here because each depends on more than one register bit.
// Example: {4, Ecx, 9} turns ECX 0x200 into mask 0x10.
constexpr Leaf1Bit kLeaf1Bits[] = {
    {0, Reg::Edx, 23},  {1, Reg::Edx, 25},  {2, Reg::Edx, 26}, {3, Reg::Ecx, 0},
    {4, Reg::Ecx, 9},   {5, Reg::Ecx, 22},  {6, Reg::Ecx, 19}, {7, Reg::Ecx, 20},
    {8, Reg::Ecx, 28},  {10, Reg::Ecx, 25}, {11, Reg::Ecx, 1}, {13, Reg::Ecx, 30},
    {14, Reg::Ecx, 29},
};
constexpr int kOsAvxBit = 9;
constexpr int kFamily11Bit = 12;
constexpr int kAvx2GroupBit = 15;

bool Has(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// The processor as FeatureMask sees it: leaf 7 answers zeros, unasked, where the highest leaf is
// below 7 (FeatureMask asks it regardless).
class WithoutAbsentLeaf7 final : public CpuProvider {
 public:
  WithoutAbsentLeaf7(const CpuProvider& cpu, uint32_t highest) : cpu_(cpu), highest_(highest) {}
  bool HasCpuid() const override { return cpu_.HasCpuid(); }
  CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    if (leaf == 7 && highest_ < 7) return {};
    return cpu_.Cpuid(leaf, subleaf);
  }
  uint64_t Xgetbv(uint32_t index) const override { return cpu_.Xgetbv(index); }

 private:
  // Held by reference, so the wrapped provider must outlive this object; WideFeatureMask uses it
  // only as a temporary within one call.
  const CpuProvider& cpu_;
  uint32_t highest_;
};

}  // namespace

bool OsSavesAvx(const CpuProvider& cpu) {
  CpuidRegs l1 = cpu.Cpuid(1, 0);
  // XGETBV faults unless OSXSAVE (bit 27) is set, so this test must stay ahead of it.
  if (!Has(l1.ecx, 27) || !Has(l1.ecx, 28)) return false;
  // Both state bits are needed: an XCR0 of 0x3 has SSE but not AVX state and fails.
  return (cpu.Xgetbv(0) & 0x6) == 0x6;
}

bool HasAvx512ByteOps(const CpuProvider& cpu) {
  if (cpu.Cpuid(0, 0).eax < 7 || !OsSavesAvx(cpu)) return false;
  const CpuidRegs l7 = cpu.Cpuid(7, 0);
  if (!Has(l7.ebx, 16) || !Has(l7.ebx, 30) || !Has(l7.ecx, 1)) return false;
  return (cpu.Xgetbv(0) & 0xE6) == 0xE6;
}

bool IsMakerCpu(const CpuProvider& cpu) {
  CpuidRegs l0 = cpu.Cpuid(0, 0);
  char vendor[12];
  // The string runs EBX, EDX, ECX, not in register order, and has no terminator, so exactly 12
  // bytes are compared.
  std::memcpy(vendor, &l0.ebx, 4);
  std::memcpy(vendor + 4, &l0.edx, 4);
  std::memcpy(vendor + 8, &l0.ecx, 4);
  return std::memcmp(vendor, kMakerVendor, sizeof vendor) == 0;
}

uint64_t FeatureMask(const CpuProvider& cpu) {
  const CpuidRegs l1 = cpu.Cpuid(1, 0);
  uint64_t mask = 0;
  for (const Leaf1Bit& b : kLeaf1Bits)
    if (Has(b.reg == Reg::Ecx ? l1.ecx : l1.edx, b.regBit)) mask |= uint64_t{1} << b.maskBit;
  if (OsSavesAvx(cpu)) mask |= uint64_t{1} << kOsAvxBit;
  // The family is tested first, so leaf 0x20000001 is asked of no other family.
  if (((l1.eax >> 8) & 0xF) == 11 && Has(cpu.Cpuid(0x20000001, 0).edx, 1))
    mask |= uint64_t{1} << kFamily11Bit;
  // Processors without leaf 7 lack FMA as well, so whatever they answer leaves the bit clear.
  const CpuidRegs l7 = cpu.Cpuid(7, 0);
  if (Has(l1.ecx, 12) && Has(l7.ebx, 5) && Has(l7.ebx, 3) && Has(l7.ebx, 8))
    mask |= uint64_t{1} << kAvx2GroupBit;
  return mask;
}

uint64_t WideFeatureMask(const CpuProvider& c) {
  constexpr uint64_t kAvx2Group = uint64_t{1} << 15;
  const uint32_t highest = c.Cpuid(0, 0).eax;
  uint64_t mask = FeatureMask(WithoutAbsentLeaf7(c, highest)) & ~kAvx2Group;
  const uint32_t highestExtended = c.Cpuid(0x80000000u, 0).eax;
  const CpuidRegs l1 = c.Cpuid(1, 0);
  if (highest >= 7) {
    const CpuidRegs l7 = c.Cpuid(7, 0);
    if (Has(l1.ecx, 12) && Has(l7.ebx, 5) && Has(l7.ebx, 3) && Has(l7.ebx, 8)) mask |= kAvx2Group;
    // Leaf 7 EBX bit, mask bit: ADX, RDSEED, SHA, AVX-512F, AVX-512CD, AVX-512ER.
    constexpr int kLeaf7Bits[][2] = {{19, 16}, {18, 17}, {29, 19}, {16, 20}, {28, 21}, {27, 22}};
    for (const auto& b : kLeaf7Bits)
      if (Has(l7.ebx, b[0])) mask |= uint64_t{1} << b[1];
  }
  if (highestExtended >= 0x80000001u && Has(c.Cpuid(0x80000001u, 0).ecx, 8))
    mask |= uint64_t{1} << 18;                                    // PREFETCHW
  if (((l1.eax >> 4) & 0xFF) == 0xB1) mask |= uint64_t{1} << 31;  // family 11, model 1
  return mask;
}

}  // namespace vexa::cpu
