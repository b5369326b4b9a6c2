// The processor queries no primitive calls, over the copy's replaceable processor.
#include "primitives/provider/core/cpu_query.h"

#include "primitives/provider/core/core_levels.h"

namespace vexa::provider {
namespace {

// Passes each processor question to the shared cpu helpers together with vexa_own_Cpu(), so a
// processor presented through SetCpuProvider is the one asked. The wrappers keep no answers of
// their own, and they do not consult the detected or enabled masks, so selecting a level leaves
// their answers unchanged.
int32_t Has(cpu::SingleFeature f) { return cpu::HasSingleFeature(vexa_own_Cpu(), f); }

}  // namespace

int32_t vexa_own_HasTsc() { return Has(cpu::SingleFeature::kTsc); }
int32_t vexa_own_HasMmx() { return Has(cpu::SingleFeature::kMmx); }
int32_t vexa_own_HasSse() { return Has(cpu::SingleFeature::kSse); }
int32_t vexa_own_HasSse2() { return Has(cpu::SingleFeature::kSse2); }
int32_t vexa_own_HasHtt() { return Has(cpu::SingleFeature::kHtt); }
int32_t vexa_own_HasSse3() { return Has(cpu::SingleFeature::kSse3); }
int32_t vexa_own_HasLongMode() { return Has(cpu::SingleFeature::kLongMode); }
int32_t vexa_own_HasSsse3() { return Has(cpu::SingleFeature::kSsse3); }
int32_t vexa_own_HasSse41() { return Has(cpu::SingleFeature::kSse41); }
int32_t vexa_own_HasSse42() { return Has(cpu::SingleFeature::kSse42); }
int32_t vexa_own_HasMovbe() { return Has(cpu::SingleFeature::kMovbe); }

int32_t vexa_own_GetCoresPerPackage() { return cpu::CoresPerPackage(vexa_own_Cpu()); }

int32_t vexa_own_GetProcessorRecord(VexaProcessorRecord* record) {
  return cpu::FillProcessorRecord(vexa_own_Cpu(), record);
}

// Takes no processor argument, unlike the queries above, so presenting another processor does not
// redirect it.
uint64_t vexa_own_ReadTsc() { return cpu::ReadTsc(); }

}  // namespace vexa::provider
