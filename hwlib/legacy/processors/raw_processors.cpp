/*
 * Copies raw internal depth formats into the wrapper's depth image without converting them. Apart
 * from the native 24-bit processor, which has its own repair, the classes only choose a RawLayout
 * and leave the work to CopyRaw. The first bytes of the raw sample are repaired in place before
 * the copy, so the repaired values are what reaches the wrapper.
 */
#include "hwlib/legacy/processors/processor_support.h"
#include "hwlib/legacy/processors/surface_processors.h"

using namespace Zanto;
using namespace zantodll_processors;

namespace {

// A raw internal format: bytes per pixel (times two, for 12-bit packing), the bytes repaired and
// the offset (times two) they are taken from, in units of the width.
struct RawLayout {
  // Doubling keeps 1.5 bytes per pixel a whole number: 3 stands for 12-bit packing, so 640 x 480
  // gives 307200 * 3 / 2 = 460800 bytes.
  size_t bytesPerPixelTimesTwo;
  size_t repairedBytes;
  // In the layouts used here this equals bytesPerPixelTimesTwo, so the repair reads from the start
  // of the second row. With 3 and a width of 640 that is byte 960.
  size_t fromWidthsTimesTwo;
};

// Repairs the first bytes and copies W x H pixels of the layout into the depth image.
TZANTO_STATUS CopyRaw(unsigned char* s, TZANTOStreamWrapper* wrapper,
                      const TZANTOStreamProfile& profile, const RawLayout& layout,
                      const char* unit) {
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  ImageSize p;
  // Checked before the repair, because without a width the offset would be 0 and the bytes would
  // be taken from themselves.
  if (!SizeOf(profile.depthResolution, p, unit)) return zantoFailure;
  const size_t width = static_cast<size_t>(p.width);
  zanto_processors::RepairFrom(s, layout.fromWidthsTimesTwo * width / 2, layout.repairedBytes);
  const size_t bytes = p.pixels() * layout.bytesPerPixelTimesTwo / 2;
  // Only the destination is checked here. That the source holds this many bytes was checked by the
  // stream against RawDepthSampleBytes, so the two must agree on the bytes per pixel.
  if (!Fits(wrapper->depthImage, wrapper->depthImageSize, bytes)) {
    LogFailureLine(unit, __LINE__);
    return zantoFailure;
  }
  std::memcpy(wrapper->depthImage, s, bytes);
  return zantoSuccess;
}

}  // namespace

TZANTO_STATUS RAW_UINT16_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                        TZANTOStreamWrapper* wrapper) {
  return CopyRaw(frame.depth.data, wrapper, m_profile, {4, 4, 4}, "RAW_UINT16_SurfaceProcessor");
}

// Five bytes per pixel, with the first pixel repaired: at a width of 640 its 5 bytes come from
// offset 10 * 640 / 2 = 3200.
TZANTO_STATUS CALIBRATION_40BIT_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                               TZANTOStreamWrapper* wrapper) {
  return CopyRaw(frame.depth.data, wrapper, m_profile, {10, 5, 10},
                 "CALIBRATION_40BIT_SurfaceProcessor");
}

// Six repaired bytes are four packed pixels of 1.5 bytes.
TZANTO_STATUS IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor::ProcessFrame(
    const SurfaceFrame& frame, TZANTOStreamWrapper* wrapper) {
  return CopyRaw(frame.depth.data, wrapper, m_profile, {3, 6, 3},
                 "IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor");
}

// Does not use CopyRaw because the repair works on depth and infrared together instead of moving
// one run of bytes. The plane needs 3 bytes per pixel, 921600 for 640 x 480.
TZANTO_STATUS Z_R_I_NATIVE_24BIT_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                                TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  ImageSize p;
  if (!SizeOf(m_profile.depthResolution, p, "Z_R_I_NATIVE_24BIT_SurfaceProcessor"))
    return zantoFailure;
  // Pixels 0 and 1 as the Z/R/I processor repairs them with infrared.
  zanto_processors::RepairDepthInfrared24(s, p.width);
  const size_t bytes = p.pixels() * 3;
  if (!Fits(wrapper->depthImage, wrapper->depthImageSize, bytes)) {
    ZANTO_FAILURE_LINE("Z_R_I_NATIVE_24BIT_SurfaceProcessor");
    return zantoFailure;
  }
  std::memcpy(wrapper->depthImage, s, bytes);
  return zantoSuccess;
}

TZANTO_STATUS GENERIC_MODE_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                          TZANTOStreamWrapper* wrapper) {
  // Chosen anew for each frame from the processor's own profile copy. A format outside the four
  // fails before the sample is looked at.
  RawLayout layout{};
  switch (static_cast<int>(m_profile.depthFormat)) {
    case DepthFormat_ZV08:
      layout = {2, 4, 2};
      break;
    case DepthFormat_ZV16:
      layout = {4, 4, 4};
      break;
    case DepthFormat_ZV24:
      layout = {6, 6, 6};
      break;
    case DepthFormat_ZV40:
      layout = {10, 5, 10};
      break;
    default:
      ZANTO_FAILURE_LINE("GENERIC_MODE_SurfaceProcessor");
      return zantoFailure;
  }
  return CopyRaw(frame.depth.data, wrapper, m_profile, layout, "GENERIC_MODE_SurfaceProcessor");
}
