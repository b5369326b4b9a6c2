/*
 * Fills a wrapper's colour plane from a raw colour sample. One processor takes two-byte YUY2
 * pixels, lets the repair step work on them in place, and copies or converts them to the format
 * named in the wrapper's profile; the other copies two bytes a pixel unchanged. Both take the
 * image size from the wrapper's profile, test the plane's size before writing, and return success
 * with the plane untouched when the sample has no data.
 */
#include "hwlib/legacy/processors/processor_support.h"
#include "hwlib/legacy/processors/surface_processors.h"
#include "hwlib/streams/handler/wrapper_planes.h"
#include "primitives/zantodll/vexa.h"

using namespace Zanto;
using namespace zantodll_processors;
namespace vx = vexa::zantodll;

namespace {

constexpr uint8_t kOpaque = 255;
// RGB32 from BGRA: the first and third byte of every pixel change places.
constexpr int32_t kSwapRedBlue[4] = {2, 1, 0, 3};

}  // namespace

TZANTO_STATUS Color_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.color.data;
  if (!s) {
    LogMissingColor();
    return zantoSuccess;
  }
  ZantoLog(LogLevel_Debug, "Color frame arrived");
  ImageSize p;
  if (!SizeOf(wrapper->profile.colorResolution, p, "Color_SurfaceProcessor")) return zantoFailure;
  zanto_processors::RepairYuy2(s, p.width);

  const TColorFormat format = wrapper->profile.colorFormat;
  if (format == ColorFormat_None) {
    ZANTO_FAILURE_LINE("Color_SurfaceProcessor");
    return zantoFailure;
  }
  const size_t bytesPerPixel = ConvertedColorBytesPerPixel(format);
  // A format with no converted size is left alone and counts as success, before the plane is even
  // looked at.
  if (bytesPerPixel == 0) return zantoSuccess;
  unsigned char* out = wrapper->colorImage;
  if (!Fits(out, wrapper->colorImageSize, p.pixels() * bytesPerPixel)) {
    ZANTO_FAILURE_LINE("Color_SurfaceProcessor");
    return zantoFailure;
  }
  if (format == ColorFormat_YUY2) {
    std::memcpy(out, s, p.pixels() * 2);
    return zantoSuccess;
  }
  // Steps are bytes per row without padding: at 640 pixels the source step is 1280, and the output
  // step is 1920 for three bytes a pixel or 2560 for four.
  const int32_t srcStep = 2 * p.width;
  const int32_t dstStep = static_cast<int32_t>(bytesPerPixel) * p.width;
  const vx::VexaiSize size{p.width, p.height};
  vx::VexaStatus status = vx::vexaStsNoError;
  switch (format) {
    case ColorFormat_RGB24:
      status = vx::vexaiYUY2ToRGB_8u_C2C3R(s, srcStep, out, dstStep, size);
      break;
    case ColorFormat_RGB32:
      status = vx::vexaiYUY2ToBGRA_8u_C2C4R(s, srcStep, out, dstStep, size, kOpaque);
      // Swap only after a good conversion, otherwise the swap's status would replace the
      // conversion's error.
      if (status == vx::vexaStsNoError)
        status = vx::vexaiSwapChannels_8u_C4IR(out, dstStep, size, kSwapRedBlue);
      break;
    case ColorFormat_BGR24:
      status = vx::vexaiYUY2ToBGR_8u_C2C3R(s, srcStep, out, dstStep, size);
      break;
    // The call writes four channels while dstStep comes from bytesPerPixel, so a format that lands
    // here must have four bytes a pixel.
    default:
      status = vx::vexaiYUY2ToBGRA_8u_C2C4R(s, srcStep, out, dstStep, size, kOpaque);
      break;
  }
  if (status != vx::vexaStsNoError) {
    ZANTO_FAILURE_LINE("Color_SurfaceProcessor");
    return zantoFailure;
  }
  return zantoSuccess;
}

TZANTO_STATUS INV_RAW16::ProcessFrame(const SurfaceFrame& frame, TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.color.data;
  if (!s) return zantoSuccess;
  ImageSize p;
  if (!SizeOf(wrapper->profile.colorResolution, p, "INV_RAW16")) return zantoFailure;
  if (!Fits(wrapper->colorImage, wrapper->colorImageSize, p.pixels() * 2)) {
    ZANTO_FAILURE_LINE("INV_RAW16");
    return zantoFailure;
  }
  std::memcpy(wrapper->colorImage, s, p.pixels() * 2);
  return zantoSuccess;
}
