/*
 * Folds a client's list of profiles into the single stream profile record the camera library
 * takes. Each profile writes either the colour fields or the depth fields, so one colour and one
 * depth profile can share the record without disturbing each other. The shared fields, stream type
 * and frame rate, keep what the last profile wrote, until a synced set with colour replaces the
 * type at the end.
 */
#include "service/libnox_camera_zanto/stream_profile_conversion.h"

#include <stdexcept>

#include "core/logging/log_utils.h"

namespace zanto {
namespace {

// Y8 at exactly this rate selects the library's high-rate intensity format; at 299 or 60 it falls
// back to the depth format.
constexpr int32_t kHighFpsIntensityRate = 300;

// The refused format goes to the log before the exception leaves.
void ReportWrongFormat(int32_t format) { TSSDK_LOG(40000, "Wrong format: %d", format); }

// Infrared is switched on for each depth-side format, plain depth included. The colour fields are
// left alone, so an earlier colour profile survives.
void SetDepthSide(Zanto::TZANTOStreamProfile& out, Zanto::TDepthFormat format,
                  const nox::ProfileInfo& profile) {
  out.streamType = Zanto::StreamType_Depth;
  out.depthFormat = format;
  out.depthResolution = ResolutionOf(profile.width, profile.height);
  out.irEnabled = 1;
  out.uvMapEnabled = 0;
  out.depthUnit = 0;
}

// Writes no depth field, which lets the order of colour and depth in the set vary.
void SetColor(Zanto::TZANTOStreamProfile& out, Zanto::TColorFormat format,
              const nox::ProfileInfo& profile) {
  out.streamType = Zanto::StreamType_Color;
  out.colorFormat = format;
  out.colorResolution = ResolutionOf(profile.width, profile.height);
}

}  // namespace

Zanto::TSurfaceResolution ResolutionOf(int32_t width, int32_t height) {
  struct Entry {
    int32_t width, height;
    Zanto::TSurfaceResolution resolution;
  };
  static constexpr Entry kTable[] = {
      {320, 180, Zanto::Res_320x180},   {320, 240, Zanto::Res_320x240},
      {424, 240, Zanto::Res_424x240},   {640, 240, Zanto::Res_640x240},
      {640, 480, Zanto::Res_640x480},   {640, 360, Zanto::Res_640x360},
      {848, 480, Zanto::Res_848x480},   {960, 540, Zanto::Res_960x540},
      {1280, 720, Zanto::Res_1280x720}, {1920, 1080, Zanto::Res_1920x1080},
  };
  // Both sides must match exactly: 640x480 is found, while 480x640 or 640x400 runs through the
  // table and ends in Res_Count.
  for (const Entry& e : kTable) {
    if (e.width == width && e.height == height) return e.resolution;
  }
  return Zanto::Res_Count;
}

// For a synced set of YUY2 and DEPTH, both 640x480 at 30, the first pass fills the colour half,
// the second the depth half, and the type ends as ColorAndDepth with fps 30.
Zanto::TZANTOStreamProfile JvDataDesc2TZANTOStreamProfile(const nox::ProfileSet& set) {
  Zanto::TZANTOStreamProfile out{};
  for (const nox::ProfileInfo& profile : set.profiles) {
    switch (profile.format) {
      case QVRImage::PIXEL_FORMAT_YUY2:
        SetColor(out, Zanto::ColorFormat_YUY2, profile);
        break;
      case QVRImage::PIXEL_FORMAT_RGB32:
        SetColor(out, Zanto::ColorFormat_BGR32, profile);
        break;
      case QVRImage::PIXEL_FORMAT_RGB24:
        SetColor(out, Zanto::ColorFormat_BGR24, profile);
        break;
      case QVRImage::PIXEL_FORMAT_DEPTH:
        SetDepthSide(out, Zanto::DepthFormat_Z, profile);
        break;
      case QVRImage::PIXEL_FORMAT_Y8:
        SetDepthSide(out,
                     profile.fps == kHighFpsIntensityRate ? Zanto::DepthFormat_HighFPSIntensity8bpp
                                                          : Zanto::DepthFormat_Z,
                     profile);
        break;
      case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
        SetDepthSide(out, Zanto::DepthFormat_RelativeIR, profile);
        break;
      default:
        ReportWrongFormat(profile.format);
        throw std::invalid_argument("Wrong format");
    }
    // One rate serves the whole record, so for profiles with different rates the last one counts.
    out.fps = profile.fps;
    out.reserved = 1;
  }
  // Has to follow the loop, because each setter overwrites the type with its own single-stream
  // value.
  if (set.synced && out.colorFormat != Zanto::ColorFormat_None) {
    out.streamType = Zanto::StreamType_ColorAndDepth;
  }
  return out;
}

}  // namespace zanto
