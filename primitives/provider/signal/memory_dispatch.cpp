// Dispatch entries of the signal memory functions, and the largest-cache lookup of their SSE-level
// kernels (through the copy's replaceable processor).
#include <atomic>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/features.h"
#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/signal/memory_levels.h"

namespace vexa::provider {

// Gives the SSE-level kernels the size they weigh a block against before streaming. They stream
// only when the result is above 0, so every 0 returned here keeps them on ordinary stores.
int64_t vexa_own_SseLargestCache(int32_t perCore) {
  const cpu::CpuProvider& c = vexa_own_Cpu();
  if (!c.HasCpuid() || !cpu::IsMakerCpu(c)) return 0;
  // This table's smallest entry is 512 KiB.
  const int64_t size = cpu::LargestCacheFromDescriptors(c, 512 * 1024);
  if (size < 0) return 0;
  // Leaf 0 reports the highest basic leaf; below 4 there is no core count to read, so the whole
  // size stands even for a per-core request.
  if (!perCore || c.Cpuid(0, 0).eax < 4) return size;
  // Bits 31 to 26 hold the number of core ids less one: a field of 7 turns 8 MiB into a 1 MiB
  // share.
  return size / ((c.Cpuid(4, 0).eax >> 26) + 1);
}

namespace {

// Entries stand in level order, since the level is the index. Slot 3 repeats the SSSE3 variant
// because the MOVBE level builds none of its own.
#define VEXA_PROV_TABLE(name)                                                          \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_ssse3, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }
decltype(&vexasMalloc_16s_generic) const kMalloc16s[vexaLevelCount] =
    VEXA_PROV_TABLE(vexasMalloc_16s);
decltype(&vexasFree_generic) const kFree[vexaLevelCount] = VEXA_PROV_TABLE(vexasFree);
decltype(&vexasCopy_16s_generic) const kCopy16s[vexaLevelCount] = VEXA_PROV_TABLE(vexasCopy_16s);
decltype(&vexasZero_16s_generic) const kZero16s[vexaLevelCount] = VEXA_PROV_TABLE(vexasZero_16s);
decltype(&vexasCopy_8u_generic) const kCopy8u[vexaLevelCount] = VEXA_PROV_TABLE(vexasCopy_8u);
#undef VEXA_PROV_TABLE

// Relaxed is enough: the index only selects from constant tables.
int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

int16_t* vexasMalloc_16s(int32_t len) { return kMalloc16s[Level()](len); }
void vexasFree(void* ptr) { kFree[Level()](ptr); }
VexaStatus vexasCopy_16s(const int16_t* src, int16_t* dst, int32_t len) {
  return kCopy16s[Level()](src, dst, len);
}
VexaStatus vexasZero_16s(int16_t* dst, int32_t len) { return kZero16s[Level()](dst, len); }
VexaStatus vexasCopy_8u(const uint8_t* src, uint8_t* dst, int32_t len) {
  return kCopy8u[Level()](src, dst, len);
}

}  // namespace vexa::provider
