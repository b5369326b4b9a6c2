// Scalar models of the colour conversions, one per level's form: each pixel computed alone with
// the arithmetic its level uses for it, and the checks in their order. A model writes only when its
// checks pass and returns the status the primitive returns.
#pragma once

#include <cstdint>

#include "primitives/provider/vexa.h"

namespace provider_ref {

using vexa::provider::VexaiSize;
using vexa::provider::VexaStatus;

// One converted pixel of YUY2 to B,G,R.
struct Bgr {
  int b, g, r;
};

// The fixed-point forms of YUY2 to B,G,R (before clamping): 'A' generic, 'B' and 'C' the row
// ends of levels 1 to 5 and of levels 6 and 7, 'D' the B,G,R,A blocks of levels 1 to 5, 'E' the
// blocks of levels 6 and 7, 'F' the B,G,R pairs of levels 1 to 5.
Bgr Yuy2Form(char form, int y, int u, int v);

VexaStatus Yuy2ToBgr(int level, int channels, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                     int32_t dstStep, VexaiSize size, uint8_t alpha);

// B,G,R to YUY2: the generic Y of one pixel and chroma of pair sums, the vector Y, and the vector
// chroma of levels 1 to 5 (wide false) or 6 and 7 (wide true).
int GenericY(int b, int g, int r);
int GenericU(int sb, int sg, int sr);
int GenericV(int sb, int sg, int sr);
int VectorY(int b, int g, int r);
int VectorU(bool wide, int sb, int sg, int sr);
int VectorV(bool wide, int sb, int sg, int sr);

VexaStatus BgrToYuy2(int level, int pixelSize, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                     int32_t dstStep, VexaiSize size);

VexaStatus Yuy2ToNv12(const uint8_t* src, int32_t srcStep, uint8_t* dstY, int32_t dstYStep,
                      uint8_t* dstUV, int32_t dstUVStep, VexaiSize size);
VexaStatus Yuy2ToGray(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaiSize size);

// Colour to grey: the fixed-point weights of a level and form, one pixel in the generic and the
// vector form.
void GrayWeights(int level, int pixelSize, const float* weights, int32_t out[3]);
int GrayGeneric(const uint8_t* p, const int32_t w[3]);
int GrayVector(int level, const uint8_t* p, const int32_t w[3]);

VexaStatus ColorToGray(int level, int pixelSize, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                       int32_t dstStep, VexaiSize size, const float* weights);

}  // namespace provider_ref
