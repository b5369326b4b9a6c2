#include "hwlib/legacy/hal/hal_names.h"

#include <cstdio>
#include <iterator>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"

namespace {

constexpr const char* kResolutionNames[] = {
    "Res_None",    "Res_320x180", "Res_320x240", "Res_424x240",  "Res_640x240",  "Res_640x480",
    "Res_640x360", "Res_848x480", "Res_960x540", "Res_1280x720", "Res_1920x1080"};

// This generation's names: 14 and 15 differ from the current generation's.
constexpr const char* kHwFormatNames[] = {
    "HW_ColorNone", "HW_DepthNone", "HW_YUY", "HW_RGB24", "HW_RGB32", "HW_BGR24", "HW_BGR32",
    "HW_INV_RAW16", "HW_Z", "HW_ZI", "HW_R", "HW_RI", "HW_IntensityOnly", "HW_RelativeIR",
    "HW_IntensityOnly8BPP", "HW_CALIBRATION_40BIT", "HW_RAW_UINT16",
    "HW_IRPACKEDRAW_12BPPDATA_UINT16", "HW_ZV08", "HW_ZV16", "HW_ZV24", "HW_ZV40"};

constexpr const char* kCamConfigFormat = "HAL: Camera configured to: Cam Type:%s  Resolution:%s FPS:%d ";

template <size_t N>
const char* NameOf(const char* const (&names)[N], int value, const char* other) {
  return value >= 0 && value < static_cast<int>(N) ? names[value] : other;
}

}  // namespace

void GetResolutionName(TSurfaceResolution resolution, char* out) {
  const int value = resolution == Res_Other ? -1 : static_cast<int>(resolution);
  std::snprintf(out, kResolutionNameBytes, "%s", NameOf(kResolutionNames, value, "Res_None"));
}

void GetHwFormatName(TCameraOutputType type, char* out) {
  std::snprintf(out, kHwFormatNameBytes, "%s", NameOf(kHwFormatNames, type, "NONE"));
}

void LogCamConfig(TCameraOutputType type, TSurfaceResolution resolution, int fps) {
  char format[kHwFormatNameBytes];
  char size[kResolutionNameBytes];
  GetHwFormatName(type, format);
  GetResolutionName(resolution, size);
  ZantoLog(LogLevel_Debug, FormatBounded(kCamConfigFormat, format, size, fps));
}
