// The colour conversions' entries: one table of eight variants per primitive, indexed by the
// process-wide level on every call.
#include "primitives/provider/color/color_levels.h"

namespace vexa::provider {
namespace {

// Relaxed order is enough because the index guards no other data: the tables it selects from are
// compile-time constants. The value goes into the tables without a range check, so it has to stay
// between 0 and vexaLevelCount - 1.
int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

// Position in the list is the level number, so the order must not change: index 0 gives the
// generic variant, index 6 the AVX2 one. Index 3 repeats the SSSE3 name because no movbe variant
// of these primitives is declared.
#define VEXA_PROV_TABLE_SHARED(name)                                                   \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_ssse3, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }
// Differs from the shared form at index 3 alone, and fits just the names declared through
// VEXA_PROV_COLOR_OWN.
#define VEXA_PROV_TABLE_OWN(name)                                                      \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_movbe, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }

using C4Fn = VEXA_PROV_SIG_C4((*));
using PlainFn = VEXA_PROV_SIG_PLAIN((*));
using Nv12Fn = VEXA_PROV_SIG_NV12((*));
using GrayFn = VEXA_PROV_SIG_GRAY((*));

// If vexaLevelCount grew without a new entry in the macros, the tail of each table would be filled
// with null pointers and still compile.
constexpr C4Fn kYuy2ToBgra[vexaLevelCount] = VEXA_PROV_TABLE_SHARED(vexaiYUY2ToBGRA_8u_C2C4R);
constexpr PlainFn kYuy2ToBgr[vexaLevelCount] = VEXA_PROV_TABLE_SHARED(vexaiYUY2ToBGR_8u_C2C3R);
constexpr PlainFn kBgrToYuy2[vexaLevelCount] = VEXA_PROV_TABLE_SHARED(vexaiBGRToYUY2_8u_C3C2R);
constexpr PlainFn kBgraToYuy2[vexaLevelCount] = VEXA_PROV_TABLE_SHARED(vexaiBGRAToYUY2_8u_C4C2R);
constexpr Nv12Fn kYuy2ToNv12[vexaLevelCount] = VEXA_PROV_TABLE_SHARED(vexaiYUY2ToNV12_8u_C2P2R);
constexpr PlainFn kYuy2ToGray[vexaLevelCount] = VEXA_PROV_TABLE_OWN(vexaiYUY2ToGray_8u_C2C1R);
constexpr GrayFn kColorToGrayC3[vexaLevelCount] = VEXA_PROV_TABLE_OWN(vexaiColorToGray_8u_C3C1R);
// Level 3 takes the SSSE3 variant here, and that variant calls the movbe plane routine, so levels
// 2 and 3 end in the same arithmetic.
constexpr GrayFn kColorToGrayAC4[vexaLevelCount] =
    VEXA_PROV_TABLE_SHARED(vexaiColorToGray_8u_AC4C1R);

}  // namespace

// Arguments pass through untouched; each variant does its own checks, which is why the refusal of
// width 1 can depend on the level.
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint8_t alpha) {
  return kYuy2ToBgra[Level()](src, srcStep, dst, dstStep, size, alpha);
}

VexaStatus vexaiYUY2ToBGR_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kYuy2ToBgr[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiBGRToYUY2_8u_C3C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kBgrToYuy2[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiBGRAToYUY2_8u_C4C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size) {
  return kBgraToYuy2[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiYUY2ToNV12_8u_C2P2R(const uint8_t* src, int32_t srcStep, uint8_t* dstY,
                                    int32_t dstYStep, uint8_t* dstUV, int32_t dstUVStep,
                                    VexaiSize size) {
  return kYuy2ToNv12[Level()](src, srcStep, dstY, dstYStep, dstUV, dstUVStep, size);
}

VexaStatus vexaiYUY2ToGray_8u_C2C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size) {
  return kYuy2ToGray[Level()](src, srcStep, dst, dstStep, size);
}

// Null weights are passed on as they are, and the chosen variant puts in the defaults.
VexaStatus vexaiColorToGray_8u_C3C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, const float* weights) {
  return kColorToGrayC3[Level()](src, srcStep, dst, dstStep, size, weights);
}

VexaStatus vexaiColorToGray_8u_AC4C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const float* weights) {
  return kColorToGrayAC4[Level()](src, srcStep, dst, dstStep, size, weights);
}

}  // namespace vexa::provider
