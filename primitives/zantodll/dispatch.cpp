// Processor detection, level choice and the dispatch tables of every public primitive.
//
// No real processor reports the maker's vendor string, so on real machines vexaInit returns
// vexaStsForeignCpu (the level still follows the features) and the largest-cache lookup gives no
// size, so the fill behind the add-constant shortcuts always uses ordinary stores there.
#include <atomic>

#include "primitives/cpu/cache_descriptors.h"
#include "primitives/cpu/cpu_provider.h"
#include "primitives/cpu/features.h"
#include "primitives/cpu/query.h"
#include "primitives/zantodll/levels.h"
#include "primitives/zantodll/testing.h"
#include "primitives/zantodll/vexa.h"

namespace vexa::zantodll {

std::atomic<int32_t> vexa_own_cpuIndex{0};

namespace {

cpu::ProviderSlot g_cpu;

// The kept detection: the mask is stored before the valid flag. Two threads may compute it at
// once; they store the same value.
std::atomic<uint64_t> g_mask{0};
std::atomic<bool> g_maskValid{false};
// The kept cache size; -1 until computed.
std::atomic<int64_t> g_largestCache{-1};
// The kept AVX-512 byte-operations answer; -1 until asked. The level-6 row asks it on every call,
// and on a virtual machine one CPUID costs microseconds.
std::atomic<int32_t> g_avx512Bytes{-1};

const cpu::CpuProvider& Cpu() { return g_cpu.Get(); }

bool HasBit(uint64_t mask, int bit) { return ((mask >> bit) & 1u) != 0; }

// The level for a feature mask, in the order of the tests: AVX usable first, then SSE4.1, SSSE3
// (with or without MOVBE) and SSE3. *status becomes 36 for level 0.
int32_t LevelFromMask(uint64_t m, VexaStatus* status) {
  *status = vexaStsNoError;
  if (HasBit(m, 8) && HasBit(m, 9)) return HasBit(m, 15) ? vexaLevelAvx2 : vexaLevelAvx;
  if (HasBit(m, 6)) return vexaLevelSse41;
  if (HasBit(m, 4)) return HasBit(m, 5) ? vexaLevelMovbe : vexaLevelSsse3;
  if (HasBit(m, 3)) return vexaLevelSse3;
  *status = vexaStsCpuNotSupported;
  return vexaLevelBelowSse3;
}

}  // namespace

// CPUID is part of every 64-bit processor; the provider may still say otherwise in tests.
int32_t vexa_own_HasCpuid() { return Cpu().HasCpuid() ? 1 : 0; }
int32_t vexa_own_HasOsAvx() { return cpu::OsSavesAvx(Cpu()) ? 1 : 0; }
int32_t vexa_own_IsMakerCpu() { return cpu::IsMakerCpu(Cpu()) ? 1 : 0; }

void vexa_own_Cpuid(uint32_t out[4], uint32_t leaf, uint32_t subleaf) {
  cpu::CpuidInto(Cpu(), out, leaf, subleaf);
}

int32_t vexa_own_DetectCpuFeatures(uint64_t* mask) {
  if (!g_maskValid.load(std::memory_order_acquire)) {
    if (!vexa_own_HasCpuid()) return 0;
    g_mask.store(cpu::FeatureMask(Cpu()), std::memory_order_relaxed);
    g_maskValid.store(true, std::memory_order_release);
  }
  *mask = g_mask.load(std::memory_order_relaxed);
  return 1;
}

int64_t vexa_own_LargestCache() {
  int64_t kept = g_largestCache.load(std::memory_order_acquire);
  if (kept >= 0) return kept;
  int64_t size = 0;
  if (vexa_own_HasCpuid() && vexa_own_IsMakerCpu()) {
    size = cpu::LargestCacheFromDescriptors(Cpu(), 0);
    if (size < 0) size = 0;
  }
  g_largestCache.store(size, std::memory_order_release);
  return size;
}

int32_t vexa_own_HasAvx512ByteOps() {
  int32_t kept = g_avx512Bytes.load(std::memory_order_acquire);
  if (kept >= 0) return kept;
  // A provider may withhold these instructions but never offer them to a machine without.
  kept =
      vexa_own_HasCpuid() && cpu::HasAvx512ByteOps(Cpu()) && cpu::HasAvx512ByteOps(cpu::NativeCpu())
          ? 1
          : 0;
  g_avx512Bytes.store(kept, std::memory_order_release);
  return kept;
}

VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]) {
  uint64_t detected = 0;
  const bool usable = vexa_own_DetectCpuFeatures(&detected) != 0;
  return cpu::AnswerFeatureQuery(Cpu(), usable ? &detected : nullptr, mask, info);
}

VexaStatus vexaInit() {
  uint64_t m = 0;
  VexaStatus status = vexaStsCpuNotSupported;
  int32_t level = vexaLevelBelowSse3;
  if (vexaGetCpuFeatures(&m, nullptr) == vexaStsNoError) level = LevelFromMask(m, &status);
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  if (!vexa_own_HasCpuid() || !vexa_own_IsMakerCpu()) return vexaStsForeignCpu;
  return status;
}

namespace testing {

void SetCpuProvider(const cpu::CpuProvider* provider) {
  g_cpu.Set(provider);
  g_maskValid.store(false, std::memory_order_release);
  g_largestCache.store(-1, std::memory_order_release);
  g_avx512Bytes.store(-1, std::memory_order_release);
}

int32_t NativeLevel() {
  VexaStatus ignored;
  return LevelFromMask(cpu::FeatureMask(cpu::NativeCpu()), &ignored);
}

bool ForceLevel(int32_t level) {
  if (level < 0 || level > NativeLevel()) return false;
  // Level 3 runs MOVBE code; a machine at level 4 or above may lack MOVBE.
  if (level == vexaLevelMovbe && !HasBit(cpu::FeatureMask(cpu::NativeCpu()), 5)) return false;
  vexa_own_cpuIndex.store(level, std::memory_order_relaxed);
  return true;
}

bool NativeHasAvx512Bw() {
  const cpu::CpuProvider& c = cpu::NativeCpu();
  const cpu::CpuidRegs l7 = c.Cpuid(7, 0);
  // AVX-512F (bit 16) and BW (bit 30), and the opmask and ZMM state saved (XCR0 bits 5 to 7).
  return cpu::OsSavesAvx(c) && (l7.ebx & (1u << 16)) && (l7.ebx & (1u << 30)) &&
         (c.Xgetbv(0) & 0xE0) == 0xE0;
}

}  // namespace testing

// Dispatch tables: entry i is the variant that runs at level i.
namespace {

using SplitFn = VexaStatus (*)(const uint8_t*, int32_t, uint16_t*, int32_t, uint8_t*, int32_t,
                               VexaiSize, int32_t);
template <typename T>
using MirrorFn = VexaStatus (*)(const T*, int32_t, T*, int32_t, VexaiSize, int32_t);
using SwapFn = VexaStatus (*)(uint8_t*, int32_t, VexaiSize, const int32_t*);
using AddCFn = VexaStatus (*)(const uint8_t*, int32_t, uint8_t, uint8_t*, int32_t, VexaiSize,
                              int32_t);
using Yuy2C3Fn = VexaStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize);
using Yuy2C4Fn = VexaStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize, uint8_t);
using AbsDiffFn = VexaStatus (*)(const uint8_t*, int32_t, const uint8_t*, int32_t, uint8_t*,
                                 int32_t, VexaiSize);

constexpr SplitFn kSplitZI[vexaWideTableCount] = {
    vexaiSplitZI_8u16u_C3P2R_generic, vexaiSplitZI_8u16u_C3P2R_generic,
    vexaiSplitZI_8u16u_C3P2R_generic, vexaiSplitZI_8u16u_C3P2R_movbe,
    vexaiSplitZI_8u16u_C3P2R_sse41,   vexaiSplitZI_8u16u_C3P2R_avx,
    vexaiSplitZI_8u16u_C3P2R_avx2,    vexaiSplitZI_8u16u_C3P2R_avx2};

// The mirror, colour and add-constant tables: levels 0 and 1 share the SSE3 variant.
#define VEXA_DLL_TABLE(fn, mid) \
  { fn##_sse3, fn##_sse3, fn##_ssse3, mid, fn##_sse41, fn##_avx, fn##_avx2 }
constexpr MirrorFn<uint8_t> kMirror8u[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiMirror_8u_C1R, vexaiMirror_8u_C1R_ssse3);
constexpr MirrorFn<uint16_t> kMirror16u[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiMirror_16u_C1R, vexaiMirror_16u_C1R_ssse3);
constexpr MirrorFn<int32_t> kMirror32s[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiMirror_32s_C1R, vexaiMirror_32s_C1R_ssse3);
constexpr AddCFn kAddC8u[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiAddC_8u_C1RSfs, vexaiAddC_8u_C1RSfs_movbe);
constexpr Yuy2C3Fn kYUY2ToRGB[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiYUY2ToRGB_8u_C2C3R, vexaiYUY2ToRGB_8u_C2C3R_ssse3);
constexpr Yuy2C3Fn kYUY2ToBGR[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiYUY2ToBGR_8u_C2C3R, vexaiYUY2ToBGR_8u_C2C3R_ssse3);
constexpr Yuy2C4Fn kYUY2ToBGRA[vexaLevelCount] =
    VEXA_DLL_TABLE(vexaiYUY2ToBGRA_8u_C2C4R, vexaiYUY2ToBGRA_8u_C2C4R_ssse3);
#undef VEXA_DLL_TABLE

constexpr SwapFn kSwap[vexaLevelCount] = {
    vexaiSwapChannels_8u_C4IR_generic, vexaiSwapChannels_8u_C4IR_generic,
    vexaiSwapChannels_8u_C4IR_ssse3,   vexaiSwapChannels_8u_C4IR_ssse3,
    vexaiSwapChannels_8u_C4IR_sse41,   vexaiSwapChannels_8u_C4IR_avx,
    vexaiSwapChannels_8u_C4IR_avx};

constexpr AbsDiffFn kAbsDiff8u[vexaWideTableCount] = {
    vexaiAbsDiff_8u_C1R_generic, vexaiAbsDiff_8u_C1R_sse3,  vexaiAbsDiff_8u_C1R_ssse3,
    vexaiAbsDiff_8u_C1R_ssse3,   vexaiAbsDiff_8u_C1R_sse41, vexaiAbsDiff_8u_C1R_avx,
    vexaiAbsDiff_8u_C1R_avx2,    vexaiAbsDiff_8u_C1R_avx512};

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

// The public primitives: the caller's arguments straight to the entry of the current level.
VEXA_DLL_SIG_SPLITZI(vexaiSplitZI_8u16u_C3P2R) {
  return kSplitZI[Level()](src, srcStep, dst16, dst16Step, dst8, dst8Step, size, nonTemporal);
}
VEXA_DLL_SIG_MIRROR(vexaiMirror_8u_C1R, uint8_t) {
  return kMirror8u[Level()](src, srcStep, dst, dstStep, size, axis);
}
VEXA_DLL_SIG_MIRROR(vexaiMirror_16u_C1R, uint16_t) {
  return kMirror16u[Level()](src, srcStep, dst, dstStep, size, axis);
}
VEXA_DLL_SIG_MIRROR(vexaiMirror_32s_C1R, int32_t) {
  return kMirror32s[Level()](src, srcStep, dst, dstStep, size, axis);
}
VEXA_DLL_SIG_SWAP(vexaiSwapChannels_8u_C4IR) { return kSwap[Level()](srcDst, step, size, order); }
VEXA_DLL_SIG_ADDC(vexaiAddC_8u_C1RSfs) {
  return kAddC8u[Level()](src, srcStep, value, dst, dstStep, size, scaleFactor);
}
VEXA_DLL_SIG_YUY2_C3(vexaiYUY2ToRGB_8u_C2C3R) {
  return kYUY2ToRGB[Level()](src, srcStep, dst, dstStep, size);
}
VEXA_DLL_SIG_YUY2_C3(vexaiYUY2ToBGR_8u_C2C3R) {
  return kYUY2ToBGR[Level()](src, srcStep, dst, dstStep, size);
}
VEXA_DLL_SIG_YUY2_C4(vexaiYUY2ToBGRA_8u_C2C4R) {
  return kYUY2ToBGRA[Level()](src, srcStep, dst, dstStep, size, alpha);
}
VEXA_DLL_SIG_ABSDIFF(vexaiAbsDiff_8u_C1R) {
  return kAbsDiff8u[Level()](src1, src1Step, src2, src2Step, dst, dstStep, size);
}

}  // namespace vexa::zantodll
