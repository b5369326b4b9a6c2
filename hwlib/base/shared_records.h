// Records both library generations export with the same layout: the name and path of one of a
// camera's interfaces, the hardware revision, the OEM record of the vendor defaults, the
// temperatures, the connectivity results and the projection points. They cross the interface, so
// every layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "hwlib/base/stream_formats.h"

namespace Zanto {

inline constexpr size_t kDeviceTextChars = 256;

// Friendly name and device path of one of the camera's three interfaces.
struct TDeviceNamePath {
  char16_t FriendlyName[kDeviceTextChars];
  char16_t DevicePath[kDeviceTextChars];
};
using DeviceInfo = TDeviceNamePath;
static_assert(sizeof(TDeviceNamePath) == 1024);

// Copies a zero-terminated text into a field of `capacity` characters, cutting it so the
// terminator always fits. Reads at most `capacity` characters of the source.
void CopyBoundedText(char* dest, const char* src, size_t capacity);
void CopyBoundedText(char16_t* dest, const char16_t* src, size_t capacity);

// The text of a field of `capacity` characters: up to its terminator, or the whole field when an
// importer left none. Never reads past the field.
inline std::string_view FieldText(const char* field, size_t capacity) {
  return std::string_view(field, strnlen(field, capacity));
}

struct HWRevisionInfo {
  int32_t hwType;  // 1..1000, else -1
  int32_t oemId;
  uint32_t asicVersion;
};
static_assert(sizeof(HWRevisionInfo) == 12);

// Taken by legacy operations that answer zantoNotImplemented; never read.
struct VersionInfo {
  int32_t words[4];
};

// The OEM's default control values kept in the camera, with the OEM identification in front.
struct OEMInfo {
  uint32_t OemId;
  uint16_t VendorId;
  uint16_t DeviceId;
  char DescriptorDpt[60];
  char DescriptorRgb[60];
  char DescriptorDevName[60];
  char DescriptorOs[60];
  bool UvcExposureTimeAbsoluteAutoControl;
  int32_t UvcExposureTimeAbsoluteControl;  // exposure index 0 .. -7
  int32_t UvcBacklightCompensationControl;
  int32_t UvcBrightnessControl;
  int32_t UvcContrastControl;
  int32_t UvcGainControl;
  int32_t UvcPowerLineFrequencyControl;
  int32_t UvcHueControl;
  int32_t UvcSaturationControl;
  int32_t UvcSharpnessControl;
  int32_t UvcGammaControl;
  bool UvcWhiteBalanceTemperatureAutoControl;
  int32_t UvcWhiteBalanceTemperatureControl;
  int32_t EuLaserPower;
  int32_t EuDepthAccuracy;
  int32_t EuMotionVsRangeTrade;
  int32_t EuPowerGear;
  int32_t EuFilterOption;
  int32_t EuConfidenceThreshold;
};
static_assert(sizeof(OEMInfo) == 324);
static_assert(offsetof(OEMInfo, DescriptorDpt) == 8);
static_assert(offsetof(OEMInfo, DescriptorOs) == 188);
static_assert(offsetof(OEMInfo, UvcExposureTimeAbsoluteAutoControl) == 248);
static_assert(offsetof(OEMInfo, UvcExposureTimeAbsoluteControl) == 252);
static_assert(offsetof(OEMInfo, UvcGammaControl) == 288);
static_assert(offsetof(OEMInfo, UvcWhiteBalanceTemperatureAutoControl) == 292);
static_assert(offsetof(OEMInfo, UvcWhiteBalanceTemperatureControl) == 296);
static_assert(offsetof(OEMInfo, EuLaserPower) == 300);
static_assert(offsetof(OEMInfo, EuConfidenceThreshold) == 320);

struct TemperatureData {
  float memsTemperature;  // degrees Celsius
  float irTemperature;
  int32_t reserved;  // ReadTemperatures sets it to 0
};
static_assert(sizeof(TemperatureData) == 12);

// Verbatim answer of the firmware's I2C check: byte 0 passed, bytes 1..7 one failure flag each.
struct ConnectivityI2CResult {
  uint8_t bytes[8];
};
static_assert(sizeof(ConnectivityI2CResult) == 8);

struct ConnectivityRgbResult {
  bool testPassed;
  bool physicalLinkFailed;
  bool lastLongPacketFailed;
  bool goodFrameFailed;
  uint32_t statistics;
};
static_assert(sizeof(ConnectivityRgbResult) == 8);
using ConnectivityDepthResult = ConnectivityRgbResult;

struct ConnectivityCheckInfo {
  uint32_t depthTestParameter;
  uint32_t colorTestParameter;
  ConnectivityI2CResult i2cResult;
  ConnectivityRgbResult rgbResult;
  ConnectivityDepthResult depthResult;
};
static_assert(sizeof(ConnectivityCheckInfo) == 32);
static_assert(offsetof(ConnectivityCheckInfo, i2cResult) == 8);
static_assert(offsetof(ConnectivityCheckInfo, rgbResult) == 16);
static_assert(offsetof(ConnectivityCheckInfo, depthResult) == 24);

// One camera mode: colour (streamType 0) or depth (1). Every field is zeroed before it is filled.
struct TZANTOCameraProfile {
  int32_t streamType;
  TSurfaceResolution resolution;
  TDepthFormat depthFormat;  // DepthFormat_None in a colour mode
  TIntensityAdditionType intensityAddition;
  TColorFormat colorFormat;  // ColorFormat_None in a depth mode
  int32_t fps;               // half the device rate for DepthFormat_RelativeIR
};
static_assert(sizeof(TZANTOCameraProfile) == 24);
static_assert(offsetof(TZANTOCameraProfile, colorFormat) == 16);
static_assert(offsetof(TZANTOCameraProfile, fps) == 20);

// A depth or world point and a colour point of the projection.
struct Point3DF32 {
  float x;
  float y;
  float z;
};
static_assert(sizeof(Point3DF32) == 12);

struct Point2DF32 {
  float x;
  float y;
};
static_assert(sizeof(Point2DF32) == 8);

}  // namespace Zanto
