// Processor detection, level choice, cache size and the dispatch stubs of every public primitive.
//
// On real processors the vendor test below never passes: no processor reports the maker's vendor
// string. vexaInit then returns vexaStsForeignCpu (the level still follows the features), the
// cache-size query reports vexaStsCpuNotSupported, and the plane-copy descriptor lookup gives no
// size, so the copies and fills that decide by cache size always use ordinary stores there.
#include <atomic>
#include <climits>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/cpu_provider.h"
#include "primitives/cpu/features.h"
#include "primitives/cpu/query.h"
#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"

namespace vexa::zanto15 {

std::atomic<int32_t> vexa_own_cpuIndex{0};

namespace {

cpu::ProviderSlot g_cpu;

// Cached detection: the mask is stored before the valid flag is set.
std::atomic<uint64_t> g_detectedMask{0};
std::atomic<bool> g_detectedValid{false};

// Cached cache size: status 1 means not computed yet.
std::atomic<int32_t> g_cacheStatus{1};
std::atomic<int32_t> g_cacheSize{0};

// The answers the level builds ask on their hot paths. The processor cannot change while the
// process runs, and on a virtual machine one CPUID costs microseconds, so each is asked once per
// processor provider; installing a provider forgets them. The values are stored before the valid
// flag; racing first callers store the same values.
std::atomic<bool> g_answersValid{false};
std::atomic<int64_t> g_descriptorCache{0};
std::atomic<int32_t> g_fastStrings{0};
std::atomic<int32_t> g_avx512Bytes{0};

constexpr uint32_t kLeafExtendedFeatures = 7;
constexpr int kEbxEnhancedStrings = 9;

const cpu::CpuProvider& Cpu() { return g_cpu.Get(); }

bool Bit(uint32_t reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// Builds the feature mask; false when CPUID is unusable (the cache then stays invalid).
bool DetectMask(uint64_t* out) {
  if (g_detectedValid.load(std::memory_order_acquire)) {
    *out = g_detectedMask.load(std::memory_order_relaxed);
    return true;
  }
  if (!vexa_own_HasCpuid()) return false;
  const uint64_t m = cpu::FeatureMask(Cpu());
  g_detectedMask.store(m, std::memory_order_relaxed);
  g_detectedValid.store(true, std::memory_order_release);
  *out = m;
  return true;
}

// Level for a feature mask; *status becomes 36 when only the generic level fits.
int32_t LevelFromMask(uint64_t m, VexaStatus* status) {
  *status = vexaStsNoError;
  if ((m & vexaFeatAvx) && (m & vexaFeatOsAvx))
    return (m & vexaFeatAvx2) ? vexaLevelAvx2 : vexaLevelAvx;
  if (m & vexaFeatSse41) return vexaLevelSse41;
  if ((m & vexaFeatMovbe) && (m & vexaFeatSsse3)) return vexaLevelMovbe;
  if (m & vexaFeatSsse3) return vexaLevelSsse3;
  if (m & vexaFeatSse2) return vexaLevelSse2;
  *status = vexaStsCpuNotSupported;
  return vexaLevelGeneric;
}

// Leaf-2 lookup: the largest listed cache of at least `minBytes`, or -1.
int64_t DescriptorLookup(int32_t minBytes) {
  return cpu::LargestCacheFromDescriptors(Cpu(), minBytes);
}

}  // namespace

void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  cpu::CpuidInto(Cpu(), out, leaf, subleaf);
}

int32_t vexa_own_HasCpuid() { return Cpu().HasCpuid() ? 1 : 0; }

uint32_t vexa_own_GetMaxCpuidLeaf() { return Cpu().Cpuid(0, 0).eax; }

int32_t vexa_own_IsMakerCpu() { return cpu::IsMakerCpu(Cpu()) ? 1 : 0; }

int32_t vexa_own_HasOsAvx() { return cpu::OsSavesAvx(Cpu()) ? 1 : 0; }

int32_t vexa_own_DetectCpuFeatures(uint32_t out[2]) {
  uint64_t m = 0;
  if (!DetectMask(&m)) return 0;
  out[0] = static_cast<uint32_t>(m);
  out[1] = static_cast<uint32_t>(m >> 32);
  return 1;
}

namespace {

void LoadAnswers() {
  if (g_answersValid.load(std::memory_order_acquire)) return;
  int64_t descriptorCache = 0;
  int32_t fastStrings = 0;
  int32_t avx512Bytes = 0;
  if (vexa_own_HasCpuid()) {
    // A provider may withhold these instructions but never offer them to a machine without.
    avx512Bytes = cpu::HasAvx512ByteOps(Cpu()) && cpu::HasAvx512ByteOps(cpu::NativeCpu()) ? 1 : 0;
    if (vexa_own_IsMakerCpu()) {
      int64_t size = DescriptorLookup(512 * 1024);
      descriptorCache = size < 0 ? 0 : size;
    }
    if (vexa_own_GetMaxCpuidLeaf() >= kLeafExtendedFeatures)
      fastStrings = Bit(Cpu().Cpuid(kLeafExtendedFeatures, 0).ebx, kEbxEnhancedStrings) ? 1 : 0;
  }
  g_descriptorCache.store(descriptorCache, std::memory_order_relaxed);
  g_fastStrings.store(fastStrings, std::memory_order_relaxed);
  g_avx512Bytes.store(avx512Bytes, std::memory_order_relaxed);
  g_answersValid.store(true, std::memory_order_release);
}

}  // namespace

int64_t vexa_own_CacheSizeFromDescriptors() {
  LoadAnswers();
  return g_descriptorCache.load(std::memory_order_relaxed);
}

int32_t vexa_own_HasFastStrings() {
  LoadAnswers();
  return g_fastStrings.load(std::memory_order_relaxed);
}

int32_t vexa_own_HasAvx512ByteOps() {
  LoadAnswers();
  return g_avx512Bytes.load(std::memory_order_relaxed);
}

VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]) {
  uint64_t detected = 0;
  const bool usable = DetectMask(&detected) != 0;
  return cpu::AnswerFeatureQuery(Cpu(), usable ? &detected : nullptr, mask, info);
}

VexaStatus vexaInit() {
  uint64_t m = 0;
  VexaStatus status = vexaGetCpuFeatures(&m, nullptr);
  int32_t level = vexaLevelGeneric;
  if (status != vexaStsNoError)
    status = vexaStsCpuNotSupported;
  else
    level = LevelFromMask(m, &status);
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  if (!vexa_own_HasCpuid() || !vexa_own_IsMakerCpu()) return vexaStsForeignCpu;
  return status;
}

VexaStatus vexaGetMaxCacheSize(int32_t* size) {
  if (size == nullptr) return vexaStsNullPointer;
  int32_t cached = g_cacheStatus.load(std::memory_order_acquire);
  if (cached != 1) {
    *size = g_cacheSize.load(std::memory_order_relaxed);
    return cached;
  }
  int32_t bytes = 0;
  const VexaStatus status = cpu::LargestCache(Cpu(), 0, &bytes);
  g_cacheSize.store(bytes, std::memory_order_relaxed);
  g_cacheStatus.store(status, std::memory_order_release);
  *size = bytes;
  return status;
}

namespace testing {

void SetCpuProvider(const cpu::CpuProvider* provider) {
  g_cpu.Set(provider);
  g_detectedValid.store(false, std::memory_order_release);
  g_detectedMask.store(0, std::memory_order_relaxed);
  g_cacheStatus.store(1, std::memory_order_release);
  g_cacheSize.store(0, std::memory_order_relaxed);
  g_answersValid.store(false, std::memory_order_release);
}

int32_t NativeLevel() {
  // Computed from the machine itself, whatever provider is installed.
  VexaStatus ignored;
  return LevelFromMask(cpu::FeatureMask(cpu::NativeCpu()), &ignored);
}

bool ForceLevel(int32_t level) {
  if (level < 0 || level > NativeLevel()) return false;
  // Level 3 runs SSSE3 code with MOVBE; a machine at level 4 or above has both only if it has
  // MOVBE.
  if (level == vexaLevelMovbe && !Bit(cpu::NativeCpu().Cpuid(1, 0).ecx, 22)) return false;
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  return true;
}

}  // namespace testing

// Dispatch tables: entry i is the build that runs at level i.
namespace {

using YuyC3 = VexaStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize);
using YuyC4 = VexaStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize, uint32_t);
using SplitFn = VexaStatus (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint8_t*, int32_t,
                               VexaiSize, int32_t);
template <typename T>
using MirrorFn = VexaStatus (*)(const T*, int32_t, T*, int32_t, VexaiSize, int32_t);
template <typename T>
using AddCFn = VexaStatus (*)(const T*, int32_t, T, T*, int32_t, VexaiSize, int32_t);
template <typename T>
using AbsDiffFn = VexaStatus (*)(const T*, int32_t, const T*, int32_t, T*, int32_t, VexaiSize);

constexpr YuyC3 kYUY2ToRGB[vexaLevelCount] = {
    vexaiYUY2ToRGB_8u_C2C3R_generic, vexaiYUY2ToRGB_8u_C2C3R_sse2,  vexaiYUY2ToRGB_8u_C2C3R_ssse3,
    vexaiYUY2ToRGB_8u_C2C3R_ssse3,   vexaiYUY2ToRGB_8u_C2C3R_sse41, vexaiYUY2ToRGB_8u_C2C3R_avx,
    vexaiYUY2ToRGB_8u_C2C3R_avx2};
constexpr YuyC4 kYUY2ToRGBA[vexaLevelCount] = {
    vexaiYUY2ToRGBA_8u_C2C4R_generic, vexaiYUY2ToRGBA_8u_C2C4R_sse2,
    vexaiYUY2ToRGBA_8u_C2C4R_ssse3,   vexaiYUY2ToRGBA_8u_C2C4R_movbe,
    vexaiYUY2ToRGBA_8u_C2C4R_sse41,   vexaiYUY2ToRGBA_8u_C2C4R_avx,
    vexaiYUY2ToRGBA_8u_C2C4R_avx2};
constexpr YuyC3 kYUY2ToBGR[vexaLevelCount] = {
    vexaiYUY2ToBGR_8u_C2C3R_generic, vexaiYUY2ToBGR_8u_C2C3R_sse2,  vexaiYUY2ToBGR_8u_C2C3R_ssse3,
    vexaiYUY2ToBGR_8u_C2C3R_ssse3,   vexaiYUY2ToBGR_8u_C2C3R_sse41, vexaiYUY2ToBGR_8u_C2C3R_avx,
    vexaiYUY2ToBGR_8u_C2C3R_avx2};
constexpr YuyC4 kYUY2ToBGRA[vexaLevelCount] = {
    vexaiYUY2ToBGRA_8u_C2C4R_generic, vexaiYUY2ToBGRA_8u_C2C4R_sse2,
    vexaiYUY2ToBGRA_8u_C2C4R_ssse3,   vexaiYUY2ToBGRA_8u_C2C4R_ssse3,
    vexaiYUY2ToBGRA_8u_C2C4R_sse41,   vexaiYUY2ToBGRA_8u_C2C4R_avx,
    vexaiYUY2ToBGRA_8u_C2C4R_avx2};
constexpr SplitFn kSplitZI[vexaLevelCount] = {
    vexaiSplitZI_8u16u_C3P2R_generic, vexaiSplitZI_8u16u_C3P2R_sse2,  vexaiSplitZI_8u16u_C3P2R_sse2,
    vexaiSplitZI_8u16u_C3P2R_movbe,   vexaiSplitZI_8u16u_C3P2R_sse41, vexaiSplitZI_8u16u_C3P2R_avx,
    vexaiSplitZI_8u16u_C3P2R_avx2};
constexpr MirrorFn<uint8_t> kMirror8u[vexaLevelCount] = {
    vexaiMirror_8u_C1R_sse2,  vexaiMirror_8u_C1R_sse2,  vexaiMirror_8u_C1R_ssse3,
    vexaiMirror_8u_C1R_ssse3, vexaiMirror_8u_C1R_sse41, vexaiMirror_8u_C1R_avx,
    vexaiMirror_8u_C1R_avx2};
constexpr MirrorFn<uint16_t> kMirror16u[vexaLevelCount] = {
    vexaiMirror_16u_C1R_sse2,  vexaiMirror_16u_C1R_sse2,  vexaiMirror_16u_C1R_ssse3,
    vexaiMirror_16u_C1R_ssse3, vexaiMirror_16u_C1R_sse41, vexaiMirror_16u_C1R_avx,
    vexaiMirror_16u_C1R_avx2};
constexpr MirrorFn<int32_t> kMirror32s[vexaLevelCount] = {
    vexaiMirror_32s_C1R_sse2,  vexaiMirror_32s_C1R_sse2,  vexaiMirror_32s_C1R_ssse3,
    vexaiMirror_32s_C1R_ssse3, vexaiMirror_32s_C1R_sse41, vexaiMirror_32s_C1R_avx,
    vexaiMirror_32s_C1R_avx2};
constexpr AddCFn<uint8_t> kAddC8u[vexaLevelCount] = {
    vexaiAddC_8u_C1RSfs_sse2,  vexaiAddC_8u_C1RSfs_sse2,  vexaiAddC_8u_C1RSfs_ssse3,
    vexaiAddC_8u_C1RSfs_movbe, vexaiAddC_8u_C1RSfs_sse41, vexaiAddC_8u_C1RSfs_avx,
    vexaiAddC_8u_C1RSfs_avx2};
constexpr AddCFn<uint16_t> kAddC16u[vexaLevelCount] = {
    vexaiAddC_16u_C1RSfs_sse2,  vexaiAddC_16u_C1RSfs_sse2,  vexaiAddC_16u_C1RSfs_ssse3,
    vexaiAddC_16u_C1RSfs_ssse3, vexaiAddC_16u_C1RSfs_sse41, vexaiAddC_16u_C1RSfs_avx,
    vexaiAddC_16u_C1RSfs_avx2};
constexpr AbsDiffFn<uint8_t> kAbsDiff8u[vexaLevelCount] = {
    vexaiAbsDiff_8u_C1R_generic, vexaiAbsDiff_8u_C1R_sse2,  vexaiAbsDiff_8u_C1R_ssse3,
    vexaiAbsDiff_8u_C1R_ssse3,   vexaiAbsDiff_8u_C1R_sse41, vexaiAbsDiff_8u_C1R_avx,
    vexaiAbsDiff_8u_C1R_avx2};
constexpr AbsDiffFn<uint16_t> kAbsDiff16u[vexaLevelCount] = {
    vexaiAbsDiff_16u_C1R_generic, vexaiAbsDiff_16u_C1R_sse2,  vexaiAbsDiff_16u_C1R_ssse3,
    vexaiAbsDiff_16u_C1R_ssse3,   vexaiAbsDiff_16u_C1R_sse41, vexaiAbsDiff_16u_C1R_avx,
    vexaiAbsDiff_16u_C1R_avx2};

// The level is read once at entry; the build's status is the caller's result.
int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

VexaStatus vexaiYUY2ToRGB_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kYUY2ToRGB[Level()](src, srcStep, dst, dstStep, size);
}
VexaStatus vexaiYUY2ToRGBA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint32_t alpha) {
  return kYUY2ToRGBA[Level()](src, srcStep, dst, dstStep, size, alpha);
}
VexaStatus vexaiYUY2ToBGR_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kYUY2ToBGR[Level()](src, srcStep, dst, dstStep, size);
}
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint32_t alpha) {
  return kYUY2ToBGRA[Level()](src, srcStep, dst, dstStep, size, alpha);
}
VexaStatus vexaiSplitZI_8u16u_C3P2R(const uint8_t* src, int32_t srcStep, uint16_t* depth,
                                    int32_t depthStep, uint8_t* intensity, int32_t intensityStep,
                                    VexaiSize size, int32_t nonTemporal) {
  return kSplitZI[Level()](src, srcStep, depth, depthStep, intensity, intensityStep, size,
                           nonTemporal);
}
VexaStatus vexaiMirror_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, int32_t axis) {
  return kMirror8u[Level()](src, srcStep, dst, dstStep, size, axis);
}
VexaStatus vexaiMirror_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis) {
  return kMirror16u[Level()](src, srcStep, dst, dstStep, size, axis);
}
VexaStatus vexaiMirror_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis) {
  return kMirror32s[Level()](src, srcStep, dst, dstStep, size, axis);
}
VexaStatus vexaiAddC_8u_C1RSfs(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst,
                               int32_t dstStep, VexaiSize size, int32_t scaleFactor) {
  return kAddC8u[Level()](src, srcStep, value, dst, dstStep, size, scaleFactor);
}
VexaStatus vexaiAddC_16u_C1RSfs(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                                int32_t dstStep, VexaiSize size, int32_t scaleFactor) {
  return kAddC16u[Level()](src, srcStep, value, dst, dstStep, size, scaleFactor);
}
VexaStatus vexaiAbsDiff_8u_C1R(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                               int32_t src2Step, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  return kAbsDiff8u[Level()](src1, src1Step, src2, src2Step, dst, dstStep, size);
}
VexaStatus vexaiAbsDiff_16u_C1R(const uint16_t* src1, int32_t src1Step, const uint16_t* src2,
                                int32_t src2Step, uint16_t* dst, int32_t dstStep, VexaiSize size) {
  return kAbsDiff16u[Level()](src1, src1Step, src2, src2Step, dst, dstStep, size);
}

}  // namespace vexa::zanto15
