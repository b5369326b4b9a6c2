// The dispatch entries of the copies and fills, and the decisions their kernels share.
//
// No real processor reports the maker's vendor string: on real machines the cache-size query
// fails and the leaf-2 lookup gives no size, so both decisions below always answer "ordinary
// stores" there (only the level-1 region copy streams, by size alone).
#include <cstdint>

#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/core.h"

namespace vexa::service {

int32_t vexa_own_StreamsByCacheSize(int64_t count, int64_t threshold, int32_t divisor) {
  if (count <= threshold) return 0;
  int32_t cache = 0;
  if (vexaGetMaxCacheSize(&cache) != vexaStsNoError) return 0;
  return cache / divisor <= count ? 1 : 0;
}

int32_t vexa_own_ByteRunStreams(int32_t level, int64_t count) {
  // A large run: above 128 KiB at levels 1 to 3, from 1 MiB at level 4.
  const bool large = level == vexaLevelSse41 ? count >= 0x100000 : count > 0x20000;
  if (!large) return 0;
  const int64_t cache = vexa_own_CacheSizeFromDescriptors();
  if (cache <= 0) return 0;
  // Against half the cache: at least half at levels 1 and 4, more than half at levels 2 and 3.
  const bool moreThanHalf = level == vexaLevelSsse3 || level == vexaLevelMovbe;
  return (moreThanHalf ? 2 * count > cache : 2 * count >= cache) ? 1 : 0;
}

int32_t vexa_own_TruncToInt(long double value) {
  uint16_t saved = 0;
  __asm__ volatile("fnstcw %0" : "=m"(saved));
  const uint16_t towardZero = static_cast<uint16_t>(saved | 0x0C00);
  int32_t result = 0;
  __asm__ volatile("fldcw %0" : : "m"(towardZero));
  __asm__ volatile("fistpl %0" : "=m"(result) : "t"(value) : "st");
  __asm__ volatile("fldcw %0" : : "m"(saved));
  return result;
}

namespace {

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

// Slots 2 and 3 always share a variant; a level whose code is the same as a lower one's takes
// that variant.
decltype(&vexaiCopy_32f_C1R_generic) const kCopy32f[vexaLevelCount] = {
    vexaiCopy_32f_C1R_generic, vexaiCopy_32f_C1R_sse2,  vexaiCopy_32f_C1R_ssse3,
    vexaiCopy_32f_C1R_ssse3,   vexaiCopy_32f_C1R_sse41, vexaiCopy_32f_C1R_avx,
    vexaiCopy_32f_C1R_avx2};
decltype(&vexaiSet_8u_C3R_generic) const kSetC3[vexaLevelCount] = {
    vexaiSet_8u_C3R_generic, vexaiSet_8u_C3R_sse2,  vexaiSet_8u_C3R_sse2, vexaiSet_8u_C3R_sse2,
    vexaiSet_8u_C3R_sse41,   vexaiSet_8u_C3R_sse41, vexaiSet_8u_C3R_avx2};
decltype(&vexaiSet_8u_C4R_generic) const kSetC4[vexaLevelCount] = {
    vexaiSet_8u_C4R_generic, vexaiSet_8u_C4R_sse2,  vexaiSet_8u_C4R_ssse3, vexaiSet_8u_C4R_ssse3,
    vexaiSet_8u_C4R_ssse3,   vexaiSet_8u_C4R_ssse3, vexaiSet_8u_C4R_avx2};
decltype(&vexaiSet_8u_C1R_generic) const kSetC1[vexaLevelCount] = {
    vexaiSet_8u_C1R_generic, vexaiSet_8u_C1R_sse2, vexaiSet_8u_C1R_sse2, vexaiSet_8u_C1R_sse2,
    vexaiSet_8u_C1R_sse2,    vexaiSet_8u_C1R_sse2, vexaiSet_8u_C1R_avx2};

}  // namespace

VexaStatus vexaiCopy_32f_C1R(const float* src, int32_t srcStep, float* dst, int32_t dstStep,
                             VexaSize size) {
  return kCopy32f[Level()](src, srcStep, dst, dstStep, size);
}
VexaStatus vexaiSet_8u_C3R(const uint8_t* value, uint8_t* dst, int32_t dstStep, VexaSize size) {
  return kSetC3[Level()](value, dst, dstStep, size);
}
VexaStatus vexaiSet_8u_C4R(const uint8_t* value, uint8_t* dst, int32_t dstStep, VexaSize size) {
  return kSetC4[Level()](value, dst, dstStep, size);
}
VexaStatus vexaiSet_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, VexaSize size) {
  return kSetC1[Level()](value, dst, dstStep, size);
}

}  // namespace vexa::service
