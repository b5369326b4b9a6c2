// Processor detection, the level selections and the cache-size query of the provider copy, with
// the test hooks that present another processor or force a level.
//
// Where threads meet: the dispatch index, the masks and the cache answer are relaxed atomics (each
// value stored before its valid flag, which is released); concurrent first calls compute and store
// the same values.
#include <atomic>
#include <climits>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/cpu_provider.h"
#include "primitives/cpu/features.h"
#include "primitives/cpu/query.h"
#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// Settles which level of the primitives runs and which features count as enabled, and answers the
// feature and cache-size queries. A selection starts from the detected features, a CPU code or a
// requested mask, and its outcome lands in g_enabled and vexa_own_cpuIndex. The detected mask and
// the cache answer are worked out on first use and kept until SetCpuProvider clears them.
// Selections by code or by requested features can also overwrite the detected mask, so they
// influence a later vexaInit.
std::atomic<int32_t> vexa_own_cpuIndex{vexaLevelGeneric};

namespace {

cpu::ProviderSlot g_cpu;

// Holds the processor's mask after detection, or a copy of the enabled mask after a commit; the
// valid flag is 1 in both cases.
std::atomic<uint64_t> g_detected{0};
std::atomic<int32_t> g_detectedValid{0};
constexpr uint64_t kBaseFeatures = 0x7;  // MMX, SSE, SSE2
// After vexaSetCpuFeatures this is the caller's request as given, which may name features the
// processor lacks.
std::atomic<uint64_t> g_enabled{kBaseFeatures};

// Status 1: not computed yet.
std::atomic<int32_t> g_cacheStatus{1};
std::atomic<int32_t> g_cacheSize{0};

// The leaf-2 table of the cache-size query reaches down to 128 KiB.
constexpr int32_t kDescriptorMin = 128 * 1024;

bool Has(uint64_t value, int bit) { return ((value >> bit) & 1u) != 0; }

// The operating system saves the AVX-512 state: the opmask registers and both halves of the 32
// vector registers (XCR0 bits 5 to 7). Asked only where bit 9 says XCR0 may be read.
bool OsSavesAvx512(const cpu::CpuProvider& c) { return (c.Xgetbv(0) & 0xE0) == 0xE0; }

struct Choice {
  int32_t level;
  uint64_t enabled;
};

// vexaInit's choice for a detected mask; `avx512State` answers for the AVX-512 state.
Choice ChooseLevel(uint64_t m, bool avx512State) {
  // The first match wins, from the highest level down. Bit 8 without bit 9 falls through to the
  // SSE levels: 0x1FF gives vexaLevelSse41 with 0xDF enabled, while 0x3FF gives vexaLevelAvx with
  // 0x3DF.
  if (Has(m, 8) && Has(m, 9) && vexa_own_IsCpuTypeBuilt(70)) {
    if (Has(m, 20) && avx512State) return {vexaLevelAvx512, m & 0x1FEFFF};
    if (Has(m, 15)) return {vexaLevelAvx2, m & 0xFEFFF};
    return {vexaLevelAvx, m & 0x86FDF};
  }
  if (Has(m, 6)) return {vexaLevelSse41, m & 0x80CDF};
  if (Has(m, 4) && Has(m, 5)) return {vexaLevelMovbe, m & 0x3F};
  if (Has(m, 4)) return {vexaLevelSsse3, m & 0x1F};
  if (Has(m, 3)) return {vexaLevelSse3, m & 0xF};
  return {vexaLevelGeneric, m & 0x7};
}

// A mask without all three bits gives false before XCR0 is read. That loses nothing, since
// ChooseLevel consults the answer only under the same three bits.
bool AvxStateFor(const cpu::CpuProvider& c, uint64_t m) {
  return Has(m, 8) && Has(m, 9) && Has(m, 20) && OsSavesAvx512(c);
}

struct CpuCode {
  int32_t code;
  int32_t level;
  uint64_t enabled;
};
// These masks are stored as they stand, not intersected with the detected mask as in ChooseLevel.
// Codes 2, 64 and 81, which DeriveCpuCode can return, have no row.
constexpr CpuCode kCpuCodes[] = {
    {0, 0, 0x7},       {32, 0, 0x7},    {65, 0, 0x7},    {96, 0, 0x7},     {66, 1, 0xF},
    {33, 2, 0x1F},     {34, 2, 0x1F},   {67, 2, 0x1F},   {36, 3, 0x3F},    {35, 4, 0x5F},
    {68, 4, 0x5F},     {37, 4, 0xDF},   {69, 4, 0xDF},   {71, 4, 0xCDF},   {72, 4, 0x808DF},
    {70, 5, 0xFDF},    {73, 5, 0x6FDF}, {74, 6, 0xEFFF}, {75, 6, 0x7EFFF}, {38, 7, 0x1FEFFF},
    {80, 7, 0x1FEFFF},
};

const CpuCode* FindCpuCode(int32_t code) {
  for (const CpuCode& c : kCpuCodes)
    if (c.code == code) return &c;
  return nullptr;
}

bool IsUnsupportedCode(int32_t code) { return (code >= 1 && code <= 11) || code == 64; }

void SetLevel(int32_t level) { vexa_own_cpuIndex.store(level, std::memory_order_relaxed); }

void StoreDetected(uint64_t mask) {
  g_detected.store(mask, std::memory_order_relaxed);
  g_detectedValid.store(1, std::memory_order_release);
}

// The CPU code of the highest feature of a requested mask and the features it builds on.
struct Derived {
  int32_t code;
  uint64_t needs;
};
Derived DeriveCpuCode(uint64_t r) {
  if (Has(r, 20)) return {Has(r, 22) ? 81 : 80, 0x1081DF};
  if (Has(r, 15)) return {Has(r, 16) ? 75 : 74, 0x81DF};
  if (Has(r, 8)) return {(Has(r, 13) || Has(r, 14)) ? 73 : 70, 0x1DF};
  if (Has(r, 7)) return {Has(r, 10) ? 71 : Has(r, 19) ? 72 : 69, 0xDF};
  if (Has(r, 6)) return {68, 0x5F};
  if (Has(r, 5)) return {36, 0x1F};
  if (Has(r, 4)) return {67, 0x1F};
  if (Has(r, 3)) return {66, 0xF};
  if (Has(r, 2)) return {65, 0x7};
  if (Has(r, 1)) return {64, 0x3};
  if (Has(r, 0)) return {2, 0};
  return {0, 0};
}

}  // namespace

const cpu::CpuProvider& vexa_own_Cpu() { return g_cpu.Get(); }

int32_t vexa_own_HasCpuid() { return vexa_own_Cpu().HasCpuid() ? 1 : 0; }
int32_t vexa_own_IsMakerCpu() {
  return vexa_own_HasCpuid() && cpu::IsMakerCpu(vexa_own_Cpu()) ? 1 : 0;
}
int32_t vexa_own_HasOsAvx() { return cpu::OsSavesAvx(vexa_own_Cpu()) ? 1 : 0; }
// CPUID leaf 0 returns the highest basic leaf in EAX. HasCpuid is not asked here, so the caller
// has to ask it first.
uint32_t vexa_own_GetMaxCpuidLeaf() { return vexa_own_Cpu().Cpuid(0, 0).eax; }
void vexa_own_Cpuid(VexaCpuidRegs* regs, uint32_t leaf, uint32_t subleaf) {
  cpu::CpuidInto(vexa_own_Cpu(), regs->words, leaf, subleaf);
}
int32_t vexa_own_IsCpuTypeBuilt(int32_t) { return 1; }

int32_t vexa_own_DetectCpuFeatures(uint64_t* mask) {
  if (!g_detectedValid.load(std::memory_order_acquire)) {
    // Failure leaves the valid flag at 0, so the next call asks again. Once a commit has set the
    // flag, this question is skipped.
    if (!vexa_own_HasCpuid()) return 0;
    StoreDetected(cpu::WideFeatureMask(vexa_own_Cpu()));
  }
  *mask = g_detected.load(std::memory_order_relaxed);
  return 1;
}

int32_t vexa_own_GetCacheSizeFromDescriptors() {
  const int64_t size = cpu::LargestCacheFromDescriptors(vexa_own_Cpu(), kDescriptorMin);
  return size < 0 ? -1 : static_cast<int32_t>(size);
}

void vexa_own_ApplyFeatureMask(uint64_t mask) { g_enabled.store(mask, std::memory_order_relaxed); }
void vexa_own_StoreEnabledFeatures(uint64_t mask) { vexa_own_ApplyFeatureMask(mask); }
// After vexaInitCpu(67) the detected mask is 0x1F, so a following vexaInit settles on
// vexaLevelSsse3 even on a processor with more features.
void vexa_own_CommitEnabledFeatures() { StoreDetected(vexa_own_GetEnabledFeatures()); }
uint64_t vexa_own_GetEnabledFeatures() { return g_enabled.load(std::memory_order_relaxed); }
// Every bit of `mask` must be enabled: with 0x7 enabled, 0x5 gives 1 and 0xC gives 0. An empty
// mask gives 1.
int32_t vexa_own_IsFeatureEnabled(uint64_t mask) {
  return (vexa_own_GetEnabledFeatures() & mask) == mask ? 1 : 0;
}

VexaStatus vexaGetCpuFeatures(uint64_t* mask, VexaCpuidRegs* regs) {
  uint64_t detected = 0;
  const bool usable = vexa_own_DetectCpuFeatures(&detected) != 0;
  return cpu::AnswerFeatureQuery(vexa_own_Cpu(), usable ? &detected : nullptr, mask,
                                 regs ? regs->words : nullptr);
}

VexaStatus vexaInit() {
  // The query also reads this word, and the zero keeps it from matching vexaCpuQueryTag.
  uint64_t detected = 0;
  VexaCpuidRegs leaf1{};
  const VexaStatus status = vexaGetCpuFeatures(&detected, &leaf1);
  if (status != vexaStsNoError) {
    vexa_own_ApplyFeatureMask(kBaseFeatures);
    SetLevel(vexaLevelGeneric);
    return status;
  }
  const Choice choice = ChooseLevel(detected, AvxStateFor(vexa_own_Cpu(), detected));
  // No commit follows, so the detected mask stays whole and a repeated vexaInit reaches the same
  // choice.
  vexa_own_StoreEnabledFeatures(choice.enabled);
  SetLevel(choice.level);
  return vexa_own_IsMakerCpu() ? status : vexaStsForeignCpu;
}

VexaStatus vexaInitCpu(int32_t cpuCode) {
  if (cpuCode == -1) return vexaInit();
  if (const CpuCode* c = FindCpuCode(cpuCode)) {
    vexa_own_StoreEnabledFeatures(c->enabled);
    SetLevel(c->level);
    vexa_own_CommitEnabledFeatures();
    return vexaStsNoError;
  }
  if (IsUnsupportedCode(cpuCode)) {
    vexa_own_CommitEnabledFeatures();
    return vexaStsCpuNotSupported;
  }
  return vexaStsUnknownCpuCode;
}

VexaStatus vexaSetCpuFeatures(uint64_t features) {
  uint64_t detected = 0;
  // With nothing detected, each requested bit counts as lacking.
  if (!vexa_own_DetectCpuFeatures(&detected)) detected = 0;
  VexaStatus status = vexaStsNoError;
  if (features & ~uint64_t{0x807FFFDF}) status = vexaStsUnknownFeature;
  // Later tests replace earlier answers: a bit both unknown and undetected reports 49, and a
  // missing prerequisite turns either into 51.
  if (features & ~detected) status = vexaStsFeatureNotPresent;
  const Derived d = DeriveCpuCode(features);
  if ((features & d.needs) != d.needs) status = vexaStsFeatureCombination;
  if (const CpuCode* c = FindCpuCode(d.code)) {
    vexa_own_StoreEnabledFeatures(c->enabled);
    SetLevel(c->level);
    vexa_own_CommitEnabledFeatures();
    // The commit has to come between the two stores: it puts the table's mask into the detected
    // mask, and only then does the request become the enabled one. A request of 0x40 leaves 0x5F
    // detected, 0x40 enabled and level 4, with status 51.
    vexa_own_StoreEnabledFeatures(features);
    return status;
  }
  if (IsUnsupportedCode(d.code)) {
    vexa_own_CommitEnabledFeatures();
    vexa_own_StoreEnabledFeatures(features);
    return vexaStsCpuNotSupported;
  }
  // Reached with bits 20 and 22 together (code 81): the level and the detected mask keep their
  // values.
  vexa_own_StoreEnabledFeatures(features);
  return vexaStsUnknownCpuCode;
}

VexaStatus vexaGetMaxCacheSize(int32_t* size) {
  if (size == nullptr) return vexaStsNullPointer;
  const int32_t kept = g_cacheStatus.load(std::memory_order_acquire);
  if (kept != 1) {
    *size = g_cacheSize.load(std::memory_order_relaxed);
    return kept;
  }
  int32_t bytes = 0;
  const VexaStatus status = cpu::LargestCache(vexa_own_Cpu(), kDescriptorMin, &bytes);
  g_cacheSize.store(bytes, std::memory_order_relaxed);
  // Until this store the status reads 1, so a concurrent caller computes the size itself instead
  // of reading g_cacheSize too early.
  g_cacheStatus.store(status, std::memory_order_release);
  *size = bytes;
  return status;
}

namespace testing {

// The dispatch index is left alone, so the old level stays in force until a selection or
// ForceLevel changes it.
void SetCpuProvider(const cpu::CpuProvider* provider) {
  g_cpu.Set(provider);
  g_detected.store(0, std::memory_order_relaxed);
  g_detectedValid.store(0, std::memory_order_release);
  g_enabled.store(kBaseFeatures, std::memory_order_relaxed);
  g_cacheSize.store(0, std::memory_order_relaxed);
  g_cacheStatus.store(1, std::memory_order_release);
  vexa_own_ForgetCacheSizeLeaf2();
}

// Goes past both the presented processor and the kept mask, so neither can raise the limit
// ForceLevel applies.
int32_t NativeLevel() {
  const cpu::CpuProvider& c = cpu::NativeCpu();
  const uint64_t m = cpu::WideFeatureMask(c);
  return ChooseLevel(m, AvxStateFor(c, m)).level;
}

bool ForceLevel(int32_t level) {
  if (level < 0 || level > NativeLevel()) return false;
  // Level 3 runs MOVBE code; a machine at level 4 or above may lack MOVBE.
  if (level == vexaLevelMovbe && !Has(cpu::WideFeatureMask(cpu::NativeCpu()), 5)) return false;
  // Only the index changes; the enabled mask still describes the previous selection.
  SetLevel(level);
  return true;
}

}  // namespace testing
}  // namespace vexa::provider
