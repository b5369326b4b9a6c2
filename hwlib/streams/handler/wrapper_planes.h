// The plane sizes of one frame wrapper, the record both library generations fill from their own
// profile (plane_layout.h here, hwlib/legacy/streams/plane_sizes.h in the older library) and
// their wrapper pools (wrapper_pool.h) make the planes by.
#pragma once

#include <cstdint>

// A stream without colour (depth) has a colour (depth) size of 0.
struct WrapperPlaneSizes {
  int colorWidth = 0, colorHeight = 0;
  int depthWidth = 0, depthHeight = 0;
  uint32_t color = 0;
  uint32_t depth = 0;
  uint32_t infrared = 0;
  uint32_t uvMap = 0;
  uint32_t vertices = 0;
  uint32_t DepthTotal() const { return depth + infrared + uvMap + vertices; }
};
