/*
 * Turns camera properties, hardware output formats and camera parts into the texts that log lines
 * show. Properties are looked up in a table because several names can share one number, while the
 * other two enumerations go through a switch. A value that is not listed still yields text, namely
 * its type tag followed by the number, so a log line keeps the raw value. The stream operators
 * only forward to the matching ToString, so streamed and converted text are the same.
 */
#include "hwlib/base/hal_types.h"

#include <ostream>
#include <unordered_map>

namespace {

// The int32_t parameter lets all three enumerations share this helper, since unscoped enumerators
// convert to it implicitly. For example, the tag "(TCamType)" with value 9 would give
// "(TCamType)9".
std::string Fallback(const char* tag, int32_t value) { return tag + std::to_string(value); }

}  // namespace

namespace Zanto {

// Properties defined as an offset from ZANTO_PROPERTY_CUSTOMIZED have no entry of their own:
// 0x4000000 + 1 prints as "(Zanto::Property)67108865".
std::string ToString(Property value) {
  // Built once, on the first call, and only read afterwards, so concurrent callers need no lock.
  // Keys must be unique, so names that share a number are joined with "/" in one entry: 207 prints
  // both the field of view and its X name. A duplicate key would be dropped silently, leaving its
  // text unseen.
  static const std::unordered_map<int32_t, const char*> names = {
      {1, "ZANTO_PROPERTY_COLOR_EXPOSURE"},
      {2, "ZANTO_PROPERTY_COLOR_BRIGHTNESS"},
      {3, "ZANTO_PROPERTY_COLOR_CONTRAST"},
      {4, "ZANTO_PROPERTY_COLOR_SATURATION"},
      {5, "ZANTO_PROPERTY_COLOR_HUE"},
      {6, "ZANTO_PROPERTY_COLOR_GAMMA"},
      {7, "ZANTO_PROPERTY_COLOR_WHITE_BALANCE"},
      {8, "ZANTO_PROPERTY_COLOR_SHARPNESS"},
      {9, "ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION"},
      {10, "ZANTO_PROPERTY_COLOR_GAIN"},
      {11, "ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY"},
      {204, "ZANTO_PROPERTY_DEPTH_MIRROR"},
      {205, "ZANTO_PROPERTY_COLOR_MIRROR"},
      {207, "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW/ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X"},
      {208, "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y"},
      {213, "ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT/ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_X"},
      {214, "ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y"},
      {215, "ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW/ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_X"},
      {216, "ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y"},
      {217, "ZANTO_PROPERTY_DEPTH_SENSOR_RANGE/ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN"},
      {218, "ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX"},
      {221, "ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT/ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_X"},
      {222, "ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y"},
      {223,
       "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW/"
       "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_X"},
      {224, "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_Y"},
      {225,
       "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH/"
       "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X"},
      {226, "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y"},
      {230,
       "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X/"
       "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X"},
      {231, "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_Y"},
      {232, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH/ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X"},
      {233, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y"},
      {234, "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_X"},
      {235, "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_Y"},
      {236, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM/ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_X"},
      {237, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y"},
      {238, "ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY"},
      {5004, "ZANTO_PROPERTY_MF_LASER_POWER"},
      {5005, "ZANTO_PROPERTY_MF_ACCURACY"},
      {5007, "ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE"},
      {5008, "ZANTO_PROPERTY_MF_POWER_GEAR"},
      {5009, "ZANTO_PROPERTY_MF_FILTER_OPTION"},
      {5013, "ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD"},
      {5020, "ZANTO_PROPERTY_MF_DYNAMIC_FPS"},
      {0x4000000, "ZANTO_PROPERTY_CUSTOMIZED"},
  };
  auto it = names.find(static_cast<int32_t>(value));
  if (it != names.end()) return it->second;
  return Fallback("(Zanto::Property)", value);
}

// Without this overload an unscoped enumeration would stream as a plain integer. It sits in Zanto
// beside its type, so argument-dependent lookup finds it from any namespace.
std::ostream& operator<<(std::ostream& os, Property value) { return os << ToString(value); }

}  // namespace Zanto

std::string ToString(TCameraOutputType value) {
  // There is no default label, so a compiler that checks switches over enumerations can report an
  // enumerator added without a text. Values outside the list leave the switch and reach the
  // fallback below.
  switch (value) {
    case HW_ColorNone:
      return "HW_ColorNone";
    case HW_DepthNone:
      return "HW_DepthNone";
    case HW_YUY:
      return "HW_YUY";
    case HW_RGB24:
      return "HW_RGB24";
    case HW_RGB32:
      return "HW_RGB32";
    case HW_BGR24:
      return "HW_BGR24";
    case HW_BGR32:
      return "HW_BGR32";
    case HW_INV_RAW16:
      return "HW_INV_RAW16";
    case HW_Z:
      return "HW_Z";
    case HW_ZI:
      return "HW_ZI";
    case HW_R:
      return "HW_R";
    case HW_RI:
      return "HW_RI";
    case HW_IntensityOnly:
      return "HW_IntensityOnly";
    case HW_RelativeIR:
      return "HW_RelativeIR";
    case HW_IntensityOnly10BPP:
      return "HW_IntensityOnly10BPP";
    case HW_CALIBRATION:
      return "HW_CALIBRATION";
    case HW_RAW_UINT16:
      return "HW_RAW_UINT16";
    case HW_IRPACKEDRAW_12BPPDATA_UINT16:
      return "HW_IRPACKEDRAW_12BPPDATA_UINT16";
    case HW_ZV08:
      return "HW_ZV08";
    case HW_ZV16:
      return "HW_ZV16";
    case HW_ZV24:
      return "HW_ZV24";
    case HW_ZV40:
      return "HW_ZV40";
  }
  return Fallback("(TCameraOutputType)", value);
}

// CamType_NoneOrError is a named value and prints its name; the fallback serves only numbers
// outside the four cases.
std::string ToString(TCamType value) {
  switch (value) {
    case CamType_Color:
      return "CamType_Color";
    case CamType_Depth:
      return "CamType_Depth";
    case CamType_Both:
      return "CamType_Both";
    case CamType_NoneOrError:
      return "CamType_NoneOrError";
  }
  return Fallback("(TCamType)", value);
}

std::ostream& operator<<(std::ostream& os, TCameraOutputType value) {
  return os << ToString(value);
}
std::ostream& operator<<(std::ostream& os, TCamType value) { return os << ToString(value); }
