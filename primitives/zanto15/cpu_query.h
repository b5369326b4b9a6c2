// The rest of the processor-query module: single-feature tests, cores per package, the processor
// record, the time-stamp counter and the floating-point environment. No primitive of this library
// calls them. Every CPUID question goes through the replaceable processor provider; the control
// registers and the time-stamp counter are the machine's own.
#pragma once

#include <cstdint>

namespace vexa::zanto15 {

// Single-feature tests: 1 when the processor offers the feature, else 0.
int32_t vexa_own_HasTsc();    // leaf 1 EDX bit 4
int32_t vexa_own_HasMmx();    // leaf 1 EDX bit 23
int32_t vexa_own_HasSse();    // leaf 1 EDX bit 25
int32_t vexa_own_HasSse2();   // leaf 1 EDX bit 26
int32_t vexa_own_HasHtt();    // leaf 1 EDX bit 28 with more than one logical processor (EBX 16-23)
int32_t vexa_own_HasSse3();   // leaf 1 ECX bit 0
int32_t vexa_own_HasSsse3();  // leaf 1 ECX bit 9
int32_t vexa_own_HasSse41();  // leaf 1 ECX bit 19
int32_t vexa_own_HasSse42();  // leaf 1 ECX bit 20
int32_t vexa_own_HasMovbe();  // leaf 1 ECX bit 22
// Extended leaf 0x80000001 EDX bit 29 (64-bit mode); 0 when that leaf is not offered.
int32_t vexa_own_HasLongMode();

// Cores per package: leaf 4 EAX bits 26-31 plus 1; 1 when the highest leaf is below 4.
int32_t vexa_own_GetCoresPerPackage();

// The single-feature flags of the processor record, one bit per test above.
enum : uint32_t {
  vexaCpuFlagTsc = 0x1,
  vexaCpuFlagMmx = 0x2,
  vexaCpuFlagSse = 0x4,
  vexaCpuFlagSse2 = 0x8,
  vexaCpuFlagHtt = 0x10,
  vexaCpuFlagSse3 = 0x20,
  vexaCpuFlagSsse3 = 0x40,
  vexaCpuFlagSse41 = 0x80,
  vexaCpuFlagSse42 = 0x100,
  vexaCpuFlagMovbe = 0x200,
  vexaCpuFlagLongMode = 0x400,
};

// What leaf 1 (and leaves 2 and 4) say about the processor.
struct VexaProcessorRecord {
  int32_t stepping;        // leaf 1 EAX bits 0-3
  int32_t model;           // bits 4-7
  int32_t family;          // bits 8-11
  int32_t processorType;   // bits 12-13
  int32_t extendedModel;   // bits 16-19
  int32_t extendedFamily;  // bits 20-27
  uint32_t featuresEdx;    // leaf 1 EDX
  uint32_t flags;          // vexaCpuFlag* of the single-feature tests
  int32_t coresPerPackage;
  uint32_t leaf2Eax;
  uint32_t leaf2Edx;
};
static_assert(sizeof(VexaProcessorRecord) == 44);

// Fills the record; 0 on success, -8 for a null pointer, 36 when CPUID is unusable (the record is
// then left as it was).
int32_t vexa_own_GetProcessorRecord(VexaProcessorRecord* record);

// The time-stamp counter (RDTSC).
uint64_t vexa_own_ReadTsc();

// ---- Floating-point environment ----

// The x87 control word, and a write of the bits of `mask` to those of `value` (the other bits
// kept); the write returns the control word as it was before.
uint32_t vexa_own_GetX87ControlWord();
uint32_t vexa_own_SetX87ControlWord(uint32_t value, uint32_t mask);
// The same for the SSE control and status register (MXCSR).
uint32_t vexa_own_GetMxcsr();
uint32_t vexa_own_SetMxcsr(uint32_t value, uint32_t mask);

// The portable form of an x87 control word: exceptions masked, rounding and precision, each in
// bits of its own so that callers need not know the x87 layout.
enum : uint32_t {
  vexaFpMaskInvalid = 0x1,
  vexaFpMaskDenormal = 0x2,
  vexaFpMaskZeroDivide = 0x4,
  vexaFpMaskOverflow = 0x8,
  vexaFpMaskUnderflow = 0x10,
  vexaFpMaskInexact = 0x20,
  vexaFpMaskExceptions = 0x3F,
  vexaFpRoundNearest = 0x000,
  vexaFpRoundDown = 0x100,
  vexaFpRoundUp = 0x200,
  vexaFpRoundChop = 0x300,
  vexaFpRoundMask = 0x300,
  vexaFpPrecision24 = 0x10000,
  vexaFpPrecision53 = 0x20000,
  vexaFpPrecision64 = 0x30000,
  vexaFpPrecisionMask = 0x30000,
};
// x87 control word to portable mask and back. A precision field of the reserved x87 value 01 reads
// as 24 bits; a portable mask without a precision gives 64 bits.
uint32_t vexa_own_X87ControlToPortable(uint32_t controlWord);
uint32_t vexa_own_PortableToX87Control(uint32_t portable);

// 1 when the value is a NaN / is neither infinite nor NaN.
int32_t vexa_own_IsNaN(double value);
int32_t vexa_own_IsFinite(double value);

// 1 when MXCSR's denormals-are-zero bit (6) can be set: FXSAVE's MXCSR mask has it (needs FXSR,
// leaf 1 EDX bit 24).
int32_t vexa_own_HasDenormalsAreZero();

}  // namespace vexa::zanto15
