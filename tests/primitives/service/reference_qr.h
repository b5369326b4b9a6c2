// Plain scalar reference of the service copy's QR primitives: the checks in their order, then the
// Householder steps one element at a time in double precision, with the primitives' parameters.
#pragma once

#include <cstdint>

#include "primitives/service/vexa.h"

namespace svc_qr_ref {

using vexa::service::VexaStatus;

VexaStatus QRDecomp(const double* src, int32_t srcStride1, int32_t srcStride2, double* buffer,
                    double* dst, int32_t dstStride1, int32_t dstStride2, int32_t width,
                    int32_t height);

// Always the general path (the unrolled square sizes run the same arithmetic).
VexaStatus QRBackSubst(const double* src, int32_t srcStride1, int32_t srcStride2, double* buffer,
                       const double* src2, int32_t src2Stride0, int32_t src2Stride2, double* dst,
                       int32_t dstStride0, int32_t dstStride2, int32_t width, int32_t height,
                       int32_t count);

}  // namespace svc_qr_ref
