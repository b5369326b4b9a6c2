// Dispatch tables and entries of the QR primitives: slot i is the variant that runs at level i;
// levels 2 and 3 share the SSSE3 variant.
#include "primitives/service/qr.h"
#include "primitives/service/qr_levels.h"

namespace vexa::service {

namespace {

using DecompFn = VexaStatus (*)(const double*, int32_t, int32_t, double*, double*, int32_t, int32_t,
                                int32_t, int32_t);
using BackSubstFn = VexaStatus (*)(const double*, int32_t, int32_t, double*, const double*, int32_t,
                                   int32_t, double*, int32_t, int32_t, int32_t, int32_t, int32_t);

#define VEXA_SVC_QR_TABLE(fn) \
  { fn##_generic, fn##_sse2, fn##_ssse3, fn##_ssse3, fn##_sse41, fn##_avx, fn##_avx2 }
constexpr DecompFn kDecomp[vexaLevelCount] = VEXA_SVC_QR_TABLE(vexamQRDecomp_m_64f);
constexpr BackSubstFn kBackSubst[vexaLevelCount] = VEXA_SVC_QR_TABLE(vexamQRBackSubst_mva_64f);
#undef VEXA_SVC_QR_TABLE

int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

}  // namespace

VEXA_SVC_SIG_QR_DECOMP(vexamQRDecomp_m_64f) {
  return kDecomp[Level()](pSrc, srcStride1, srcStride2, pBuffer, pDst, dstStride1, dstStride2,
                          width, height);
}

VEXA_SVC_SIG_QR_BACKSUBST(vexamQRBackSubst_mva_64f) {
  return kBackSubst[Level()](pSrc, srcStride1, srcStride2, pBuffer, pSrc2, src2Stride0, src2Stride2,
                             pDst, dstStride0, dstStride2, width, height, count);
}

}  // namespace vexa::service
