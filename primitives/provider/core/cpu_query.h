// The rest of the provider copy's processor queries: single-feature tests, cores per package, the
// processor record and the time-stamp counter. No primitive of this copy calls them. Every CPUID
// question goes through the copy's replaceable processor (primitives/cpu/processor_query.h).
#pragma once

#include <cstdint>

#include "primitives/cpu/processor_query.h"

namespace vexa::provider {

// Single-feature tests: 1 when the processor offers the feature, else 0.
int32_t vexa_own_HasTsc();
int32_t vexa_own_HasMmx();
int32_t vexa_own_HasSse();
int32_t vexa_own_HasSse2();
int32_t vexa_own_HasHtt();  // hyper-threading with more than one logical processor
int32_t vexa_own_HasSse3();
int32_t vexa_own_HasLongMode();
int32_t vexa_own_HasSsse3();
int32_t vexa_own_HasSse41();
int32_t vexa_own_HasSse42();
int32_t vexa_own_HasMovbe();

// Cores per package: leaf 4 EAX bits 26-31 plus 1; 1 below leaf 4.
int32_t vexa_own_GetCoresPerPackage();

using VexaProcessorRecord = cpu::ProcessorRecord;
// Fills the record; 0, -8 for a null pointer, 36 when CPUID is unusable (record left as it was).
int32_t vexa_own_GetProcessorRecord(VexaProcessorRecord* record);

// The time-stamp counter.
uint64_t vexa_own_ReadTsc();

}  // namespace vexa::provider
