// The names of the resolutions and hardware stream formats, and the configuration line the
// composite logs before it sets up a stream.
#pragma once

#include "hwlib/legacy/base/zanto_types.h"

inline constexpr int kResolutionNameBytes = 20;
inline constexpr int kHwFormatNameBytes = 50;

// "Res_640x480"; "Res_None" for any value outside 1 to 10. `out` holds 20 bytes.
void GetResolutionName(TSurfaceResolution resolution, char* out);
// "HW_ZI"; "NONE" for any value outside 0 to 21. `out` holds 50 bytes.
void GetHwFormatName(TCameraOutputType type, char* out);
// "HAL: Camera configured to: Cam Type:<format>  Resolution:<resolution> FPS:<fps> " at debug.
void LogCamConfig(TCameraOutputType type, TSurfaceResolution resolution, int fps);
