// Public primitives of the service copy: UV-map validation, the inverse UV map and the nearest
// remap. A UV map holds one (u, v) float pair per depth pixel, a colour-image texture coordinate
// in [0, 1); (-1, -1) marks a pixel without one. The inverse map holds one pair per colour pixel
// (depth-pixel coordinates), marked the same way.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {

// Marks with (-1, -1), in place, every entry outside [0, 1) x [0, 1) and, with a depth image of the
// same size, every entry whose sample is 0 or `invalidDepth`. Depth may be null (its step is then
// ignored). -8 for a null map, -6 for a size that is not positive.
VexaStatus vexaiValidateUVMap_32f_C2IR(float* uv, int32_t uvStep, VexaSize size,
                                       const uint16_t* depth, int32_t depthStep,
                                       uint16_t invalidDepth);

// Fills dst with (-1, -1), then gives every destination pixel covered by a quad of four
// neighbouring region entries the centre of the quad's upper-left source pixel (divided by the
// source size when `normalize` is nonzero); of overlapping quads the first in source order wins.
// `src` points at the region's first entry; the region is clipped to the source (warning 48). A
// quad with a corner beyond the 32-bit range once scaled to the destination (huge, infinite, a v
// that is not a number) lies far outside it and writes nothing.
// -8 for a null pointer, -6 for a size that is not positive or a region starting outside the
// source; nothing is written then.
VexaStatus vexaiInvertUVMap_32f_C2R(const float* src, int32_t srcStep, VexaSize srcSize,
                                    VexaRect region, float* dst, int32_t dstStep, VexaSize dstSize,
                                    int32_t normalize);

// dst(x, y) = src at the map's (x, y) entry rounded to the nearest pixel (halves up), or `fill`
// where that lies outside the source. `map` has dstSize entries. -8 for a null pointer, -6 for a
// size that is not positive, -22 for an interpolation other than 1 (nearest).
VexaStatus vexaiRemapNearest_16u_C1R(const uint16_t* src, VexaSize srcSize, int32_t srcStep,
                                     const float* map, int32_t mapStep, uint16_t* dst,
                                     VexaSize dstSize, int32_t dstStep, int32_t interpolation,
                                     uint16_t fill);

}  // namespace vexa::service
