// This generation's video traits (zanto_generation::Video), which video_traits.h checks
// against VideoLayerTraits; include that header, not this one.
#pragma once

#include <string>

#include "hwlib/base/camera_context.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/base/log_service.h"
#include "hwlib/hal/video/cam_power_saver.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/stream_sink.h"

namespace zanto_generation {

struct Video {
  using Hal = MediaFoundationHal;
  using Sink = StreamSink;
  using Tools = ZantoTools;

  // The power saver's thread: "Color PowerSaver Cam0".
  static std::string PowerSaverThreadName(bool color, int cameraIndex) {
    return std::string(color ? "Color" : "Depth") + " PowerSaver Cam" + std::to_string(cameraIndex);
  }
  // The part in the power saver's ImmediateClose line: "ColorTimer", "DepthTimer".
  static std::string PowerSaverPartText(int type) { return ToString(static_cast<TimerType>(type)); }
};

}  // namespace zanto_generation
