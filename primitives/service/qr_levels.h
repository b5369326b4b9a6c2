// Declarations of the QR variants of the service copy, one per level group: _generic (level 0),
// _sse2 (1), _ssse3 (2 and 3: no level has MOVBE code of its own), _sse41 (4), _avx (5) and
// _avx2 (6). Plain declarations only: every definition lives in its level's own object.
#pragma once

#include "primitives/service/levels.h"
#include "primitives/service/vexa.h"

namespace vexa::service {

#define VEXA_SVC_SIG_QR_DECOMP(name)                                                           \
  VexaStatus name(const double* pSrc, int32_t srcStride1, int32_t srcStride2, double* pBuffer, \
                  double* pDst, int32_t dstStride1, int32_t dstStride2, int32_t width,         \
                  int32_t height)
#define VEXA_SVC_SIG_QR_BACKSUBST(name)                                                        \
  VexaStatus name(const double* pSrc, int32_t srcStride1, int32_t srcStride2, double* pBuffer, \
                  const double* pSrc2, int32_t src2Stride0, int32_t src2Stride2, double* pDst, \
                  int32_t dstStride0, int32_t dstStride2, int32_t width, int32_t height,       \
                  int32_t count)

#define VEXA_SVC_QR(sfx)                             \
  VEXA_SVC_SIG_QR_DECOMP(vexamQRDecomp_m_64f_##sfx); \
  VEXA_SVC_SIG_QR_BACKSUBST(vexamQRBackSubst_mva_64f_##sfx);
VEXA_SVC_QR(generic)
VEXA_SVC_QR(sse2)
VEXA_SVC_QR(ssse3)
VEXA_SVC_QR(sse41)
VEXA_SVC_QR(avx)
VEXA_SVC_QR(avx2)
#undef VEXA_SVC_QR

}  // namespace vexa::service
