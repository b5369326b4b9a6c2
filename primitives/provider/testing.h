// Test hooks of the provider copy: present another processor, force a level.
#pragma once

#include "primitives/cpu/cpu_provider.h"
#include "primitives/provider/vexa.h"

namespace vexa::provider::testing {

// Makes every processor query go to `provider` (nullptr: the machine's own processor) and forgets
// every kept answer, so the next query runs afresh. The level is left as is.
void SetCpuProvider(const cpu::CpuProvider* provider);

// The level vexaInit chooses for the machine's own processor.
int32_t NativeLevel();

// Sets the dispatch level; refused (false) where the variants could execute instructions the
// machine lacks.
bool ForceLevel(int32_t level);

}  // namespace vexa::provider::testing
