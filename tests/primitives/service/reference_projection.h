// A plain double-precision reading of the projection primitives, one point or pixel at a time,
// with the level differences callers can see: which columns (or points) the vector levels convert
// eight at a time, and what those lanes give for a depth that cannot be divided by.
#pragma once

#include <cstdint>
#include <vector>

#include "primitives/service/vexa.h"

namespace svc_projection_ref {

using vexa::service::VexaCameraIntrinsics;
using vexa::service::VexaLensDistortion;
using vexa::service::VexaSize;
using vexa::service::VexaStatus;

// The lens polynomial; the source gate takes the tangential terms when p1 or p2 is nonzero (NaN
// counts), the destination gate only when p1 is.
void Distort(const VexaLensDistortion& d, bool sourceGate, double& x, double& y);

// The expected result of vexasProjectPoints_32f at `level`: two or three values per point in
// `out`, and the status.
VexaStatus ProjectPoints(const float* src, int32_t count, const VexaCameraIntrinsics* srcIntrinsics,
                         const VexaLensDistortion* srcDistortion, const float* rotation,
                         const float* translation, const VexaLensDistortion* dstDistortion,
                         const VexaCameraIntrinsics* dstIntrinsics, int level,
                         std::vector<double>* out);

// The ray buffer's bytes at `level`, in 64 bits (the caller decides what fits).
int64_t RaysBytes(VexaSize size, int level);

// The ray of pixel (k, j).
void Ray(const VexaCameraIntrinsics& in, const VexaLensDistortion* d, int32_t k, int32_t j,
         double* rx, double* ry);

// The ray table (after the 64-byte header) as floats in the level's arrangement, padding zero.
std::vector<double> RayTable(VexaSize size, const VexaCameraIntrinsics& in,
                             const VexaLensDistortion* d, int level);

// The expected result of vexaiDepthToPoints_16u32f_C1R at `level` through rays built from
// (rayIntrinsics, rayDistortion): per row, two or three values per pixel in `out` (packed, rows
// back to back), and the status.
VexaStatus DepthToPoints(const uint16_t* depth, VexaSize size, int32_t depthStep,
                         const float* rotation, const float* translation,
                         const VexaLensDistortion* distortion,
                         const VexaCameraIntrinsics* intrinsics,
                         const VexaCameraIntrinsics& rayIntrinsics,
                         const VexaLensDistortion* rayDistortion, int level,
                         std::vector<double>* out);

}  // namespace svc_projection_ref
