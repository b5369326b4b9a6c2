// Public primitives of the service copy: Householder QR decomposition and the least-squares
// solution it gives.
//
// Matrices and vectors are doubles addressed by byte strides (positive multiples of 8): element
// (r, c) of a matrix lies at r * stride1 + c * stride2 bytes from its base, element e of vector k
// at k * stride0 + e * stride2. Neither primitive allocates: the caller passes a scratch buffer of
// at least `height` doubles, whose content on return is unspecified. Overlapping rows, vectors or
// source and destination are not detected.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

// Factors the height x width source (height >= width) into the destination: R in the upper
// triangle, below the diagonal the Householder vectors without their leading 1. A square matrix's
// last column gets no reflection. Checks in order: a null pointer -8, a size not positive -6, a
// source stride then a destination stride not a positive multiple of 8 -182, width above height
// -204. -10 when a column's squared length from the diagonal down falls below 2^-52; the
// destination then holds the columns reflected so far.
VexaStatus vexamQRDecomp_m_64f(const double* pSrc, int32_t srcStride1, int32_t srcStride2,
                               double* pBuffer, double* pDst, int32_t dstStride1,
                               int32_t dstStride2, int32_t width, int32_t height);

// Solves `count` right-hand vectors of `height` elements (pSrc2) against a matrix factored by
// vexamQRDecomp_m_64f, writing `count` solutions of `width` elements (pDst): the least-squares
// solution, exact for a square regular matrix. Only the first width elements of each destination
// vector are written; the right-hand vectors are left as they are. Checks in order: a null pointer
// -8, count not positive -203, a size not positive -6, the strides of the matrix, the right-hand
// vectors and the destination (each a positive multiple of 8) -182, width above height -204. A
// zero on R's diagonal is not tested: it yields infinities or NaNs with status 0.
VexaStatus vexamQRBackSubst_mva_64f(const double* pSrc, int32_t srcStride1, int32_t srcStride2,
                                    double* pBuffer, const double* pSrc2, int32_t src2Stride0,
                                    int32_t src2Stride2, double* pDst, int32_t dstStride0,
                                    int32_t dstStride2, int32_t width, int32_t height,
                                    int32_t count);

}  // namespace vexa::service
