// The optical intrinsics of the two cameras, the same in both library generations: fixed
// values, and some scaled to the resolution of the stream configured now.
#include "hwlib/hal/utility/camera_intrinsics.h"

using namespace Zanto;

namespace {

struct Size {
  int width, height;
};

// The resolution's own size, Res_None taken as 640 x 480.
Size SizeOf(TSurfaceResolution resolution) {
  switch (resolution) {
    case Res_320x180:
      return {320, 180};
    case Res_320x240:
      return {320, 240};
    case Res_424x240:
      return {424, 240};
    case Res_640x240:
      return {640, 240};
    case Res_640x480:
      return {640, 480};
    case Res_640x360:
      return {640, 360};
    case Res_848x480:
      return {848, 480};
    case Res_960x540:
      return {960, 540};
    case Res_1280x720:
      return {1280, 720};
    case Res_1920x1080:
      return {1920, 1080};
    // Values without a case of their own also land here, so a size is never zero and the division
    // by the depth width in ComputeCameraIntrinsic stays defined.
    default:
      return {640, 480};
  }
}

// A property with its single value, which CameraIntrinsicInfo reports as both ends of the range
// and as the default.
struct RangeEntry {
  Property property;
  float defaultValue;
};
// These values do not follow the stream resolution: the colour focal length 1328.5715, for
// example, is the one that ComputeCameraIntrinsic yields at 1920 x 1080. The constants there are
// separate literals, so a changed value has to be edited in both places.
constexpr RangeEntry kRanges[] = {
    {ZANTO_PROPERTY_DEPTH_SENSOR_RANGE, 0.0f},
    {ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX, 2047.0f},
    {ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW, 72.0f},
    {ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y, 55.0f},
    {ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH, 463.88889f},
    {ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y, 463.88889f},
    {ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM, 1.67f},
    {ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y, 1.67f},
    {ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT, 320.0f},
    {ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y, 240.0f},
    {ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, 71.1f},
    {ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y, 43.8f},
    {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, 1328.5715f},
    {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y, 1328.5715f},
    {ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, 965.03f},
    {ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y, 499.75f},
    {ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW, 68.14f},
    {ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_Y, 53.79f},
    {ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH, 473.11f},
    {ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y, 473.11f},
    {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM, 1.86f},
    {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_Y, 1.86f},
};

}  // namespace

// Looks up both stream sizes first, then either returns a constant or scales a value linearly with
// the width or height of the stream concerned.
bool ComputeCameraIntrinsic(Property property, TSurfaceResolution colorResolution,
                            TSurfaceResolution depthResolution, float& value) {
  const Size color = SizeOf(colorResolution);
  const Size depth = SizeOf(depthResolution);
  const float cw = static_cast<float>(color.width), ch = static_cast<float>(color.height);
  const float dw = static_cast<float>(depth.width), dh = static_cast<float>(depth.height);
  switch (property) {
    case ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW:
      value = 71.0999985f;
      return true;
    case ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y:
      value = 43.7999992f;
      return true;
    case ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT:
      // The reference value belongs to a width of 1920: a 640-wide stream gives 640 / 1920 *
      // 965.03 = 321.68. Res_None needs its own test because SizeOf would turn it into 640 x 480
      // and so return 321.68 instead of the full 965.03.
      value = colorResolution == Res_None ? 965.030029f : cw / 1920.0f * 965.030029f;
      return true;
    case ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y:
      // Same scheme against a height of 1080: 720 lines give 720 / 1080 * 499.75 = 333.17.
      value = colorResolution == Res_None ? 499.75f : ch / 1080.0f * 499.75f;
      return true;
    case ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW:
      value = 72.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y:
      value = 55.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_SENSOR_RANGE:
      value = 0.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX:
      value = 2047.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT:
      value = 320.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y:
      // At 640 x 240 the vertical centre is halved along with the line count.
      value = depthResolution == Res_640x240 ? 120.0f : 240.0f;
      return true;
    case ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW:
      value = 68.1399994f;
      return true;
    case ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_Y:
      value = 53.7900009f;
      return true;
    case ZANTO_PROPERTY_COLOR_FOCAL_LENGTH: {
      // The two 4:3 sizes are computed against 1440 sensor columns instead of 1920, which keeps
      // the horizontal result equal to the vertical one: 640 x 480 gives 1.86 / (1440 * 0.0014) *
      // 640 = 590.48, and the case below gives 480 * 1.2301588 = 590.48.
      const float sensor =
          (colorResolution == Res_320x240 || colorResolution == Res_640x480) ? 1440.0f : 1920.0f;
      value = 1.86000001f / (sensor * 0.0014f) * cw;
      return true;
    }
    case ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y:
      // 1080 lines give 1328.57, the same as the horizontal value at 1920 x 1080.
      value = ch * 1.2301588f;
      return true;
    case ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH:
      // The width cancels out, leaving 1.67 / 0.0036 = 463.89, the default listed in kRanges.
      value = 1.66999996f / (dw * 0.0036f) * dw;
      return true;
    case ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y:
      // 480 lines give 463.89, and 240 lines give 231.94.
      value = dh * 0.9664352f;
      return true;
    case ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM:
    case ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_Y:
      value = 1.86000001f;
      return true;
    case ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM:
    case ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y:
      value = 1.66999996f;
      return true;
    default:
      return false;
  }
}

bool CameraIntrinsicInfo(Property property, RangeF32& range, float& step, float& defaultValue,
                         bool& autoCapable) {
  // Linear search; the outputs are written only after a match, which is what leaves them untouched
  // for an unknown property.
  for (const RangeEntry& entry : kRanges) {
    if (entry.property != property) continue;
    range = {entry.defaultValue, entry.defaultValue};
    step = 0;
    defaultValue = entry.defaultValue;
    autoCapable = false;
    return true;
  }
  return false;
}

int CameraIntrinsicSize(TSurfaceResolution resolution, int* width, int* height) {
  // Relies on the resolutions from Res_320x180 to Res_1920x1080 being consecutive and each having
  // a case in SizeOf; one added in between without a case would be reported as 640 x 480. The test
  // also keeps that fallback size from being returned for values outside the range.
  if (resolution >= Res_320x180 && resolution <= Res_1920x1080) {
    const Size size = SizeOf(resolution);
    // Either pointer may be null when the caller wants just one dimension.
    if (width) *width = size.width;
    if (height) *height = size.height;
  }
  return 0;
}
