// What the older library's processors share: the missing-image line, the size of a resolution
// (refused when it has none), and the check that a write fits the plane the stream made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/streams/processors/raw_repair.h"

namespace zantodll_processors {

using zanto_processors::ImageSize;

inline void LogMissingColor() {
  ZantoLog(Zanto::LogLevel_Error,
           "SurfaceProcessor:" + std::to_string(__LINE__) +
               " - Failure at this line. - Sync stream: Missing color image (NULL pointer.) Not "
               "returning error. ");
}
inline void LogMissingDepth() {
  ZantoLog(Zanto::LogLevel_Error,
           "SurfaceProcessor:" + std::to_string(__LINE__) +
               " - Failure at this line. - Sync stream: Missing depth image (NULL pointer.) Not "
               "returning error. ");
}

// The size of a resolution; false (logged) for one without a size, which is never read.
inline bool SizeOf(Zanto::TSurfaceResolution resolution, ImageSize& size, const char* unit) {
  size = zanto_processors::SizeOf(resolution);
  if (size.pixels() != 0) return true;
  LogFailureLine(unit, __LINE__);
  return false;
}

inline bool Fits(const unsigned char* plane, uint32_t planeBytes, size_t bytes) {
  return plane && bytes <= planeBytes;
}

}  // namespace zantodll_processors
