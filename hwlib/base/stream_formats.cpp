/*
 * Translates the stream enumerations into pixel sizes and log texts. ResolutionDimensions checks
 * the range and then indexes a constant table, while each ToString overload uses a switch and
 * hands values without a name to Fallback. The stream operators go through ToString, so logged and
 * returned texts are the same.
 */
#include "hwlib/base/stream_formats.h"

#include <ostream>

namespace Zanto {
namespace {

// Keeps the number readable when there is no name: type "Zanto::TColorFormat" with value 9 becomes
// "(Zanto::TColorFormat)9".
std::string Fallback(const char* type, int32_t value) {
  return std::string("(") + type + ")" + std::to_string(value);
}

struct Dimensions {
  int width;
  int height;
};
// The order must follow TSurfaceResolution from Res_320x180 on, because the position is the
// enumerator's value minus 1: Res_640x480 is 5 and selects entry 4, {640, 480}.
constexpr Dimensions kDimensions[] = {{320, 180},  {320, 240},  {424, 240}, {640, 240},
                                      {640, 480},  {640, 360},  {848, 480}, {960, 540},
                                      {1280, 720}, {1920, 1080}};

}  // namespace

bool ResolutionDimensions(TSurfaceResolution resolution, int& width, int& height) {
  // Refuses Res_None, Res_Count and stray numbers before the table is indexed; both outputs are
  // still written, so the caller never keeps old sizes.
  if (resolution < Res_320x180 || resolution > Res_1920x1080) {
    width = 0;
    height = 0;
    return false;
  }
  const Dimensions& d = kDimensions[resolution - Res_320x180];
  width = d.width;
  height = d.height;
  return true;
}

std::string ToString(TColorFormat value) {
  switch (value) {
    case ColorFormat_None:
      return "ColorFormat_None";
    case ColorFormat_YUY2:
      return "ColorFormat_YUY2";
    case ColorFormat_RGB24:
      return "ColorFormat_RGB24";
    case ColorFormat_RGB32:
      return "ColorFormat_RGB32";
    case ColorFormat_BGR24:
      return "ColorFormat_BGR24";
    case ColorFormat_BGR32:
      return "ColorFormat_BGR32";
    case ColorFormat_INV_RAW16:
      return "ColorFormat_INV_RAW16";
  }
  // Reached when the stored number matches no enumerator, which a fixed-width enumeration can
  // hold.
  return Fallback("Zanto::TColorFormat", value);
}

std::string ToString(TDepthFormat value) {
  // The internal formats above DepthFormat_Last have no text of their own.
  switch (static_cast<int32_t>(value)) {
    case DepthFormat_None:
      return "DepthFormat_None";
    case DepthFormat_Z:
      return "DepthFormat_Z";
    case DepthFormat_R:
      return "DepthFormat_R";
    case DepthFormat_HighFPSIntensity8bpp:
      // Two enumerators share the value 4, so the text has to name both.
      return "DepthFormat_HighFPSIntensity8bpp/DepthFormat_HighFPSIntensity";
    case DepthFormat_RelativeIR:
      return "DepthFormat_RelativeIR";
    case DepthFormat_Last:
      return "DepthFormat_Last";
    // DepthFormat_ZI24, for example, ends up as "(Zanto::TDepthFormat)5050".
    default:
      break;
  }
  return Fallback("Zanto::TDepthFormat", value);
}

std::string ToString(TSurfaceResolution value) {
  switch (value) {
    case Res_None:
      return "Res_None";
    case Res_320x180:
      return "Res_320x180";
    case Res_320x240:
      return "Res_320x240";
    case Res_424x240:
      return "Res_424x240";
    case Res_640x240:
      return "Res_640x240";
    case Res_640x480:
      return "Res_640x480";
    case Res_640x360:
      return "Res_640x360";
    case Res_848x480:
      return "Res_848x480";
    case Res_960x540:
      return "Res_960x540";
    case Res_1280x720:
      return "Res_1280x720";
    case Res_1920x1080:
      return "Res_1920x1080";
    // The end marker has a text here, although ResolutionDimensions refuses it.
    case Res_Count:
      return "Res_Count";
  }
  return Fallback("Zanto::TSurfaceResolution", value);
}

std::string ToString(TIntensityAdditionType value) {
  switch (value) {
    case IntensityAddition_None:
      return "IntensityAddition_None";
    case IntensityAddition_8BPP_UINT8:
      return "IntensityAddition_8BPP_UINT8";
  }
  return Fallback("Zanto::TIntensityAdditionType", value);
}

std::ostream& operator<<(std::ostream& os, TColorFormat value) { return os << ToString(value); }
std::ostream& operator<<(std::ostream& os, TDepthFormat value) { return os << ToString(value); }
std::ostream& operator<<(std::ostream& os, TSurfaceResolution value) {
  return os << ToString(value);
}
std::ostream& operator<<(std::ostream& os, TIntensityAdditionType value) {
  return os << ToString(value);
}

}  // namespace Zanto
