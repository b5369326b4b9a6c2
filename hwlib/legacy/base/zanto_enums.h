// Enumerations of the older interface: stream selector, log levels, event types, stream formats,
// resolutions, camera properties and the hardware output formats. Their values travel inside the
// exported records and calls, so they are fixed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zanto {

enum TStreamType : int32_t {
  StreamType_Color = 0,
  StreamType_Depth = 1,
  StreamType_ColorAndDepth = 2,  // a synchronised colour and depth pair
};

// Levels of the file log; 1000 switches it off. The library itself writes at 1 and 50 only.
enum TLogLevel : int32_t {
  LogLevel_Debug = 1,
  LogLevel_Info = 5,
  LogLevel_Warning = 10,
  LogLevel_Error = 50,
  LogLevel_Fatal = 100,
  LogLevel_Off = 1000,
};

enum TZANTOEventType : int32_t {
  DeviceConnected = 0,
  DeviceDisconnected = 1,
  FirmwareUpdateRecommended = 2,
  CalibrationTableUpdateRecommended = 3,  // defined and dispatched; nothing raises it
  DFUDeviceConnected = 4,
  DepthCameraHWError = 5,
  ColorCameraHWError = 6,
};

enum TColorFormat : int32_t {
  ColorFormat_None = 0,
  ColorFormat_YUY2 = 1,
  ColorFormat_RGB24 = 2,
  ColorFormat_RGB32 = 3,
  ColorFormat_BGR24 = 4,
  ColorFormat_BGR32 = 5,
  ColorFormat_INV_RAW16 = 6,  // only after OpenRestrictedAbilities
};

enum TDepthFormat : int32_t {
  DepthFormat_None = 0,
  DepthFormat_Z = 1,
  DepthFormat_R = 2,
  DepthFormat_HighFPSIntensity8bpp = 4,
  DepthFormat_HighFPSIntensity = 4,
  DepthFormat_RelativeIR = 8,
  DepthFormat_Last = 5000,  // the internal formats 5020 to 5100 lie above
};

enum TSurfaceResolution : int32_t {
  Res_None = 0,
  Res_320x180 = 1,
  Res_320x240 = 2,
  Res_424x240 = 3,
  Res_640x240 = 4,
  Res_640x480 = 5,
  Res_640x360 = 6,
  Res_848x480 = 7,
  Res_960x540 = 8,
  Res_1280x720 = 9,
  Res_1920x1080 = 10,
  Res_Other = 11,  // any other size
};

// Camera property identifiers, in one table: X(name, value). Names that share a value are
// aliases. 238 (colour exposure priority) belongs to the current generation only.
#define ZANTO_PROPERTY_TABLE(X)                                        \
  X(ZANTO_PROPERTY_COLOR_EXPOSURE, 1)                                  \
  X(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 2)                                \
  X(ZANTO_PROPERTY_COLOR_CONTRAST, 3)                                  \
  X(ZANTO_PROPERTY_COLOR_SATURATION, 4)                                \
  X(ZANTO_PROPERTY_COLOR_HUE, 5)                                       \
  X(ZANTO_PROPERTY_COLOR_GAMMA, 6)                                     \
  X(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, 7)                             \
  X(ZANTO_PROPERTY_COLOR_SHARPNESS, 8)                                 \
  X(ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, 9)                   \
  X(ZANTO_PROPERTY_COLOR_GAIN, 10)                                     \
  X(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 11)                     \
  X(ZANTO_PROPERTY_DEPTH_MIRROR, 204)                                  \
  X(ZANTO_PROPERTY_COLOR_MIRROR, 205)                                  \
  X(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, 207)                           \
  X(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X, 207)                         \
  X(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y, 208)                         \
  X(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, 213)                         \
  X(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_X, 213)                       \
  X(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y, 214)                       \
  X(ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW, 215)                           \
  X(ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_X, 215)                         \
  X(ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y, 216)                         \
  X(ZANTO_PROPERTY_DEPTH_SENSOR_RANGE, 217)                            \
  X(ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN, 217)                        \
  X(ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX, 218)                        \
  X(ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT, 221)                         \
  X(ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_X, 221)                       \
  X(ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y, 222)                       \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW, 223)               \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_X, 223)             \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_Y, 224)             \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH, 225)                \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, 225)              \
  X(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y, 226)              \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, 230)                            \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X, 230)                          \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X, 230)                \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y, 231)                          \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_Y, 231)                \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH, 232)                            \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X, 232)                \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y, 233)                \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM, 234)                         \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_X, 234)                    \
  X(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_Y, 235)                    \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM, 236)                         \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_X, 236)                    \
  X(ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y, 237)                    \
  X(ZANTO_PROPERTY_MF_LASER_POWER, 5004)                               \
  X(ZANTO_PROPERTY_MF_ACCURACY, 5005)                                  \
  X(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 5007)                     \
  X(ZANTO_PROPERTY_MF_POWER_GEAR, 5008)                                \
  X(ZANTO_PROPERTY_MF_FILTER_OPTION, 5009)                             \
  X(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, 5013)                \
  X(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 5020)                               \
  X(ZANTO_PROPERTY_CUSTOMIZED, 0x4000000)

enum Property : int32_t {
#define ZANTO_PROPERTY_ENUMERATOR(name, value) name = value,
  ZANTO_PROPERTY_TABLE(ZANTO_PROPERTY_ENUMERATOR)
#undef ZANTO_PROPERTY_ENUMERATOR
};

struct RangeF32 {
  float min;
  float max;
};
static_assert(sizeof(RangeF32) == 8);

// "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW/ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X": the names of a value
// joined by "/"; "(Zanto::Property)" and the number for a value without a name.
std::string ToString(Property value);
std::ostream& operator<<(std::ostream& os, Property value);

}  // namespace Zanto

// The hardware stream format the HAL sets on a video device; names in hal/hal_names.h.
enum TCameraOutputType : int32_t {
  HW_ColorNone = 0,
  HW_DepthNone = 1,
  HW_YUY = 2,
  HW_RGB24 = 3,
  HW_RGB32 = 4,
  HW_BGR24 = 5,
  HW_BGR32 = 6,
  HW_INV_RAW16 = 7,
  HW_Z = 8,
  HW_ZI = 9,
  HW_R = 10,
  HW_RI = 11,
  HW_IntensityOnly = 12,
  HW_RelativeIR = 13,
  HW_IntensityOnly8BPP = 14,
  HW_CALIBRATION_40BIT = 15,
  HW_RAW_UINT16 = 16,
  HW_IRPACKEDRAW_12BPPDATA_UINT16 = 17,
  HW_ZV08 = 18,
  HW_ZV16 = 19,
  HW_ZV24 = 20,
  HW_ZV40 = 21,
};
