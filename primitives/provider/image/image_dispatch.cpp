// The image functions' entries: one table of eight variants per function, indexed by the
// process-wide level on every call; slot 3 runs the SSSE3 variant.
#include "primitives/provider/image/image_levels.h"
#include "primitives/provider/vexa.h"

namespace vexa::provider {
namespace {

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

#define VEXA_PROV_TABLE(name)                                                          \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_ssse3, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }

constexpr decltype(&vexaiCopy_8u_C1R_generic) kCopy[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiCopy_8u_C1R);
constexpr decltype(&vexaiCopyCacheHint_8u_C1R_generic) kCopyHint[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiCopyCacheHint_8u_C1R);
constexpr decltype(&vexaiSet_8u_C1R_generic) kSet[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiSet_8u_C1R);
constexpr decltype(&vexaiAddC_16u_C1RSfs_generic) kAddC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiAddC_16u_C1RSfs);
constexpr decltype(&vexaiLShiftC_16u_C1R_generic) kLShiftC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiLShiftC_16u_C1R);
constexpr decltype(&vexaiMulC_32f_C1R_generic) kMulC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMulC_32f_C1R);
constexpr decltype(&vexaiConvert_8u16u_C1R_generic) kWiden[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_8u16u_C1R);
constexpr decltype(&vexaiConvert_16u8u_C1R_generic) kNarrow[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_16u8u_C1R);
constexpr decltype(&vexaiConvert_16u32f_C1R_generic) kToFloat[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_16u32f_C1R);
constexpr decltype(&vexaiY16ToBGRA_16u8u_C1C4R_generic) kY16ToBgra[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiY16ToBGRA_16u8u_C1C4R);
constexpr decltype(&vexaiTranspose_8u_C1R_generic) kTranspose8u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C1R);
constexpr decltype(&vexaiTranspose_16u_C1R_generic) kTranspose16u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_16u_C1R);
constexpr decltype(&vexaiTranspose_8u_C3R_generic) kTranspose8uC3[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C3R);
constexpr decltype(&vexaiTranspose_8u_C4R_generic) kTranspose8uC4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C4R);
constexpr decltype(&vexaiTranspose_16u_C4R_generic) kTranspose16uC4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_16u_C4R);
constexpr decltype(&vexaiDup_8u_C1C3R_generic) kDup3[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiDup_8u_C1C3R);
constexpr decltype(&vexaiDup_8u_C1C4R_generic) kDup4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiDup_8u_C1C4R);
#undef VEXA_PROV_TABLE

}  // namespace

VexaStatus vexaiCopy_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            VexaiSize size) {
  return kCopy[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiCopyCacheHint_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, uint32_t hint) {
  return kCopyHint[Level()](src, srcStep, dst, dstStep, size, hint);
}

VexaStatus vexaiSet_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  return kSet[Level()](value, dst, dstStep, size);
}

VexaStatus vexaiAddC_16u_C1RSfs(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                                int32_t dstStep, VexaiSize size, int32_t scaleFactor) {
  return kAddC[Level()](src, srcStep, value, dst, dstStep, size, scaleFactor);
}

VexaStatus vexaiLShiftC_16u_C1R(const uint16_t* src, int32_t srcStep, uint32_t shift, uint16_t* dst,
                                int32_t dstStep, VexaiSize size) {
  return kLShiftC[Level()](src, srcStep, shift, dst, dstStep, size);
}

VexaStatus vexaiMulC_32f_C1R(const float* src, int32_t srcStep, float value, float* dst,
                             int32_t dstStep, VexaiSize size) {
  return kMulC[Level()](src, srcStep, value, dst, dstStep, size);
}

VexaStatus vexaiConvert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kWiden[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiConvert_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kNarrow[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiConvert_16u32f_C1R(const uint16_t* src, int32_t srcStep, float* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kToFloat[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiY16ToBGRA_16u8u_C1C4R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, uint16_t invalidValue,
                                      uint8_t alpha) {
  return kY16ToBgra[Level()](src, srcStep, dst, dstStep, size, invalidValue, alpha);
}

VexaStatus vexaiTranspose_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8u[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kTranspose16u[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8uC3[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_8u_C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8uC4[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_16u_C4R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kTranspose16uC4[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiDup_8u_C1C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size) {
  return kDup3[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiDup_8u_C1C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size) {
  return kDup4[Level()](src, srcStep, dst, dstStep, size);
}

}  // namespace vexa::provider
