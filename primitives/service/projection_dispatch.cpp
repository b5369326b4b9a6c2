// Dispatch tables and entries of the projection primitives. Levels 2 and 3 share the SSSE3
// variant; every other level has its own.
#include <atomic>

#include "primitives/service/projection.h"
#include "primitives/service/projection_levels.h"

namespace vexa::service {
namespace {

// Sends each projection call to the variant built for the current level: an entry reads the level,
// indexes a constant table with it and passes its arguments on unchanged, so argument checks and
// statuses come from the variant. A slot's position is its level number, so the order here must
// not change. The three ray-buffer entries must all run at one level, because the table's layout
// depends on it.
#define VEXA_SVC_TABLE(fn) \
  { fn##_generic, fn##_sse2, fn##_ssse3, fn##_ssse3, fn##_sse41, fn##_avx, fn##_avx2 }

constexpr VEXA_SVC_SIG_PROJECT((*kProject[vexaLevelCount])) =
    VEXA_SVC_TABLE(vexasProjectPoints_32f);
constexpr VEXA_SVC_SIG_RAYS_SIZE((*kRaysSize[vexaLevelCount])) =
    VEXA_SVC_TABLE(vexaiPixelRaysGetSize_32f_C2);
constexpr VEXA_SVC_SIG_RAYS_INIT((*kRaysInit[vexaLevelCount])) =
    VEXA_SVC_TABLE(vexaiPixelRaysInit_32f_C2);
constexpr VEXA_SVC_SIG_DEPTH_POINTS((*kDepthPoints[vexaLevelCount])) =
    VEXA_SVC_TABLE(vexaiDepthToPoints_16u32f_C1R);

#undef VEXA_SVC_TABLE

// Relaxed order is enough: the value only indexes constant tables and publishes no other data.
int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

VexaStatus vexasProjectPoints_32f(const float* src, float* dst, int32_t count,
                                  const VexaCameraIntrinsics* srcIntrinsics,
                                  const VexaLensDistortion* srcDistortion, const float* rotation,
                                  const float* translation, const VexaLensDistortion* dstDistortion,
                                  const VexaCameraIntrinsics* dstIntrinsics) {
  return kProject[Level()](src, dst, count, srcIntrinsics, srcDistortion, rotation, translation,
                           dstDistortion, dstIntrinsics);
}

// The answer depends on the level: a row 10 pixels wide takes 80 bytes as pairs, but 128 as two
// groups of eight.
VexaStatus vexaiPixelRaysGetSize_32f_C2(VexaSize size, int32_t* bytes) {
  return kRaysSize[Level()](size, bytes);
}

// The header does not record the level, so a matching buffer filled under the other layout would
// be kept as it is.
VexaStatus vexaiPixelRaysInit_32f_C2(VexaSize size, const VexaCameraIntrinsics* intrinsics,
                                     const VexaLensDistortion* distortion, uint8_t* rays) {
  return kRaysInit[Level()](size, intrinsics, distortion, rays);
}

VexaStatus vexaiDepthToPoints_16u32f_C1R(const uint16_t* depth, VexaSize size, int32_t depthStep,
                                         float* dst, int32_t dstStep, const float* rotation,
                                         const float* translation,
                                         const VexaLensDistortion* distortion,
                                         const VexaCameraIntrinsics* intrinsics,
                                         const uint8_t* rays) {
  return kDepthPoints[Level()](depth, size, depthStep, dst, dstStep, rotation, translation,
                               distortion, intrinsics, rays);
}

}  // namespace vexa::service
