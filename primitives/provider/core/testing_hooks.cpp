// The dispatch index and the test hooks: the level the machine's own processor runs, judged as
// vexaInit judges it. Until detection is built, the processor to present is only kept.
#include "primitives/cpu/features.h"
#include "primitives/cpu/query.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace vexa::provider {

std::atomic<int32_t> vexa_own_cpuIndex{vexaLevelGeneric};

namespace testing {
namespace {

cpu::ProviderSlot g_cpu;

bool Has(uint64_t mask, int bit) { return ((mask >> bit) & 1u) != 0; }

// The machine's level; level 7 also needs the AVX-512 state saved (XCR0 bits 5 to 7).
int32_t MachineLevel(uint64_t* maskOut) {
  const cpu::CpuProvider& c = cpu::NativeCpu();
  const uint64_t m = cpu::FeatureMask(c);
  if (maskOut) *maskOut = m;
  const bool avx = Has(m, 8) && Has(m, 9);
  const bool avx512 = avx && c.Cpuid(0, 0).eax >= 7 && (c.Cpuid(7, 0).ebx & (1u << 16)) &&
                      (c.Xgetbv(0) & 0xE0) == 0xE0;
  if (avx512) return vexaLevelAvx512;
  if (avx && Has(m, 15)) return vexaLevelAvx2;
  if (avx) return vexaLevelAvx;
  if (Has(m, 6)) return vexaLevelSse41;
  if (Has(m, 4)) return Has(m, 5) ? vexaLevelMovbe : vexaLevelSsse3;
  if (Has(m, 3)) return vexaLevelSse3;
  return vexaLevelGeneric;
}

}  // namespace

void SetCpuProvider(const cpu::CpuProvider* provider) { g_cpu.Set(provider); }

int32_t NativeLevel() { return MachineLevel(nullptr); }

bool ForceLevel(int32_t level) {
  uint64_t mask = 0;
  if (level < 0 || level > MachineLevel(&mask)) return false;
  // Level 3 runs MOVBE code; a machine at level 4 or above may lack MOVBE.
  if (level == vexaLevelMovbe && !Has(mask, 5)) return false;
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  return true;
}

}  // namespace testing
}  // namespace vexa::provider
