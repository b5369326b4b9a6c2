/*
 * Builds log names for resolutions and output formats and writes the debug line that joins them
 * with the frame rate. Names go into caller-supplied buffers, which must hold kResolutionNameBytes
 * or kHwFormatNameBytes.
 */
#include "hwlib/legacy/hal/hal_names.h"

#include <cstdio>

#include "hwlib/hal/utility/camera_intrinsics.h"
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"

namespace {

constexpr const char* kCamConfigFormat =
    "HAL: Camera configured to: Cam Type:%s  Resolution:%s FPS:%d ";

// This generation names a value of two names by the later one in the table.
const char* HwFormatName(int value) {
  const char* name = nullptr;
// Each table entry expands to a separate if without else, so a later match replaces an earlier
// one.
#define ZANTO_HW_FORMAT_NAME(enumerator, number) \
  if (value == number) name = #enumerator;
  ZANTO_CAMERA_OUTPUT_TYPE_TABLE(ZANTO_HW_FORMAT_NAME)
#undef ZANTO_HW_FORMAT_NAME
  return name;
}

}  // namespace

void GetResolutionName(TSurfaceResolution resolution, char* out) {
  int width = 0, height = 0;
  CameraIntrinsicSize(resolution, &width, &height);
  // A width of 0 marks a resolution without a size; 640 by 480 gives "Res_640x480".
  if (width == 0) {
    std::snprintf(out, kResolutionNameBytes, "Res_None");
  } else {
    std::snprintf(out, kResolutionNameBytes, "Res_%dx%d", width, height);
  }
}

void GetHwFormatName(TCameraOutputType type, char* out) {
  const char* name = HwFormatName(type);
  // A null name must not reach %s, so an unlisted value prints NONE.
  std::snprintf(out, kHwFormatNameBytes, "%s", name ? name : "NONE");
}

void LogCamConfig(TCameraOutputType type, TSurfaceResolution resolution, int fps) {
  char format[kHwFormatNameBytes];
  char size[kResolutionNameBytes];
  GetHwFormatName(type, format);
  GetResolutionName(resolution, size);
  ZantoLog(LogLevel_Debug, FormatBounded(kCamConfigFormat, format, size, fps));
}
