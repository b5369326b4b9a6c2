// Plane-level routines shared by the image object and the pixel-format conversion: the plane
// copy with orientation, the plane rotation by quarter turns, and two conversions the
// primitives do not offer. They work on plain memory described by data records and the plane
// layout; they take no lock, keep no state and allocate nothing. Pitches are signed: a negative
// pitch walks the rows upward.
#pragma once

#include <cstdint>

#include "core/qvr_image.h"

namespace qvrcore {

// A plane size in elements.
struct ImageSize {
  int32_t width;
  int32_t height;
};

// Copies every plane present in both records (layout of {width, height, format}), by flags:
// 0 copy, 1 mirror, 4 swap B and R (RGB24, RGB32), 16 streaming loads, each optionally with 2
// (vertical flip; 1 + 2 is a half turn). 0; 0 without copying for a format without a layout;
// -1 for a combination it does not support; -2 when a primitive fails (a plane's pitch that
// cannot hold its row, for one). Planes copied before a failure stay copied.
int32_t CopyImagePlanes(int32_t format, int32_t width, int32_t height, QVRImage::ImageData* dst,
                        QVRImage::ImageData* src, int32_t flags);

// Turns the source into the destination by (destination count - source count) mod 4 clockwise
// quarter turns (the rotation fields of the two formats); UV maps keep pointing at the same
// colour pixels. 0; -2 for an element size without a turn, for a quarter turn of YUY2 or NV12,
// or when a primitive fails.
int32_t RotateImagePlanes(QVRImage::ImageInfo* srcInfo, QVRImage::ImageData* srcData,
                          QVRImage::ImageInfo* dstInfo, QVRImage::ImageData* dstData);

// NV12 (luma and chroma planes) to YUY2: row r takes chroma row r/2 of the height/2 rows, an odd
// last row the last chroma row; an odd last column is not written. 0; -2 for null planes, a
// width or height below 2, or a pitch that cannot hold its row.
int32_t ConvertNV12ToYUY2(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma,
                          int32_t chromaPitch, uint8_t* dst, int32_t dstPitch, ImageSize size);

// Each destination byte is the low 8 bits of the 16-bit source sample shifted right by `shift`.
// 0; -2 for null planes, a size below 1 or a pitch that cannot hold its row.
int32_t ShiftY16ToY8(const uint16_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     ImageSize size, int32_t reserved, int32_t shift);

}  // namespace qvrcore
