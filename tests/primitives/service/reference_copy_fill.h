// Plain scalar references of the service copy's copies and fills: the statuses and the bytes they
// must write, one element at a time.
#pragma once

#include <cstdint>

#include "primitives/service/vexa.h"

namespace service_ref {

using vexa::service::VexaSize;
using vexa::service::VexaStatus;

// A region copy of `elementBytes`-byte elements.
VexaStatus CopyRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaSize size, int32_t elementBytes);
// Writes the `pixelBytes` bytes of `value` into every pixel of the region.
VexaStatus SetRegion(const uint8_t* value, int32_t pixelBytes, uint8_t* dst, int32_t dstStep,
                     VexaSize size);
// The vector copy of `count` 32-bit elements.
VexaStatus CopyVector32(const uint8_t* src, uint8_t* dst, int32_t count);

}  // namespace service_ref
