// Plain scalar reference of the hardware library's primitives, pixel by pixel as the operations are
// defined, with their statuses. Every level build is tested against it; it is not used by the
// builds themselves.
#pragma once

#include <cstdint>

#include "primitives/zanto15/vexa.h"

namespace vexa::zanto15::ref {

struct Rgb {
  int r, g, b;
};

// The four arithmetic forms of the YUY2 conversions.
Rgb Q16Truncating(int y, int u, int v);
Rgb Q16Rounding(int y, int u, int v);
Rgb Q13Vector(int y, int u, int v);
Rgb Q12Vector(int y, int u, int v);

// YUY2 conversion as the build of `level` does it (its statuses and, per pixel, its form).
// channels 3 or 4; bgr selects B,G,R order (and the width-below-2 refusal of those functions).
VexaStatus YUY2Convert(int level, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                       int32_t dstStep, VexaiSize size, int channels, bool bgr, uint32_t alpha);

VexaStatus SplitZI(const uint8_t* src, int32_t srcStep, uint16_t* depth, int32_t depthStep,
                   uint8_t* intensity, int32_t intensityStep, VexaiSize size);

// Mirror of pixels of `psize` bytes (1, 2 or 4), out of place or, for equal pointer and step, in
// place.
VexaStatus Mirror(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                  int32_t axis, int psize);

VexaStatus AddC8u(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst, int32_t dstStep,
                  VexaiSize size, int32_t scaleFactor);
VexaStatus AddC16u(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                   int32_t dstStep, VexaiSize size, int32_t scaleFactor);

VexaStatus AbsDiff(const void* src1, int32_t src1Step, const void* src2, int32_t src2Step,
                   void* dst, int32_t dstStep, VexaiSize size, int psize);

// Copy and fill of pixels of `psize` bytes (1 or 2); the fill writes the low psize bytes of value.
VexaStatus Copy(const void* src, int32_t srcStep, void* dst, int32_t dstStep, VexaiSize size,
                int psize);
VexaStatus Set(uint32_t value, void* dst, int32_t dstStep, VexaiSize size, int psize);

// Row kernels, byte by byte. A fill writes the first `elem` pattern bytes into every whole element
// of a row of `len` bytes; a masked kernel writes element i (of `elem` bytes) when mask[i] is not
// zero, from src + i x elem (copy) or from value (fill).
void FillRow(const uint8_t* pattern, int elem, uint8_t* dst, int32_t len);
void MaskedRow(const uint8_t* src, bool fill, int elem, uint8_t* dst, int32_t n,
               const uint8_t* mask);
// Copies the first `keep` bytes of every `pixel`-byte pixel of `bytes` bytes.
void CopyKeeping(const uint8_t* src, uint8_t* dst, int32_t bytes, int pixel, int keep);
// One channel between a 4-channel row and a 1-channel row.
void ChannelC1C4(const uint8_t* src, uint8_t* dst, int32_t pixels);
void ChannelC4C1(const uint8_t* src, uint8_t* dst, int32_t pixels);

}  // namespace vexa::zanto15::ref
