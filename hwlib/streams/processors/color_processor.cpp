/*
 * Turns a frame's YUY2 colour surface into the colour format the wrapper's profile asks for. The
 * first bytes are repaired in place beforehand, so the plain copy and the conversions both read
 * repaired pixels. The result goes straight into the wrapper's colour plane, once a check has
 * shown that it fits. A frame without colour data counts as success and leaves the plane
 * untouched.
 */
#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/wrapper_planes.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/raw_repair.h"
#include "primitives/zanto15/vexa.h"

using namespace Zanto;
using namespace zanto_processors;
namespace vx = vexa::zanto15;

namespace {

constexpr uint32_t kOpaque = 255;

}  // namespace

Color_SurfaceProcessor::Color_SurfaceProcessor(const TZANTOStreamProfile& profile, int index,
                                               StreamHost& host)
    : SurfaceProcessor(profile, index, host) {}

TZANTO_STATUS Color_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.color.data;
  if (!s) return zantoSuccess;
  const ImageSize p = SizeOf(wrapper->profile.colorResolution);
  if (p.repairable()) RepairYuy2(s, p.width);

  const TColorFormat format = wrapper->profile.colorFormat;
  if (format == ColorFormat_None) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  const int bytesPerPixel = ConvertedColorBytesPerPixel(format);
  // A format for which the helper gives no pixel size is skipped with success, and the plane keeps
  // what it held.
  if (bytesPerPixel == 0) return zantoSuccess;
  unsigned char* out = wrapper->colorImage;
  if (!out || p.pixels() * bytesPerPixel > wrapper->colorImageSize) return zantoFailure;
  if (format == ColorFormat_YUY2) {
    CopyInto(out, wrapper->colorImageSize, s, p.pixels() * 2);
    return zantoSuccess;
  }
  // Both steps are bytes per row: at 640 pixels the source has 1280, RGB24 output 1920 and RGB32
  // output 2560.
  const int srcStep = 2 * p.width;
  const int dstStep = bytesPerPixel * p.width;
  const vx::VexaiSize size{p.width, p.height};
  vx::VexaStatus status = vx::vexaStsNoError;
  switch (format) {
    case ColorFormat_RGB24:
      status = vx::vexaiYUY2ToRGB_8u_C2C3R(s, srcStep, out, dstStep, size);
      break;
    case ColorFormat_RGB32:
      status = vx::vexaiYUY2ToRGBA_8u_C2C4R(s, srcStep, out, dstStep, size, kOpaque);
      break;
    case ColorFormat_BGR24:
      status = vx::vexaiYUY2ToBGR_8u_C2C3R(s, srcStep, out, dstStep, size);
      break;
    default:
      status = vx::vexaiYUY2ToBGRA_8u_C2C4R(s, srcStep, out, dstStep, size, kOpaque);
      break;
  }
  return status == vx::vexaStsNoError ? zantoSuccess : zantoFailure;
}
