// Test hooks of the hardware library's primitives: present another processor, force a level.
#pragma once

#include "primitives/cpu/cpu_provider.h"
#include "primitives/zanto15/vexa.h"

namespace vexa::zanto15::testing {

// Makes every processor query go to `provider` (nullptr: the machine's own processor) and forgets
// the cached feature mask and cache size, so the next query runs afresh. The level is left as is.
void SetCpuProvider(const cpu::CpuProvider* provider);

// The level vexaInit chooses for the machine's own processor.
int32_t NativeLevel();

// Sets the dispatch level; refused (false) above the machine's own level, where the builds could
// execute instructions the processor lacks.
bool ForceLevel(int32_t level);

}  // namespace vexa::zanto15::testing
