/*
 * Turns a stream profile into byte counts and frame periods, keeping nothing between calls.
 * ComputePlaneSizes works from the formats the importer asked for and sizes the planes of a
 * wrapper. The two raw sample functions instead go through the camera's output format, so a raw
 * size and a plane size of one profile may differ. A resolution that is not listed gives 0 x 0
 * throughout, which makes the raw sizes 0.
 */
#include "hwlib/streams/handler/plane_layout.h"

#include "hwlib/streams/handler/output_types.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/handler/stream_parts.h"

using namespace Zanto;

namespace zanto_streams {

namespace {

constexpr float kUvMapBytesPerPixel = 8;      // two floats
constexpr float kVerticesBytesPerPixel = 12;  // three floats

}  // namespace

bool ResolutionSize(TSurfaceResolution resolution, int& width, int& height) {
  return ResolutionDimensions(resolution, width, height);
}

DepthBytesPerPixel DepthPlaneBytesPerPixel(const TZANTOStreamProfile& profile,
                                           TZANTOGeneration generation) {
  const bool gen10 = generation == Generation_1_0;
  DepthBytesPerPixel b;
  b.depth = DepthFormatBytesPerPixel(profile.depthFormat, profile.depthUnit, gen10);
  // Only the 8-bit addition gets an infrared plane here, at one byte per pixel for generation 1.0
  // and two otherwise; with another value the plane stays at 0.
  if (profile.intensityAddition == IntensityAddition_8BPP_UINT8) b.infrared = gen10 ? 1 : 2;
  // Any non-zero flag asks for the plane: the processor chain adds its processor for any
  // non-zero value, and a processor must never run without its plane.
  if (profile.uvMap != 0) b.uvMap = kUvMapBytesPerPixel;
  if (profile.vertices != 0) b.vertices = kVerticesBytesPerPixel;
  return b;
}

// The parts the stream type lacks keep their default sizes. The depth-side planes all use the
// depth resolution, the UV map and vertices included.
PlaneSizes ComputePlaneSizes(const TZANTOStreamProfile& profile, TZANTOGeneration generation) {
  PlaneSizes s;
  if (StreamHasColor(profile.streamType)) {
    ResolutionSize(profile.colorResolution, s.colorWidth, s.colorHeight);
    s.color = PlaneBytes(ColorBytesPerPixel(profile.colorFormat), s.colorWidth, s.colorHeight);
  }
  if (StreamHasDepth(profile.streamType)) {
    ResolutionSize(profile.depthResolution, s.depthWidth, s.depthHeight);
    const DepthBytesPerPixel b = DepthPlaneBytesPerPixel(profile, generation);
    s.depth = PlaneBytes(b.depth, s.depthWidth, s.depthHeight);
    s.infrared = PlaneBytes(b.infrared, s.depthWidth, s.depthHeight);
    s.uvMap = PlaneBytes(b.uvMap, s.depthWidth, s.depthHeight);
    s.vertices = PlaneBytes(b.vertices, s.depthWidth, s.depthHeight);
  }
  return s;
}

uint32_t ExternalBlockSize(const TZANTOStreamProfile& profile, const PlaneSizes& sizes) {
  return ExternalBlockBytes(profile.streamType, sizes, kBlockHeaderBytes);
}

int64_t RawColorSampleBytes(const TZANTOStreamProfile& profile) {
  int width = 0, height = 0;
  ResolutionSize(profile.colorResolution, width, height);
  // Every colour format but none arrives as two bytes per pixel (YUY2 or the raw 16-bit form).
  const int bytes = ColorOutputType(profile) == HW_ColorNone ? 0 : 2;
  // Widening the first factor makes the whole product 64-bit. A 1920 x 1080 image needs 2 * 1920 *
  // 1080 = 4147200 bytes.
  return int64_t{bytes} * width * height;
}

int64_t RawDepthSampleBytes(const TZANTOStreamProfile& profile, TZANTOGeneration generation) {
  int width = 0, height = 0;
  ResolutionSize(profile.depthResolution, width, height);
  const bool gen10 = generation == Generation_1_0;
  const int64_t pixels = int64_t{width} * height;
  switch (DepthOutputType(profile)) {
    case HW_Z:
    case HW_R:
    case HW_RAW_UINT16:
    case HW_ZV16:
      return 2 * pixels;
    case HW_ZI:
    case HW_RI:
    case HW_ZV24:
      return 3 * pixels;
    case HW_IntensityOnly10BPP:
    case HW_RelativeIR:
      return (gen10 ? 1 : 2) * pixels;
    case HW_CALIBRATION:
      return (gen10 ? 5 : 3) * pixels;
    case HW_IRPACKEDRAW_12BPPDATA_UINT16:
      // Twelve bits per pixel: multiplying before dividing keeps the half byte, so 320 x 180 gives
      // 57600 * 3 / 2 = 86400, where 3 / 2 taken first would give 57600.
      return pixels * 3 / 2;
    case HW_ZV08:
      return pixels;
    case HW_ZV40:
      return 5 * pixels;
    default:
      return 0;
  }
}

int64_t FramePeriod100ns(int rate) {
  switch (rate) {
    case 15:
      return 666666;
    case 30:
      return 333333;
    case 50:
      return 200000;
    case 60:
      return 166666;
    case 100:
      return 100000;
    case 120:
      return 83333;
    case 200:
      return 50000;
    case 400:
      return 25000;
    case 600:
      return 16666;
    case 1200:
      return 8333;
    default:
      // An unlisted rate is rounded down to whole milliseconds: 90 gives 1000 / 90 = 11, so
      // 110000. Above 1000 the division gives 0, the same answer as for zero or a negative rate,
      // and CountMissedFrames tests for it before dividing.
      return rate > 0 ? int64_t{1000 / rate} * 10000 : 0;
  }
}

}  // namespace zanto_streams
