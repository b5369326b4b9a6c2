// Public primitives of the provider copy: colour conversions between YUY2, NV12, BGR, BGRA and
// grey, as the SDK core's image formats call them.
//
// The vector levels compute with their own fixed-point forms; a level's bytes may differ from the
// generic ones by 1 in a channel, never more (the grey conversions with weights whose fixed-point
// sum passes 32832 excepted). Steps are signed byte distances between row starts and are never
// refused; null pointers are tested before sizes, and a refused call writes nothing.
#pragma once

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// YUY2 (Y0 U Y1 V per pair) to B,G,R,alpha and to B,G,R, video-range BT.601. Width 1 is refused
// (-6) below the AVX2 level; odd widths convert whole.
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint8_t alpha);
VexaStatus vexaiYUY2ToBGR_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);

// B,G,R and B,G,R,A to YUY2, limited-range BT.601; width at least 2. An odd last pixel writes its
// Y and a U of its own.
VexaStatus vexaiBGRToYUY2_8u_C3C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);
VexaStatus vexaiBGRAToYUY2_8u_C4C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size);

// YUY2 to NV12 (a Y plane and one U,V row per pair of source rows, from the upper row). An odd
// last column or row is left out and its destination bytes untouched; width and height >= 2.
VexaStatus vexaiYUY2ToNV12_8u_C2P2R(const uint8_t* src, int32_t srcStep, uint8_t* dstY,
                                    int32_t dstYStep, uint8_t* dstUV, int32_t dstUVStep,
                                    VexaiSize size);

// The Y samples of YUY2 as one-channel grey.
VexaStatus vexaiYUY2ToGray_8u_C2C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size);

// Weighted grey of channels 0, 1 and 2 of three- and four-byte pixels. Null weights mean 0.299,
// 0.587, 0.114 (channel 0 first); the fourth byte of AC4 pixels is never read into the result.
VexaStatus vexaiColorToGray_8u_C3C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, const float* weights);
VexaStatus vexaiColorToGray_8u_AC4C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const float* weights);

}  // namespace vexa::provider
