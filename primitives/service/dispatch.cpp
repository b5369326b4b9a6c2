// Processor detection, the level choice and the cache answers of the service copy.
//
// No real processor reports the maker's vendor string, so on real machines vexaInit returns
// vexaStsForeignCpu (the level still follows the features), the cache-size query answers
// vexaStsCpuNotSupported and the leaf-2 lookup gives no size: no copy or fill of this copy ever
// takes its non-temporal path there.
#include <atomic>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/cpu_provider.h"
#include "primitives/cpu/features.h"
#include "primitives/cpu/query.h"
#include "primitives/service/core_levels.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace vexa::service {

std::atomic<int32_t> vexa_own_cpuIndex{vexaLevelGeneric};

namespace {

cpu::ProviderSlot g_cpu;

// The kept detection: the mask is stored before the valid flag. Two threads may compute it at
// once; they store the same value.
std::atomic<uint64_t> g_mask{0};
std::atomic<bool> g_maskValid{false};

// The smallest cache of this copy's leaf-2 descriptor table.
constexpr int32_t kDescriptorMin = 512 * 1024;

// The kept cache-size answer: status 1 means not asked yet.
std::atomic<int32_t> g_cacheStatus{1};
std::atomic<int32_t> g_cacheSize{0};

// The answers the copy and fill kernels ask on their hot paths: the processor cannot change while
// the process runs and one CPUID costs microseconds on a virtual machine, so each is asked once per
// processor provider (the same results as asking every time). Stored before the valid flag; racing
// first callers store the same values.
std::atomic<bool> g_answersValid{false};
std::atomic<int64_t> g_descriptorCache{0};
std::atomic<int32_t> g_fastStrings{0};

const cpu::CpuProvider& Cpu() { return g_cpu.Get(); }

void LoadAnswers() {
  if (g_answersValid.load(std::memory_order_acquire)) return;
  const cpu::CpuProvider& c = Cpu();
  int64_t descriptorCache = 0;
  int32_t fastStrings = 0;
  if (c.HasCpuid()) {
    // The leaf-2 table from 512 KiB up, asked of the maker's processors only.
    if (cpu::IsMakerCpu(c)) {
      const int64_t size = cpu::LargestCacheFromDescriptors(c, kDescriptorMin);
      descriptorCache = size < 0 ? 0 : size;
    }
    // Enhanced string moves and stores: leaf 7 EBX bit 9.
    if (c.Cpuid(0, 0).eax >= 7) fastStrings = (c.Cpuid(7, 0).ebx >> 9) & 1u;
  }
  g_descriptorCache.store(descriptorCache, std::memory_order_relaxed);
  g_fastStrings.store(fastStrings, std::memory_order_relaxed);
  g_answersValid.store(true, std::memory_order_release);
}

bool HasBit(uint64_t value, int bit) { return ((value >> bit) & 1u) != 0; }

// The level for a feature mask, tested from the highest down. The AVX-512 bits choose nothing.
int32_t LevelFromMask(uint64_t m) {
  if (HasBit(m, 8) && HasBit(m, 9)) return HasBit(m, 15) ? vexaLevelAvx2 : vexaLevelAvx;
  if (HasBit(m, 6)) return vexaLevelSse41;
  if (HasBit(m, 4)) return HasBit(m, 5) ? vexaLevelMovbe : vexaLevelSsse3;
  if (HasBit(m, 2)) return vexaLevelSse2;
  return vexaLevelGeneric;
}

}  // namespace

int32_t vexa_own_HasCpuid() { return Cpu().HasCpuid() ? 1 : 0; }
int32_t vexa_own_IsMakerCpu() { return cpu::IsMakerCpu(Cpu()) ? 1 : 0; }
int32_t vexa_own_HasOsAvx() { return cpu::OsSavesAvx(Cpu()) ? 1 : 0; }
void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  cpu::CpuidInto(Cpu(), out, leaf, subleaf);
}

// 1 with the mask, or 0 when CPUID is unusable (the cache stays invalid).
int32_t vexa_own_DetectCpuFeatures(uint64_t* mask) {
  if (!g_maskValid.load(std::memory_order_acquire)) {
    if (!vexa_own_HasCpuid()) return 0;
    g_mask.store(cpu::WideFeatureMask(Cpu()), std::memory_order_relaxed);
    g_maskValid.store(true, std::memory_order_release);
  }
  *mask = g_mask.load(std::memory_order_relaxed);
  return 1;
}

VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]) {
  uint64_t detected = 0;
  const bool usable = vexa_own_DetectCpuFeatures(&detected) != 0;
  return cpu::AnswerFeatureQuery(Cpu(), usable ? &detected : nullptr, mask, info);
}

VexaStatus vexaGetMaxCacheSize(int32_t* size) {
  if (size == nullptr) return vexaStsNullPointer;
  const int32_t kept = g_cacheStatus.load(std::memory_order_acquire);
  if (kept != 1) {
    *size = g_cacheSize.load(std::memory_order_relaxed);
    return kept;
  }
  // This copy's leaf-2 table holds the descriptors of 512 KiB and more only.
  int32_t bytes = 0;
  const VexaStatus status = cpu::LargestCache(Cpu(), kDescriptorMin, &bytes);
  g_cacheSize.store(bytes, std::memory_order_relaxed);
  g_cacheStatus.store(status, std::memory_order_release);
  *size = bytes;
  return status;
}

int64_t vexa_own_CacheSizeFromDescriptors() {
  LoadAnswers();
  return g_descriptorCache.load(std::memory_order_relaxed);
}

int32_t vexa_own_HasFastStrings() {
  LoadAnswers();
  return g_fastStrings.load(std::memory_order_relaxed);
}

VexaStatus vexaInit() {
  uint64_t m = 0;
  uint32_t registers[4] = {};
  const VexaStatus status = vexaGetCpuFeatures(&m, registers);
  const int32_t level = status == vexaStsNoError ? LevelFromMask(m) : vexaLevelGeneric;
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  if (!vexa_own_HasCpuid() || !vexa_own_IsMakerCpu()) return vexaStsForeignCpu;
  return status;
}

namespace testing {

void SetCpuProvider(const cpu::CpuProvider* provider) {
  g_cpu.Set(provider);
  g_maskValid.store(false, std::memory_order_release);
  g_answersValid.store(false, std::memory_order_release);
  g_cacheStatus.store(1, std::memory_order_release);
}

int32_t NativeLevel() { return LevelFromMask(cpu::WideFeatureMask(cpu::NativeCpu())); }

bool ForceLevel(int32_t level) {
  if (level < 0 || level > NativeLevel()) return false;
  // Level 3 runs MOVBE code; a machine at level 4 or above may lack MOVBE.
  if (level == vexaLevelMovbe && !HasBit(cpu::WideFeatureMask(cpu::NativeCpu()), 5)) return false;
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  return true;
}

}  // namespace testing

}  // namespace vexa::service
