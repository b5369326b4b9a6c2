// Dispatch tables and entries of the UV-map primitives: entry i is the variant that runs at level
// i. Levels 1 to 5 share the SSE2 validation and levels 0 to 4 the generic remap: their code gives
// the same results there. The inverse map has one variant a level (2 and 3 share SSSE3), each
// filling through the float fill of its own level.
#include "primitives/service/uv_map.h"
#include "primitives/service/uv_map_levels.h"

namespace vexa::service {

namespace {

using ValidateFn = VEXA_SVC_SIG_VALIDATE_UV((*));
using InvertFn = VEXA_SVC_SIG_INVERT_UV((*));
using RemapFn = VEXA_SVC_SIG_REMAP_NEAREST((*));

constexpr ValidateFn kValidate[vexaLevelCount] = {
    vexaiValidateUVMap_32f_C2IR_generic, vexaiValidateUVMap_32f_C2IR_sse2,
    vexaiValidateUVMap_32f_C2IR_sse2,    vexaiValidateUVMap_32f_C2IR_sse2,
    vexaiValidateUVMap_32f_C2IR_sse2,    vexaiValidateUVMap_32f_C2IR_sse2,
    vexaiValidateUVMap_32f_C2IR_avx2};

constexpr InvertFn kInvert[vexaLevelCount] = {
    vexaiInvertUVMap_32f_C2R_generic, vexaiInvertUVMap_32f_C2R_sse2,
    vexaiInvertUVMap_32f_C2R_ssse3,   vexaiInvertUVMap_32f_C2R_ssse3,
    vexaiInvertUVMap_32f_C2R_sse41,   vexaiInvertUVMap_32f_C2R_avx,
    vexaiInvertUVMap_32f_C2R_avx2};

constexpr RemapFn kRemap[vexaLevelCount] = {
    vexaiRemapNearest_16u_C1R_generic, vexaiRemapNearest_16u_C1R_generic,
    vexaiRemapNearest_16u_C1R_generic, vexaiRemapNearest_16u_C1R_generic,
    vexaiRemapNearest_16u_C1R_generic, vexaiRemapNearest_16u_C1R_avx,
    vexaiRemapNearest_16u_C1R_avx2};

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

VEXA_SVC_SIG_VALIDATE_UV(vexaiValidateUVMap_32f_C2IR) {
  return kValidate[Level()](uv, uvStep, size, depth, depthStep, invalidDepth);
}

VEXA_SVC_SIG_INVERT_UV(vexaiInvertUVMap_32f_C2R) {
  return kInvert[Level()](src, srcStep, srcSize, region, dst, dstStep, dstSize, normalize);
}

VEXA_SVC_SIG_REMAP_NEAREST(vexaiRemapNearest_16u_C1R) {
  return kRemap[Level()](src, srcSize, srcStep, map, mapStep, dst, dstSize, dstStep, interpolation,
                         fill);
}

}  // namespace vexa::service
