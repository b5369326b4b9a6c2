// The older generation's video layer under the names the shared video sources call
// (hwlib/hal/video/generation_video.h): the log, the tools object, the media layer, what it knows
// of its slot, and the stream sink.
#pragma once

#include <string>

#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/base/zlog.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "hwlib/legacy/video/stream_sink.h"

// The power saver's thread: "Zanto Color PowerSaver [Cam0]".
inline std::string PowerSaverThreadName(bool color, int cameraIndex) {
  return std::string("Zanto ") + (color ? "Color" : "Depth") + " PowerSaver [Cam" +
         std::to_string(cameraIndex) + "]";
}

// The part in the power saver's ImmediateClose line: its number (1 colour, 0 depth).
inline std::string PowerSaverPartText(int type) { return std::to_string(type); }

// The name of a hardware stream format in log lines.
inline std::string ToString(TCameraOutputType type) {
  char name[kHwFormatNameBytes] = {};
  GetHwFormatName(type, name);
  return name;
}
