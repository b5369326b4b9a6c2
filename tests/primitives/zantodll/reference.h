// Plain scalar reference of the older-generation copy's primitives, element by element as the
// operations are defined, with their statuses. The level variants are tested against it.
#pragma once

#include <cstdint>

#include "primitives/zantodll/vexa.h"

namespace zantodll_ref {

using vexa::zantodll::VexaiSize;
using vexa::zantodll::VexaStatus;

VexaStatus SplitZI(const uint8_t* src, int32_t srcStep, uint16_t* dst16, int32_t dst16Step,
                   uint8_t* dst8, int32_t dst8Step, VexaiSize size);

// Mirror of elements of `psize` bytes (1, 2 or 4); equal pointers and steps mean in place.
VexaStatus Mirror(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                  int32_t axis, int psize);

VexaStatus SwapChannels(uint8_t* img, int32_t step, VexaiSize size, const int32_t* order);

VexaStatus AddC(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, int32_t dstStep,
                VexaiSize size, int32_t scaleFactor);

VexaStatus AbsDiff(const uint8_t* a, int32_t aStep, const uint8_t* b, int32_t bStep, uint8_t* d,
                   int32_t dStep, VexaiSize size);

// R,G,B: blocks of 8 and 4 in the 16-bit formulas, the rest in the 16.16 formulas.
VexaStatus YUY2ToRGB(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size);

// B,G,R (channels 3) or B,G,R,A (channels 4) as the variant of `level` computes them.
VexaStatus YUY2ToBGRx(int level, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaiSize size, int channels, uint8_t alpha);

struct Rgb {
  int r, g, b;
};
// The two arithmetic forms of YUY2ToRGB on one pixel.
Rgb Formula16(int y, int u, int v);
Rgb Formula1616(int y, int u, int v);

}  // namespace zantodll_ref
