// Public primitives of the service copy: projection.
//
// Point projection between depth pixels, camera space and another camera's pixels; the pixel-ray
// buffer (a 64-byte header holding the size, intrinsics and distortion it was built for, then one
// normalised, distortion-corrected ray per depth pixel); and the conversion of a 16-bit depth
// image through that buffer into vertices or into another camera's coordinates.
//
// The ray table's arrangement belongs to the level: levels 0 to 4 keep (x, y) pairs back to back,
// levels 5 and 6 groups of eight x values followed by their eight y values, rows padded to whole
// groups with zero entries. The level never changes once vexaInit has run, so a buffer is always
// read at the level that filled it. A ray buffer of more bytes than a signed 32-bit count holds is
// refused with vexaStsBadSize.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

// Maps `count` packed (X, Y, Z) triples: from pixels with depth through srcIntrinsics (and
// srcDistortion) when given, else from camera space; then rotation (row-major 3x3) and
// translation when given; to pixel pairs through dstDistortion and dstIntrinsics when given, else
// to triples. vexaStsZeroDepthPoints when a transformed depth was too close to zero to divide by.
VexaStatus vexasProjectPoints_32f(const float* src, float* dst, int32_t count,
                                  const VexaCameraIntrinsics* srcIntrinsics,
                                  const VexaLensDistortion* srcDistortion, const float* rotation,
                                  const float* translation, const VexaLensDistortion* dstDistortion,
                                  const VexaCameraIntrinsics* dstIntrinsics);

// The bytes of a pixel-ray buffer for a depth image of `size`, at the current level.
VexaStatus vexaiPixelRaysGetSize_32f_C2(VexaSize size, int32_t* bytes);

// Builds the ray table unless the header already holds this size, these intrinsics and (when
// given) this distortion.
VexaStatus vexaiPixelRaysInit_32f_C2(VexaSize size, const VexaCameraIntrinsics* intrinsics,
                                     const VexaLensDistortion* distortion, uint8_t* rays);

// Depth samples (0: none) to vertex triples, or with intrinsics to pixel pairs of that camera
// ((-1, -1) where there is no depth); `size` must be the one the ray buffer was built for.
VexaStatus vexaiDepthToPoints_16u32f_C1R(const uint16_t* depth, VexaSize size, int32_t depthStep,
                                         float* dst, int32_t dstStep, const float* rotation,
                                         const float* translation,
                                         const VexaLensDistortion* distortion,
                                         const VexaCameraIntrinsics* intrinsics,
                                         const uint8_t* rays);

}  // namespace vexa::service
