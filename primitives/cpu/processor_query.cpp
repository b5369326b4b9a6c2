/*
 * Decodes CPUID answers into single-feature tests, a core count and a filled record, and reads the
 * time-stamp counter. FillProcessorRecord builds on the other two queries: it calls
 * HasSingleFeature once per enumerator and CoresPerPackage once, and each of these asks the
 * provider afresh. Only ReadTsc goes past the provider to the machine itself.
 */
#include "primitives/cpu/processor_query.h"

namespace vexa::cpu {
namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;
constexpr uint32_t kExtendedFeatures = 0x80000001u;
constexpr int32_t kNullPointer = -8;
constexpr int32_t kCpuNotSupported = 36;

uint32_t Bit(uint32_t reg, int bit) { return (reg >> bit) & 1u; }

}  // namespace

int32_t HasSingleFeature(const CpuProvider& cpu, SingleFeature feature) {
  if (!cpu.HasCpuid()) return 0;
  if (feature == SingleFeature::kLongMode) {
    if (cpu.Cpuid(kExtendedBase, 0).eax < kExtendedFeatures) return 0;
    return static_cast<int32_t>(Bit(cpu.Cpuid(kExtendedFeatures, 0).edx, 29));
  }
  const CpuidRegs l1 = cpu.Cpuid(1, 0);
  switch (feature) {
    case SingleFeature::kTsc:
      return static_cast<int32_t>(Bit(l1.edx, 4));
    case SingleFeature::kMmx:
      return static_cast<int32_t>(Bit(l1.edx, 23));
    case SingleFeature::kSse:
      return static_cast<int32_t>(Bit(l1.edx, 25));
    case SingleFeature::kSse2:
      return static_cast<int32_t>(Bit(l1.edx, 26));
    case SingleFeature::kHtt:
      // The flag alone is not enough: a count of 1 in EBX bits 16-23 still answers 0.
      return Bit(l1.edx, 28) && ((l1.ebx >> 16) & 0xFF) > 1 ? 1 : 0;
    case SingleFeature::kSse3:
      return static_cast<int32_t>(Bit(l1.ecx, 0));
    case SingleFeature::kSsse3:
      return static_cast<int32_t>(Bit(l1.ecx, 9));
    case SingleFeature::kSse41:
      return static_cast<int32_t>(Bit(l1.ecx, 19));
    case SingleFeature::kSse42:
      return static_cast<int32_t>(Bit(l1.ecx, 20));
    case SingleFeature::kMovbe:
      return static_cast<int32_t>(Bit(l1.ecx, 22));
    case SingleFeature::kLongMode:
      break;
  }
  return 0;
}

int32_t CoresPerPackage(const CpuProvider& cpu) {
  if (!cpu.HasCpuid() || cpu.Cpuid(0, 0).eax < 4) return 1;
  // The field stores the count less one: EAX 0x1C000121 shifts to 7 and gives 8.
  return static_cast<int32_t>(cpu.Cpuid(4, 0).eax >> 26) + 1;
}

int32_t FillProcessorRecord(const CpuProvider& cpu, ProcessorRecord* record) {
  if (record == nullptr) return kNullPointer;
  if (!cpu.HasCpuid()) return kCpuNotSupported;
  const CpuidRegs l1 = cpu.Cpuid(1, 0);
  ProcessorRecord r{};
  r.stepping = static_cast<int32_t>(l1.eax & 0xF);
  r.model = static_cast<int32_t>((l1.eax >> 4) & 0xF);
  r.family = static_cast<int32_t>((l1.eax >> 8) & 0xF);
  r.processorType = static_cast<int32_t>((l1.eax >> 12) & 0x3);
  r.extendedModel = static_cast<int32_t>((l1.eax >> 16) & 0xF);
  r.extendedFamily = static_cast<int32_t>((l1.eax >> 20) & 0xFF);
  r.featuresEdx = l1.edx;
  // Relies on kLongMode being the last enumerator and on the enum order matching the kCpuFlag
  // values: kHtt is 4, so its bit is 1 << 4 = 0x10. A new feature must keep both in step.
  for (int f = 0; f <= static_cast<int>(SingleFeature::kLongMode); ++f)
    if (HasSingleFeature(cpu, static_cast<SingleFeature>(f))) r.flags |= 1u << f;
  r.coresPerPackage = CoresPerPackage(cpu);
  const CpuidRegs l2 = cpu.Cpuid(2, 0);
  r.leaf2Eax = l2.eax;
  r.leaf2Edx = l2.edx;
  *record = r;
  return 0;
}

uint64_t ReadTsc() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // Volatile keeps two reads from being merged into one; RDTSC itself does not wait for earlier
  // instructions to finish.
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

}  // namespace vexa::cpu
