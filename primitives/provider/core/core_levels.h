// Internal routines of the provider copy's core: the processor questions behind the detection (all
// through the copy's replaceable processor), the enabled-feature mask, the MXCSR rounding setter
// and the floating-point environment routines.
#pragma once

#include <cstdint>

#include "primitives/cpu/cpu_provider.h"
#include "primitives/provider/core/core.h"

namespace vexa::provider {

// The processor this copy asks: the machine's own unless a test presents another.
const cpu::CpuProvider& vexa_own_Cpu();

int32_t vexa_own_HasCpuid();
int32_t vexa_own_IsMakerCpu();
int32_t vexa_own_HasOsAvx();
uint32_t vexa_own_GetMaxCpuidLeaf();
void vexa_own_Cpuid(VexaCpuidRegs* regs, uint32_t leaf, uint32_t subleaf);
// 1 with the detected mask in *mask (detected once, then kept), 0 when CPUID is unusable.
int32_t vexa_own_DetectCpuFeatures(uint64_t* mask);
// The leaf-2 lookup over the whole descriptor table (128 KiB and more): bytes, or -1.
int32_t vexa_own_GetCacheSizeFromDescriptors();
// Code for every CPU code is built in this copy.
int32_t vexa_own_IsCpuTypeBuilt(int32_t cpuCode);
// The largest second- or third-level cache that CPUID leaf 2 reports on a processor of the maker's
// kind, in bytes, from the 43 descriptors of 512 KiB and more; -1 for no size (another vendor, a
// leaf 2 that needs more than one round, no listed descriptor). The answer is kept per presented
// processor (testing::SetCpuProvider forgets it). The plane copies choose their path by it.
int64_t vexa_own_CacheSizeLeaf2();
// Makes the next lookup ask the processor again (the test hook's presenting a processor).
void vexa_own_ForgetCacheSizeLeaf2();

// The enabled-feature mask the level selections write (0x7 at first).
void vexa_own_ApplyFeatureMask(uint64_t mask);
void vexa_own_StoreEnabledFeatures(uint64_t mask);
// Copies the enabled mask into the detected mask and marks it valid.
void vexa_own_CommitEnabledFeatures();
uint64_t vexa_own_GetEnabledFeatures();
int32_t vexa_own_IsFeatureEnabled(uint64_t mask);

// The MXCSR rounding-control field values.
constexpr uint32_t vexaMxcsrRoundMask = 0x6000;
constexpr uint32_t vexaMxcsrRoundNearest = 0x0000;
constexpr uint32_t vexaMxcsrRoundZero = 0x6000;

// Puts `value` (a rounding field, or a whole MXCSR saved by an earlier call) into the calling
// thread's MXCSR unless its rounding field already equals `value`; returns the MXCSR found.
uint32_t vexa_own_SetMxcsrRounding(uint32_t value);

// The floating-point environment of the calling thread.
uint32_t vexa_own_GetMxcsr();
// Replaces the bits of `mask` with those of `value`.
void vexa_own_SetMxcsr(uint32_t value, uint32_t mask);
// Back to the power-on value 0x1F80 (all exceptions masked, nearest, no flags).
void vexa_own_ResetMxcsr();
// Clears the exception flags (bits 0 to 5).
void vexa_own_ClearMxcsrFlags();
uint16_t vexa_own_GetX87Control();
uint16_t vexa_own_GetX87Status();
void vexa_own_SetX87Control(uint16_t value, uint16_t mask);
// Reinitialises the x87 unit (control word 0x37F, empty stack, no flags).
void vexa_own_ResetX87();
// Clears the x87 exception flags.
void vexa_own_ClearX87Status();
int32_t vexa_own_IsNan(double value);
int32_t vexa_own_IsFinite(double value);
// The processor implements MXCSR's denormals-are-zero bit (bit 6 of the FXSAVE MXCSR mask).
int32_t vexa_own_HasDenormalsAreZero();

}  // namespace vexa::provider
