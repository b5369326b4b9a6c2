// Test hooks of the provider copy: present another processor, force a level, see a dispatch.
#pragma once

#include "primitives/cpu/cpu_provider.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider::testing {

// Makes every processor query go to `provider` (nullptr: the machine's own processor) and forgets
// every kept answer, so the next query runs afresh. The level is left as is.
void SetCpuProvider(const cpu::CpuProvider* provider);

// The level vexaInit chooses for the machine's own processor.
int32_t NativeLevel();

// Sets the dispatch level; refused (false) where the variants could execute instructions the
// machine lacks.
bool ForceLevel(int32_t level);

// The variant vexaiY16ToBGRA_16u8u_C1C4R runs at `level` (null outside the levels), so a test
// can see which slot runs which variant: their results are alike by design.
using Y16ToBgraVariant = VexaStatus (*)(const uint16_t*, int32_t, uint8_t*, int32_t, VexaiSize,
                                        uint16_t, uint8_t);
Y16ToBgraVariant Y16ToBgraAt(int32_t level);

}  // namespace vexa::provider::testing
