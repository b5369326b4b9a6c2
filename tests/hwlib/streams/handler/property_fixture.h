// A stream handler over the fake camera with a small set of controls, as the property tests use
// it: colour exposure and white balance with auto modes, brightness, power-line frequency,
// exposure priority, laser power, the dynamic frame rate and the depth field of view; other
// properties are not offered.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"

namespace streamtest {

inline void OfferControls(FakeProperties& p) {
  p[ZANTO_PROPERTY_COLOR_EXPOSURE] = {{-13, -1}, 1, -6, true, -6, false};
  p[ZANTO_PROPERTY_COLOR_BRIGHTNESS] = {{-64, 64}, 1, 0, false, 0, false};
  p[ZANTO_PROPERTY_COLOR_WHITE_BALANCE] = {{2800, 6500}, 10, 4600, true, 4600, true};
  p[ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY] = {{0, 2}, 1, 1, false, 1, false};
  p[ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY] = {{0, 1}, 1, 0, false, 0, false};
  p[ZANTO_PROPERTY_MF_LASER_POWER] = {{0, 16}, 1, 16, false, 16, false};
  p[ZANTO_PROPERTY_MF_DYNAMIC_FPS] = {{0, 1000}, 1, 60, false, 60, false};
  p[ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW] = {{68, 68}, 0, 68, false, 68, false};
}

class PropertyHandler {
 public:
  explicit PropertyHandler(TZANTOGeneration generation = Generation_1_5) : fsm(0, host) {
    host.generation = generation;
    OfferControls(host.hal->props);
  }
  // The first InitCamera fills the description cache.
  void Init() {
    ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
    host.hal->Take();
  }
  TZANTO_STATUS Register(TZANTOStreamProfile p, int& handle) {
    return fsm.RegisterStream(&Delivered::OnImage, nullptr, nullptr, nullptr, p, handle);
  }
  // Registers the stream and orders a frame, so that its part streams.
  void Stream(TZANTOStreamProfile p) {
    int handle = 0;
    ASSERT_EQ(zantoSuccess, Register(p, handle));
    ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle, true));
  }

  FakeHost host;
  StreamsHandlerFSM fsm;
};

// The WARN and INFO lines a capture saw, as "LEVEL message".
inline std::vector<std::string> WarnAndInfo(LogCapture& log) {
  std::vector<std::string> out;
  for (const CapturedLine& l : log.Lines()) {
    if (l.level == "WARN" || l.level == "INFO") out.push_back(l.level + " " + l.message);
  }
  return out;
}

// True when `expected` appears in `lines` in this order (other lines may come between).
inline bool InOrder(const std::vector<std::string>& lines,
                    const std::vector<std::string>& expected) {
  size_t next = 0;
  for (const std::string& l : lines) {
    if (next < expected.size() && l == expected[next]) ++next;
  }
  return next == expected.size();
}

}  // namespace streamtest
