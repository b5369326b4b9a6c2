// Plain scalar references of the provider's image functions, written from their rules: row by row,
// pixel by pixel, with the steps as given. No checks: the callers pass valid regions.
#pragma once

#include <cstdint>

#include "primitives/common_types.h"

namespace provider_ref {

using vexa::common::VexaiSize;

void Copy8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size);
void Set8u(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size);
void Set16u(uint16_t value, uint16_t* dst, int32_t dstStep, VexaiSize size);
// The add-constant's pixel: (pixel + value) scaled by 2^-scale, to nearest with ties to even for
// a positive scale, saturated at 65535.
uint16_t AddCPixel(uint16_t pixel, uint16_t value, int32_t scale);
void AddC16u(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst, int32_t dstStep,
             VexaiSize size, int32_t scale);
void LShiftC16u(const uint16_t* src, int32_t srcStep, uint32_t shift, uint16_t* dst,
                int32_t dstStep, VexaiSize size);
void MulC32f(const float* src, int32_t srcStep, float value, float* dst, int32_t dstStep,
             VexaiSize size);
void Widen(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, VexaiSize size);
void Narrow(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size);
void ToFloat(const uint16_t* src, int32_t srcStep, float* dst, int32_t dstStep, VexaiSize size);
// Grey display image: exact count, sum and sum of squares; mean, deviation and the per-pixel
// mapping in double.
void Y16ToBgra(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
               uint16_t invalid, uint8_t alpha);

}  // namespace provider_ref
