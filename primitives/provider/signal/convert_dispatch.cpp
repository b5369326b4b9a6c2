// Dispatch tables and entries of the sample conversions; level 3 runs level 2's variants.
#include "primitives/provider/signal/convert.h"
#include "primitives/provider/signal/convert_levels.h"

namespace vexa::provider {
namespace {

using Convert32f16sFn = VEXA_CONV_SIG_32F16S((*));
using Convert16s32fFn = VEXA_CONV_SIG_16S32F((*));

// The position in the list is the level number, so index 6 picks the avx2 variant. If
// vexaLevelCount grew without a new entry here, the last slot would silently be a null function
// pointer.
constexpr Convert32f16sFn k32f16s[vexaLevelCount] = {
    vexasConvert_32f16s_Sfs_generic, vexasConvert_32f16s_Sfs_sse3,  vexasConvert_32f16s_Sfs_ssse3,
    vexasConvert_32f16s_Sfs_ssse3,   vexasConvert_32f16s_Sfs_sse41, vexasConvert_32f16s_Sfs_avx,
    vexasConvert_32f16s_Sfs_avx2,    vexasConvert_32f16s_Sfs_avx512};
// Must keep the same level order as k32f16s, because one index selects from both tables.
constexpr Convert16s32fFn k16s32f[vexaLevelCount] = {
    vexasConvert_16s32f_Sfs_generic, vexasConvert_16s32f_Sfs_sse3,  vexasConvert_16s32f_Sfs_ssse3,
    vexasConvert_16s32f_Sfs_ssse3,   vexasConvert_16s32f_Sfs_sse41, vexasConvert_16s32f_Sfs_avx,
    vexasConvert_16s32f_Sfs_avx2,    vexasConvert_16s32f_Sfs_avx512};

}  // namespace

VexaStatus vexasConvert_32f16s_Sfs(const float* src, int16_t* dst, int32_t len, int32_t rndMode,
                                   int32_t scaleFactor) {
  // Relaxed order is enough, as the index only selects from a constant table. Nothing is checked
  // here: the index must be below vexaLevelCount, and bad pointers or lengths reach the variant,
  // whose status is returned unchanged.
  return k32f16s[vexa_own_cpuIndex.load(std::memory_order_relaxed)](src, dst, len, rndMode,
                                                                    scaleFactor);
}

VexaStatus vexasConvert_16s32f_Sfs(const int16_t* src, float* dst, int32_t len,
                                   int32_t scaleFactor) {
  return k16s32f[vexa_own_cpuIndex.load(std::memory_order_relaxed)](src, dst, len, scaleFactor);
}

}  // namespace vexa::provider
