// The plane sizes of one frame wrapper, the record both library generations fill from their own
// profile (plane_layout.h here, hwlib/legacy/streams/plane_sizes.h in the older library) and
// their wrapper pools (wrapper_pool.h) make the planes by; and the sizes both fill it with. Pure
// functions, any thread.
#pragma once

#include <cstdint>

#include "hwlib/base/stream_formats.h"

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

// A plane size: bytes per pixel x pixels, formed in single precision and truncated.
inline uint32_t PlaneBytes(float bytesPerPixel, int width, int height) {
  const float bytes = bytesPerPixel * static_cast<float>(width) * static_cast<float>(height);
  return bytes > 0 ? static_cast<uint32_t>(bytes) : 0;
}

// Bytes per colour pixel of a colour format; 0 for a format without a plane.
constexpr float ColorBytesPerPixel(Zanto::TColorFormat format) {
  switch (format) {
    case Zanto::ColorFormat_YUY2:
    case Zanto::ColorFormat_INV_RAW16:
      return 2;
    case Zanto::ColorFormat_RGB24:
    case Zanto::ColorFormat_BGR24:
      return 3;
    case Zanto::ColorFormat_RGB32:
    case Zanto::ColorFormat_BGR32:
      return 4;
    default:
      return 0;
  }
}

// Bytes per pixel of the plane the colour processor converts a YUY2 sample into: the colour
// plane's, but 0 for the raw 16-bit form (which has a processor of its own) and for a format
// without a plane.
constexpr int ConvertedColorBytesPerPixel(Zanto::TColorFormat format) {
  return format == Zanto::ColorFormat_INV_RAW16 ? 0 : static_cast<int>(ColorBytesPerPixel(format));
}

// Bytes per depth pixel of a depth format in the profile's depth unit (0: 16-bit, 1: float) on a
// camera of generation 1.0 or a later one: 1, 1.5, 2, 3, 4 or 5; 0 for a format without a depth
// image.
constexpr float DepthFormatBytesPerPixel(Zanto::TDepthFormat format, int depthUnit,
                                         bool generation10) {
  switch (static_cast<int>(format)) {
    case Zanto::DepthFormat_Z:
    case Zanto::DepthFormat_R:
      return depthUnit == 0 ? 2 : depthUnit == 1 ? 4 : 0;
    case Zanto::DepthFormat_HighFPSIntensity8bpp:
    case Zanto::DepthFormat_RelativeIR:
      return generation10 ? 1 : 2;
    case Zanto::DepthFormat_Calibration:
      return generation10 ? 5 : 3;
    case Zanto::DepthFormat_RawUint16:
    case Zanto::DepthFormat_ZV16:
      return 2;
    case Zanto::DepthFormat_IRPackedRaw12bpp:
      return 1.5f;
    case Zanto::DepthFormat_ZI24:
    case Zanto::DepthFormat_RI24:
    case Zanto::DepthFormat_ZV24:
      return 3;
    case Zanto::DepthFormat_ZV08:
      return 1;
    case Zanto::DepthFormat_ZV40:
      return 5;
    default:
      return 0;
  }
}

// Bytes of one external block for a stream of the type (each generation's own stream-type
// enumeration): the colour block (header and colour plane), the depth block (header and depth
// planes) or, for a pair, both back to back; 0 for another type. `headerBytes` is the block
// header's size.
template <class StreamTypeEnum>
constexpr uint32_t ExternalBlockBytes(StreamTypeEnum type, const WrapperPlaneSizes& sizes,
                                      uint32_t headerBytes) {
  switch (static_cast<int>(type)) {
    case StreamTypeEnum::StreamType_Color:
      return sizes.color + headerBytes;
    case StreamTypeEnum::StreamType_Depth:
      return sizes.DepthTotal() + headerBytes;
    case StreamTypeEnum::StreamType_ColorAndDepth:
      return sizes.color + sizes.DepthTotal() + 2 * headerBytes;
    default:
      return 0;
  }
}
