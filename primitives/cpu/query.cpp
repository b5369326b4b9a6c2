/*
 * Answers a copy's feature query from its detected mask and hands out raw CPUID registers in four
 * words.
 */
#include "primitives/cpu/query.h"

#include <cstring>

#include "primitives/common_types.h"

namespace vexa::cpu {

void CpuidInto(const CpuProvider& cpu, uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  const CpuidRegs r = cpu.Cpuid(leaf, subleaf);
  out[0] = r.eax;
  out[1] = r.ebx;
  out[2] = r.ecx;
  out[3] = r.edx;
}

int32_t AnswerFeatureQuery(const CpuProvider& cpu, const uint64_t* detected, uint64_t* mask,
                           uint32_t info[4]) {
  if (detected == nullptr) return common::vexaStsCpuNotSupported;
  if (mask == nullptr) return common::vexaStsNullPointer;
  // The tag must be read before the mask is stored, because both use the same variable.
  const bool tagged = std::memcmp(mask, "getinfoa", 8) == 0;
  *mask = *detected;
  if (info != nullptr) {
    // A tagged call uses info as input and output: words 0 and 2 are passed by value before
    // CpuidInto overwrites them.
    if (tagged)
      CpuidInto(cpu, info, info[0], info[2]);
    else
      CpuidInto(cpu, info, 1, 0);
  }
  return common::vexaStsNoError;
}

}  // namespace vexa::cpu
