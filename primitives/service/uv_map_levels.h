// Variants of the UV-map primitives. The validation has a generic variant (level 0), an SSE2 one
// for levels 1 to 5 and an AVX2 one; the nearest remap a generic one for levels 0 to 4, an AVX
// one and an AVX2 one: their levels with code of their own are the ones whose results differ (see
// the per-level source). The inverse map has one variant a level, SSSE3 serving levels 2 and 3,
// since each calls the float fill of its own level.
#pragma once

#include <cstdint>

#include "primitives/service/vexa.h"

namespace vexa::service {

#define VEXA_SVC_SIG_VALIDATE_UV(name)                                             \
  VexaStatus name(float* uv, int32_t uvStep, VexaSize size, const uint16_t* depth, \
                  int32_t depthStep, uint16_t invalidDepth)
#define VEXA_SVC_SIG_INVERT_UV(name)                                                    \
  VexaStatus name(const float* src, int32_t srcStep, VexaSize srcSize, VexaRect region, \
                  float* dst, int32_t dstStep, VexaSize dstSize, int32_t normalize)
#define VEXA_SVC_SIG_REMAP_NEAREST(name)                                                    \
  VexaStatus name(const uint16_t* src, VexaSize srcSize, int32_t srcStep, const float* map, \
                  int32_t mapStep, uint16_t* dst, VexaSize dstSize, int32_t dstStep,        \
                  int32_t interpolation, uint16_t fill)

VEXA_SVC_SIG_VALIDATE_UV(vexaiValidateUVMap_32f_C2IR_generic);
VEXA_SVC_SIG_VALIDATE_UV(vexaiValidateUVMap_32f_C2IR_sse2);
VEXA_SVC_SIG_VALIDATE_UV(vexaiValidateUVMap_32f_C2IR_avx2);

VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_generic);
VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_sse2);
VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_ssse3);
VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_sse41);
VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_avx);
VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R_avx2);

VEXA_SVC_SIG_REMAP_NEAREST(vexaiRemapNearest_16u_C1R_generic);
VEXA_SVC_SIG_REMAP_NEAREST(vexaiRemapNearest_16u_C1R_avx);
VEXA_SVC_SIG_REMAP_NEAREST(vexaiRemapNearest_16u_C1R_avx2);

}  // namespace vexa::service
