// The media types the simulated camera's two video functions offer, in the order the functions
// list them, and the subtype GUIDs of the camera's own formats.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camsim/scene.h"

namespace camsim {

// Which GUID tail follows the FourCC in Data1.
enum class SubtypeTail : uint8_t { Standard, A, B, C, D, RelativeIr };

struct MediaTypeInfo {
  uint32_t fourcc;  // first character in the lowest byte
  SubtypeTail tail;
  FrameLayout layout;
  int width;
  int height;
  uint32_t rateMinNum, rateMinDen, rateMaxNum, rateMaxDen;
  // Value of the camera's per-type attribute {53A0529C-890B-4216-8BF9-599367AD6D20}; the
  // attribute is absent when `hasTypeAttribute` is false.
  bool hasTypeAttribute = true;
  uint32_t typeAttribute = 0;
};

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The 16 bytes of the subtype GUID in memory order (Data1, Data2, Data3 little-endian; Data4).
std::array<uint8_t, 16> SubtypeGuidBytes(uint32_t fourcc, SubtypeTail tail);

// Interface 0 (colour) and interface 2 (depth) of the camera.
const std::vector<MediaTypeInfo>& ColorMediaTypes();
const std::vector<MediaTypeInfo>& DepthMediaTypes();

}  // namespace camsim
