/*
 * Writes the expected bytes of region copies, region fills and 32-bit vector copies one byte at a
 * time, and returns the expected status. The two region functions share one argument check, so a
 * rejected call leaves dst unwritten; steps are in bytes and row padding is not touched.
 */
#include "tests/primitives/service/reference_copy_fill.h"

namespace service_ref {

using namespace vexa::service;

namespace {

// Null pointers first, then sizes: not positive, or more bytes than a signed 32-bit count holds.
VexaStatus CheckRegion(bool nullPointer, VexaSize size, int32_t elementBytes) {
  if (nullPointer) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  // The product is formed in 64 bits: 65536 pixels of 4 bytes by 8192 rows is 2^31, one more than
  // INT32_MAX, and is refused. Passing it also keeps the 32-bit row length in CopyRegion's loop
  // from overflowing.
  if (int64_t{size.width} * elementBytes * size.height > INT32_MAX) return vexaStsBadSize;
  return vexaStsNoError;
}

}  // namespace

VexaStatus CopyRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                      VexaSize size, int32_t elementBytes) {
  const VexaStatus s = CheckRegion(src == nullptr || dst == nullptr, size, elementBytes);
  if (s != vexaStsNoError) return s;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width * elementBytes; ++x)
      dst[int64_t{y} * dstStep + x] = src[int64_t{y} * srcStep + x];
  return vexaStsNoError;
}

VexaStatus SetRegion(const uint8_t* value, int32_t pixelBytes, uint8_t* dst, int32_t dstStep,
                     VexaSize size) {
  const VexaStatus s = CheckRegion(value == nullptr || dst == nullptr, size, pixelBytes);
  if (s != vexaStsNoError) return s;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x)
      for (int32_t b = 0; b < pixelBytes; ++b)
        dst[int64_t{y} * dstStep + int64_t{x} * pixelBytes + b] = value[b];
  return vexaStsNoError;
}

VexaStatus CopyVector32(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (count < 1) return vexaStsBadSize;
  for (int64_t i = 0; i < int64_t{count} * 4; ++i) dst[i] = src[i];
  return vexaStsNoError;
}

}  // namespace service_ref
