// The older generation's video traits (zanto_generation::Video), which
// hwlib/hal/video/video_traits.h checks against VideoLayerTraits: the log, the tools object,
// the media layer, what it knows of its slot, the stream sink and the power saver's names.
#pragma once

#include <string>

#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/base/zlog.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "hwlib/legacy/video/stream_sink.h"

namespace zanto_generation {

struct Video {
  using Hal = MediaFoundationHal;
  using Sink = StreamSink;
  using Tools = ZantoTools;

  // The power saver's thread: "Zanto Color PowerSaver [Cam0]".
  static std::string PowerSaverThreadName(bool color, int cameraIndex) {
    return std::string("Zanto ") + (color ? "Color" : "Depth") + " PowerSaver [Cam" +
           std::to_string(cameraIndex) + "]";
  }
  // The part in the power saver's ImmediateClose line: its number (1 colour, 0 depth).
  static std::string PowerSaverPartText(int type) { return std::to_string(type); }
};

}  // namespace zanto_generation

// The name of a hardware stream format in log lines.
inline std::string ToString(TCameraOutputType type) {
  char name[kHwFormatNameBytes] = {};
  GetHwFormatName(type, name);
  return name;
}
