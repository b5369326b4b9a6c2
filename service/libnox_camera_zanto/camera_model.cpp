/*
 * Builds the camera's profile list from small tables of modes and holds the property translation
 * table. M410StreamProfiles asks IsLaterThanWindows7 once, and the answer selects both the colour
 * modes and the depth and infrared tables; Append then turns each mode into a profile. The
 * profiles come out as colour, depth, Y8 infrared and relative infrared, and are built anew on
 * each call, whereas the property map is built once and shared.
 */
#include "service/libnox_camera_zanto/camera_model.h"

#include "service/common/win32_helpers.h"

namespace zanto {
namespace {

// One size with its frame rate; a rate of 0 marks a bare size that still has to go through AtRate.
struct Mode {
  int32_t width, height, fps;
};

// Adds one profile per mode behind what `out` already holds, in the order of `modes`. Preset and
// options are left to the defaults of the profile's constructor.
void Append(std::vector<nox::ProfileInfo>& out, QVRImage::PixelFormat format,
            QVRCapture::StreamType type, const std::vector<Mode>& modes) {
  for (const Mode& m : modes) out.emplace_back(format, type, m.fps, m.width, m.height);
}

// Changes a copy, so the shared size table keeps its zero rates and can serve for both 30 and 60.
std::vector<Mode> AtRate(const std::vector<Mode>& sizes, int32_t fps) {
  std::vector<Mode> out = sizes;
  for (Mode& m : out) m.fps = fps;
  return out;
}

// The colour sizes below 720p; the two largest run at 30 frames per second only.
const std::vector<Mode> kSmallColorSizes = {{960, 540, 0}, {848, 480, 0}, {640, 480, 0},
                                            {640, 360, 0}, {424, 240, 0}, {320, 240, 0},
                                            {320, 180, 0}};

// Gives 9 modes up to Windows 7 (2 large sizes and 7 small ones at 60) and 16 on later versions,
// where the 7 small sizes also come at 30, ahead of those at 60.
std::vector<Mode> ColorModes(bool later) {
  std::vector<Mode> modes = {{1920, 1080, 30}, {1280, 720, 30}};
  if (later) {
    const std::vector<Mode> at30 = AtRate(kSmallColorSizes, 30);
    modes.insert(modes.end(), at30.begin(), at30.end());
  }
  const std::vector<Mode> at60 = AtRate(kSmallColorSizes, 60);
  modes.insert(modes.end(), at60.begin(), at60.end());
  return modes;
}

}  // namespace

std::vector<QVRCapture::StreamType> M410StreamTypes() {
  return {QVRCapture::STREAM_TYPE_COLOR, QVRCapture::STREAM_TYPE_DEPTH, QVRCapture::STREAM_TYPE_IR};
}

// The minor number counts only within major version 6: 6.1 gives false, while 6.2 and 10.0 give
// true.
bool IsLaterThanWindows7(const OSVERSIONINFOW& version) {
  return version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion > 1);
}

std::vector<nox::ProfileInfo> M410StreamProfiles(const OSVERSIONINFOW& version) {
  const bool later = IsLaterThanWindows7(version);
  std::vector<nox::ProfileInfo> out;
  const std::vector<Mode> color = ColorModes(later);
  // The whole mode list is repeated for each pixel format, which makes 3 x 9 = 27 colour profiles,
  // or 3 x 16 = 48 on later versions.
  for (QVRImage::PixelFormat format :
       {QVRImage::PIXEL_FORMAT_YUY2, QVRImage::PIXEL_FORMAT_RGB24, QVRImage::PIXEL_FORMAT_RGB32}) {
    Append(out, format, QVRCapture::STREAM_TYPE_COLOR, color);
  }
  if (later) {
    Append(out, QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH,
           {{640, 480, 30}, {640, 240, 30}, {640, 480, 60}, {640, 240, 60}, {640, 240, 110}});
    // The first five modes equal the depth modes above, so each depth mode has an infrared partner
    // of the same size and rate; the one at 300 has none. With the 5 depth, 6 Y8 and 4 relative
    // profiles the total is 48 + 15 = 63.
    Append(out, QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR,
           {{640, 480, 30},
            {640, 240, 30},
            {640, 480, 60},
            {640, 240, 60},
            {640, 240, 110},
            {640, 480, 300}});
    Append(out, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, QVRCapture::STREAM_TYPE_IR,
           {{640, 480, 200}, {640, 480, 100}, {640, 480, 60}, {640, 480, 30}});
  } else {
    // Here only 640x240 at 110 is offered for both depth and Y8. The 2 depth, 2 Y8 and 1 relative
    // profiles bring the total to 27 + 5 = 32.
    Append(out, QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH,
           {{640, 480, 60}, {640, 240, 110}});
    Append(out, QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR,
           {{640, 240, 110}, {640, 480, 300}});
    Append(out, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, QVRCapture::STREAM_TYPE_IR,
           {{640, 480, 200}});
  }
  return out;
}

// Only adds the version lookup, so the other overload gives the same list for the same version on
// whatever system it runs.
std::vector<nox::ProfileInfo> M410StreamProfiles() {
  return M410StreamProfiles(kolva::win32::GetOSVersionInfo());
}

const std::map<uint32_t, Zanto::Property>& M410PropertyMap() {
  using P = QVRCapture::Device;
  // A property with two values uses its own id for the first half (x or minimum) and the id plus 1
  // for the second (y or maximum). Keys must be distinct: of two entries with the same key only
  // one would stay in the map, without an error.
  static const std::map<uint32_t, Zanto::Property> kMap = {
      {P::PROPERTY_COLOR_EXPOSURE, Zanto::ZANTO_PROPERTY_COLOR_EXPOSURE},
      {P::PROPERTY_COLOR_BRIGHTNESS, Zanto::ZANTO_PROPERTY_COLOR_BRIGHTNESS},
      {P::PROPERTY_COLOR_CONTRAST, Zanto::ZANTO_PROPERTY_COLOR_CONTRAST},
      {P::PROPERTY_COLOR_SATURATION, Zanto::ZANTO_PROPERTY_COLOR_SATURATION},
      {P::PROPERTY_COLOR_HUE, Zanto::ZANTO_PROPERTY_COLOR_HUE},
      {P::PROPERTY_COLOR_GAMMA, Zanto::ZANTO_PROPERTY_COLOR_GAMMA},
      {P::PROPERTY_COLOR_WHITE_BALANCE, Zanto::ZANTO_PROPERTY_COLOR_WHITE_BALANCE},
      {P::PROPERTY_COLOR_SHARPNESS, Zanto::ZANTO_PROPERTY_COLOR_SHARPNESS},
      {P::PROPERTY_COLOR_BACK_LIGHT_COMPENSATION,
       Zanto::ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION},
      {P::PROPERTY_COLOR_GAIN, Zanto::ZANTO_PROPERTY_COLOR_GAIN},
      {P::PROPERTY_COLOR_POWER_LINE_FREQUENCY, Zanto::ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY},
      {P::PROPERTY_COLOR_FOCAL_LENGTH_MM, Zanto::ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM},
      {P::PROPERTY_DEPTH_CONFIDENCE_THRESHOLD, Zanto::ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD},
      {P::PROPERTY_DEPTH_FOCAL_LENGTH_MM, Zanto::ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM},
      {P::PROPERTY_COLOR_FIELD_OF_VIEW, Zanto::ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X},
      {P::PROPERTY_COLOR_FIELD_OF_VIEW + 1, Zanto::ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y},
      {P::PROPERTY_COLOR_FOCAL_LENGTH, Zanto::ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X},
      {P::PROPERTY_COLOR_FOCAL_LENGTH + 1, Zanto::ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y},
      {P::PROPERTY_COLOR_PRINCIPAL_POINT, Zanto::ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_X},
      {P::PROPERTY_COLOR_PRINCIPAL_POINT + 1, Zanto::ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y},
      {P::PROPERTY_DEPTH_FIELD_OF_VIEW, Zanto::ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_X},
      {P::PROPERTY_DEPTH_FIELD_OF_VIEW + 1, Zanto::ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y},
      {P::PROPERTY_DEPTH_SENSOR_RANGE, Zanto::ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN},
      {P::PROPERTY_DEPTH_SENSOR_RANGE + 1, Zanto::ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX},
      {P::PROPERTY_DEPTH_FOCAL_LENGTH, Zanto::ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X},
      {P::PROPERTY_DEPTH_FOCAL_LENGTH + 1, Zanto::ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y},
      {P::PROPERTY_DEPTH_PRINCIPAL_POINT, Zanto::ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_X},
      {P::PROPERTY_DEPTH_PRINCIPAL_POINT + 1, Zanto::ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y},
      {P::PROPERTY_ZANTO_LASER_POWER, Zanto::ZANTO_PROPERTY_MF_LASER_POWER},
      {P::PROPERTY_ZANTO_ACCURACY, Zanto::ZANTO_PROPERTY_MF_ACCURACY},
      {P::PROPERTY_ZANTO_FILTER_OPTION, Zanto::ZANTO_PROPERTY_MF_FILTER_OPTION},
      {P::PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF, Zanto::ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE},
  };
  return kMap;
}

}  // namespace zanto
