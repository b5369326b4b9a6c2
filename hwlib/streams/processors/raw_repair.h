// The repairs of a raw surface's first bytes, where the camera's clock sits, from nearby pixel
// data, and the plane helpers the processors share. Pure functions on the caller's buffers; both
// library generations compile them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwlib/base/stream_formats.h"

namespace zanto_processors {

// Width and height of a resolution; 0 x 0 for one outside the table.
struct ImageSize {
  int width = 0;
  int height = 0;
  size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  // A surface with fewer than two rows (or columns) has no neighbours to repair from.
  bool repairable() const { return width > 2 && height > 1; }
};
inline ImageSize SizeOf(Zanto::TSurfaceResolution resolution) {
  ImageSize s;
  Zanto::ResolutionDimensions(resolution, s.width, s.height);
  return s;
}

// Overwrites the first `count` bytes with the `count` bytes found `from` bytes in.
inline void RepairFrom(unsigned char* surface, size_t from, size_t count) {
  std::memmove(surface, surface + from, count);
}

inline int16_t ReadCode(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void WriteCode(unsigned char* p, int16_t value) {
  const uint16_t v = static_cast<uint16_t>(value);
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// 3-byte pixels (16-bit code, 8-bit infrared): the first two pixels take the mean of their
// neighbours in rows 0 and 1, rounded toward zero.
void RepairDepthInfrared24(unsigned char* surface, int width);

// 16-bit codes: the first two take the mean of d[W+1], d[W+2], d[2] and d[W].
void RepairDepth16(unsigned char* surface, int width);

// YUY2: the first macropixel (Y0 U Y1 V) from the next one of row 0 and the first of row 1, each
// a byte mean that drops the remainder.
void RepairYuy2(unsigned char* surface, int width);

// Copies `bytes` into a plane of `planeBytes`; false (nothing copied) when the plane is missing
// or too small for them.
inline bool CopyInto(unsigned char* plane, uint32_t planeBytes, const unsigned char* from,
                     size_t bytes) {
  if (!plane || bytes > planeBytes) return false;
  if (bytes > 0) std::memcpy(plane, from, bytes);
  return true;
}

}  // namespace zanto_processors
