// Declarations of the projection variants of the service copy, one per level; levels 2 and 3
// share the SSSE3 variant (the table reuses it), so no MOVBE variant exists.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

// Signature macros fix each primitive's parameter list once, and a per-level macro stamps out
// declarations from them, so the variants of one primitive share a type and can sit in one table
// of function pointers. The signature macros stay defined after this header, so a source that
// includes it can open a definition with them; the parameter names in that body are then the ones
// written here.
#define VEXA_SVC_SIG_PROJECT(name)                                                              \
  VexaStatus name(                                                                              \
      const float* src, float* dst, int32_t count, const VexaCameraIntrinsics* srcIntrinsics,   \
      const VexaLensDistortion* srcDistortion, const float* rotation, const float* translation, \
      const VexaLensDistortion* dstDistortion, const VexaCameraIntrinsics* dstIntrinsics)
#define VEXA_SVC_SIG_RAYS_SIZE(name) VexaStatus name(VexaSize size, int32_t* bytes)
#define VEXA_SVC_SIG_RAYS_INIT(name)                                     \
  VexaStatus name(VexaSize size, const VexaCameraIntrinsics* intrinsics, \
                  const VexaLensDistortion* distortion, uint8_t* rays)
// The ray table is const here but writable in the init signature, so one filled table can serve
// many depth images.
#define VEXA_SVC_SIG_DEPTH_POINTS(name)                                                         \
  VexaStatus name(const uint16_t* depth, VexaSize size, int32_t depthStep, float* dst,          \
                  int32_t dstStep, const float* rotation, const float* translation,             \
                  const VexaLensDistortion* distortion, const VexaCameraIntrinsics* intrinsics, \
                  const uint8_t* rays)

// The suffix is pasted onto each name: avx gives vexasProjectPoints_32f_avx and three more. The
// last declaration brings its own semicolon, so the uses below have none.
#define VEXA_SVC_PROJECTION(sfx)                              \
  VEXA_SVC_SIG_PROJECT(vexasProjectPoints_32f_##sfx);         \
  VEXA_SVC_SIG_RAYS_SIZE(vexaiPixelRaysGetSize_32f_C2_##sfx); \
  VEXA_SVC_SIG_RAYS_INIT(vexaiPixelRaysInit_32f_C2_##sfx);    \
  VEXA_SVC_SIG_DEPTH_POINTS(vexaiDepthToPoints_16u32f_C1R_##sfx);
VEXA_SVC_PROJECTION(generic)
VEXA_SVC_PROJECTION(sse2)
VEXA_SVC_PROJECTION(ssse3)
VEXA_SVC_PROJECTION(sse41)
VEXA_SVC_PROJECTION(avx)
VEXA_SVC_PROJECTION(avx2)
#undef VEXA_SVC_PROJECTION

}  // namespace vexa::service
