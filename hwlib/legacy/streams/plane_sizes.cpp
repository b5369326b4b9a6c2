/*
 * Works out how many bytes a profile needs on both sides of the processor chain: the planes the
 * wrapper offers for output and the raw sample the chain reads. The stream uses the first to
 * allocate its pool and the second to refuse short samples. MissedFrames stands apart and turns
 * the distance between two time stamps into a count of lost frames.
 */
#include "hwlib/legacy/streams/plane_sizes.h"

#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/handler/stream_parts.h"

using namespace Zanto;

namespace zantodll_streams {

namespace {

constexpr float kInfraredBytesPerPixel = 1;
constexpr float kUvMapBytesPerPixel = 8;       // two floats
constexpr float kVerticesBytesPerPixel = 12;   // three floats
constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units

// The width is widened before the multiplication, so the product is computed in 64 bits.
int64_t Pixels(TSurfaceResolution resolution) {
  int width = 0, height = 0;
  ResolutionDimensions(resolution, width, height);
  return int64_t{width} * height;
}

}  // namespace

float DepthBytesPerPixel(const TZANTOStreamProfile& profile) {
  return DepthFormatBytesPerPixel(profile.depthFormat, profile.depthUnit, true);
}

// Infrared, UV map and vertices share the depth image's dimensions. They are sized only for a
// stream with depth, whatever their flags say.
PlaneSizes ComputePlaneSizes(const TZANTOStreamProfile& profile) {
  PlaneSizes s;
  if (StreamHasColor(profile.streamType)) {
    ResolutionDimensions(profile.colorResolution, s.colorWidth, s.colorHeight);
    s.color = PlaneBytes(ColorBytesPerPixel(profile.colorFormat), s.colorWidth, s.colorHeight);
  }
  if (StreamHasDepth(profile.streamType)) {
    ResolutionDimensions(profile.depthResolution, s.depthWidth, s.depthHeight);
    s.depth = PlaneBytes(DepthBytesPerPixel(profile), s.depthWidth, s.depthHeight);
    // Infrared needs exactly 1, while the two flags below accept any value but 0.
    // RawDepthSampleBytes tests infrared the same way, and the two must stay alike.
    if (profile.irEnabled == 1)
      s.infrared = PlaneBytes(kInfraredBytesPerPixel, s.depthWidth, s.depthHeight);
    if (profile.uvMapEnabled != 0)
      s.uvMap = PlaneBytes(kUvMapBytesPerPixel, s.depthWidth, s.depthHeight);
    if (profile.verticesEnabled != 0)
      s.vertices = PlaneBytes(kVerticesBytesPerPixel, s.depthWidth, s.depthHeight);
  }
  return s;
}

// The sizes must come from ComputePlaneSizes for the same profile, because the stream type decides
// which of them count.
uint32_t ExternalBlockSize(const TZANTOStreamProfile& profile, const PlaneSizes& sizes) {
  return ExternalBlockBytes(profile.streamType, sizes, kBlockHeaderBytes);
}

int64_t RawColorSampleBytes(const TZANTOStreamProfile& profile) {
  // Every colour processor reads two bytes per pixel (YUY2, or the raw 16-bit form).
  const int format = profile.colorFormat;
  // The same range, 1 to 6, for which BuildChain adds a colour processor. A format added there
  // needs its size here too.
  if (format < ColorFormat_YUY2 || format > ColorFormat_INV_RAW16) return 0;
  return 2 * Pixels(profile.colorResolution);
}

// Must follow the processors: a value too small here would let them read past the end of the
// sample.
int64_t RawDepthSampleBytes(const TZANTOStreamProfile& profile) {
  const int64_t pixels = Pixels(profile.depthResolution);
  switch (static_cast<int>(profile.depthFormat)) {
    case DepthFormat_Z:
    case DepthFormat_R:
      // Infrared adds a third byte to each pixel: 640 x 480 needs 921600 bytes with it and 614400
      // without.
      return (profile.irEnabled == 1 ? 3 : 2) * pixels;
    case DepthFormat_HighFPSIntensity8bpp:
    case DepthFormat_RelativeIR:
    case DepthFormat_ZV08:
      return pixels;
    case DepthFormat_IRPackedRaw12bpp:
      // Multiplied first, since 3 / 2 in whole numbers would be 1.
      return pixels * 3 / 2;
    case DepthFormat_RawUint16:
    case DepthFormat_ZV16:
      return 2 * pixels;
    case DepthFormat_ZI24:
    case DepthFormat_RI24:
    case DepthFormat_ZV24:
      return 3 * pixels;
    case DepthFormat_Calibration:
    case DepthFormat_ZV40:
      return 5 * pixels;
    default:
      return 0;
  }
}

// At rate 30 the period is 333333 units. Stamps 1000000 apart span 3 periods, so 2 frames are
// missing. Division rounds down, so a gap of 1.9 periods still counts as none.
int MissedFrames(int64_t previous, int64_t current, int rate) {
  if (rate <= 0 || current <= previous) return 0;
  const int64_t period = kUnitsPerSecond / rate;
  // A rate above 10000000 rounds the period down to 0, which must not reach the division.
  if (period == 0) return 0;
  const int64_t missed = (current - previous) / period - 1;
  // A gap shorter than one period gives -1, reported as 0.
  return missed > 0 ? static_cast<int>(missed) : 0;
}

}  // namespace zantodll_streams
