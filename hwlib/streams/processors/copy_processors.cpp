/*
 * Delivers raw surfaces without converting them: the processors differ in bytes per pixel, in how
 * much of the surface's start they repair, and in the plane they fill. The depth-side ones take
 * the size from the wrapper's depth resolution, repair the surface in place and hand it to one
 * shared copy helper. The colour one copies straight into the colour plane. A missing surface is
 * success with nothing written, while a copy that does not fit its plane fails the frame. Repair
 * has to come before the copy, since the copy takes the surface as it stands.
 */
#include "hwlib/streams/processors/copy_processors.h"

#include <cstdint>
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/processors/raw_repair.h"

using namespace Zanto;
using namespace zanto_processors;

namespace {

// The size is read from the wrapper on each frame, so it matches the planes being filled.
ImageSize DepthPlane(const TZANTOStreamWrapper* wrapper) {
  return SizeOf(wrapper->profile.depthResolution);
}

// The repaired surface into the wrapper's depth plane; a copy that would not fit the plane the
// stream made is refused.
TZANTO_STATUS CopyDepth(TZANTOStreamWrapper* wrapper, const unsigned char* surface, size_t bytes) {
  return CopyInto(wrapper->depthImage, wrapper->depthImageSize, surface, bytes) ? zantoSuccess
                                                                                : zantoFailure;
}

}  // namespace

RAW_UINT16_SurfaceProcessor::RAW_UINT16_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                         int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS RAW_UINT16_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                        TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = DepthPlane(wrapper);
  // The middle argument is the length of one row in bytes, 1280 for 640 pixels. Starting the
  // product with size_t keeps the whole multiplication in that type.
  if (p.repairable()) RepairFrom(s, size_t{2} * p.width, 4);
  return CopyDepth(wrapper, s, size_t{2} * p.width * p.height);
}

IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor::IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor(
    const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor::ProcessFrame(
    const SurfaceFrame& frame, TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = DepthPlane(wrapper);
  // Two pixels share three bytes, so the multiplication by 3 comes before the halving: a row of
  // 640 pixels is 960 bytes, and a 640 x 480 frame is 460800.
  if (p.repairable()) RepairFrom(s, size_t{3} * p.width / 2, 6);
  return CopyDepth(wrapper, s, size_t{3} * p.width * p.height / 2);
}

Z_R_I_NATIVE_24BIT_SurfaceProcessor::Z_R_I_NATIVE_24BIT_SurfaceProcessor(
    const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS Z_R_I_NATIVE_24BIT_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                                TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = DepthPlane(wrapper);
  // The same repair on every generation: the native layout is the 3-byte one.
  if (p.repairable()) RepairDepthInfrared24(s, p.width);
  return CopyDepth(wrapper, s, size_t{3} * p.width * p.height);
}

CALIBRATION_SurfaceProcessor::CALIBRATION_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                           int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS CALIBRATION_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                         TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = DepthPlane(wrapper);
  // The generation as the slot's record says at the time of the frame.
  const size_t bytes = host_.Generation() == Generation_1_0 ? 5 : 3;
  // The pixel size drives both the row length and the repair: 640 pixels make a 3200-byte row with
  // a repair of 5, or a 1920-byte row with a repair of 6. The copy below must use the same pixel
  // size.
  if (p.repairable()) RepairFrom(s, bytes * p.width, bytes == 5 ? 5 : 6);
  return CopyDepth(wrapper, s, bytes * p.width * p.height);
}

GENERIC_MODE_SurfaceProcessor::GENERIC_MODE_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                             int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS GENERIC_MODE_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                          TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  size_t bytesPerPixel = 0;
  size_t repair = 0;
  // The format alone fixes the pixel size and the repair length. The repair is 4 for the 1-byte
  // and 2-byte modes, 6 (two pixels) for the 3-byte mode and 5 (one pixel) for the 5-byte mode. A
  // new mode needs both values set here.
  switch (static_cast<int>(wrapper->profile.depthFormat)) {
    case DepthFormat_ZV08:
      bytesPerPixel = 1;
      repair = 4;
      break;
    case DepthFormat_ZV16:
      bytesPerPixel = 2;
      repair = 4;
      break;
    case DepthFormat_ZV24:
      bytesPerPixel = 3;
      repair = 6;
      break;
    case DepthFormat_ZV40:
      bytesPerPixel = 5;
      repair = 5;
      break;
    // An unlisted format is refused before the surface is repaired or anything is copied.
    default:
      ZLOG_RETURNING(zantoFailure);
      return zantoFailure;
  }
  const ImageSize p = DepthPlane(wrapper);
  if (p.repairable()) RepairFrom(s, bytesPerPixel * p.width, repair);
  return CopyDepth(wrapper, s, bytesPerPixel * p.width * p.height);
}

INV_RAW16::INV_RAW16(const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS INV_RAW16::ProcessFrame(const SurfaceFrame& frame, TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.color.data;
  if (!s) return zantoSuccess;
  // This one works on the colour surface, so the colour resolution gives its size: 2 bytes per
  // pixel, or 614400 bytes for 640 x 480.
  const ImageSize p = SizeOf(wrapper->profile.colorResolution);
  return CopyInto(wrapper->colorImage, wrapper->colorImageSize, s, size_t{2} * p.pixels())
             ? zantoSuccess
             : zantoFailure;
}
