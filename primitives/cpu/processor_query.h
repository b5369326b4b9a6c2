// The processor questions that no primitive asks but every copy of the library offers: single-
// feature tests, cores per package, the processor record and the time-stamp counter. Each copy
// answers them through its own replaceable processor; the counter is the machine's own.
#pragma once

#include <cstdint>

#include "primitives/cpu/cpu_provider.h"

namespace vexa::cpu {

enum class SingleFeature {
  kTsc,       // leaf 1 EDX bit 4
  kMmx,       // leaf 1 EDX bit 23
  kSse,       // leaf 1 EDX bit 25
  kSse2,      // leaf 1 EDX bit 26
  kHtt,       // leaf 1 EDX bit 28 with more than one logical processor (EBX bits 16-23)
  kSse3,      // leaf 1 ECX bit 0
  kSsse3,     // leaf 1 ECX bit 9
  kSse41,     // leaf 1 ECX bit 19
  kSse42,     // leaf 1 ECX bit 20
  kMovbe,     // leaf 1 ECX bit 22
  kLongMode,  // extended leaf 0x80000001 EDX bit 29, where that leaf is offered
};

// 1 when the processor offers the feature, else 0 (0 too when CPUID is unusable).
int32_t HasSingleFeature(const CpuProvider& cpu, SingleFeature feature);

// Leaf 4 EAX bits 26-31 plus 1; 1 when the highest leaf is below 4 or CPUID is unusable.
int32_t CoresPerPackage(const CpuProvider& cpu);

// The single-feature flags of the processor record, one bit per SingleFeature, in its order.
enum : uint32_t {
  kCpuFlagTsc = 0x1,
  kCpuFlagMmx = 0x2,
  kCpuFlagSse = 0x4,
  kCpuFlagSse2 = 0x8,
  kCpuFlagHtt = 0x10,
  kCpuFlagSse3 = 0x20,
  kCpuFlagSsse3 = 0x40,
  kCpuFlagSse41 = 0x80,
  kCpuFlagSse42 = 0x100,
  kCpuFlagMovbe = 0x200,
  kCpuFlagLongMode = 0x400,
};

// What leaf 1 (and leaves 2 and 4) say about the processor.
struct ProcessorRecord {
  int32_t stepping;        // leaf 1 EAX bits 0-3
  int32_t model;           // bits 4-7
  int32_t family;          // bits 8-11
  int32_t processorType;   // bits 12-13
  int32_t extendedModel;   // bits 16-19
  int32_t extendedFamily;  // bits 20-27
  uint32_t featuresEdx;    // leaf 1 EDX
  uint32_t flags;          // kCpuFlag* of the single-feature tests
  int32_t coresPerPackage;
  uint32_t leaf2Eax;
  uint32_t leaf2Edx;
};
static_assert(sizeof(ProcessorRecord) == 44);

// Fills the record: 0, -8 for a null record, 36 when CPUID is unusable (the record left as it was).
int32_t FillProcessorRecord(const CpuProvider& cpu, ProcessorRecord* record);

// The time-stamp counter (RDTSC).
uint64_t ReadTsc();

}  // namespace vexa::cpu
