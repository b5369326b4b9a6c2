// The probe's streaming, done as an importer of the exported camera object does it: register
// depth with infrared and colour, order one frame at a time, count each frame in the image
// callback, hand it back and order the next; stop ordering, unregister.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hwlib/api/zanto15/zanto_dll.h"

namespace zanto_probe {

// The library's time stamps are in 100 ns units; the camera's 32-bit clock counts 10 ns ticks.
inline constexpr int64_t kTimeStampUnitsPerMs = 10000;
inline constexpr int64_t kCameraTicksPerTimeStampUnit = 10;

// What one stream delivered to the importer.
struct StreamSummary {
  std::string name;
  int width = 0;
  int height = 0;
  int fps = 0;
  uint64_t frames = 0;      // frames with the stream's plane of the expected size
  uint64_t asked = 0;       // frames the stream's rate gives in the time asked for
  uint64_t failures = 0;    // frames without the plane (failed samples) or of a wrong size
  int64_t firstNumber = 0;  // frame numbers of the first and last frame delivered
  int64_t lastNumber = 0;
  uint64_t dropped = 0;    // frame numbers skipped: frames the library counted but did not deliver
  int64_t missed = 0;      // frame periods the time stamps skipped (the frames' missedFrames)
  int64_t span = 0;        // last minus first time stamp (100 ns units)
  int64_t minSpacing = 0;  // between two frames in a row (100 ns units)
  int64_t maxSpacing = 0;
  uint32_t clockWraps = 0;     // wraps of the camera's 32-bit clock unwrapped by the last frame
  bool ordered = true;         // time stamps never went back
  uint64_t orderFailures = 0;  // GetFrame answers other than success or "closing in progress"
  Zanto::TZANTO_STATUS lastOrderFailure = Zanto::zantoSuccess;

  double MeanSpacingMs() const;
};

class FrameCounter;

// The colour stream of a run: YUY2 at a resolution and rate.
struct ColourMode {
  Zanto::TSurfaceResolution resolution;
  int width;
  int height;
  int fps;
};
inline constexpr ColourMode kColour640x480At60{Zanto::Res_640x480, 640, 480, 60};
inline constexpr ColourMode kColour1920x1080At30{Zanto::Res_1920x1080, 1920, 1080, 30};

// One run of the streams on the selected camera of `camera`, which must be open (InitCamera):
// depth with infrared (640x480 at 30 fps) beside colour, or colour on its own.
class StreamImporter {
 public:
  explicit StreamImporter(Zanto::CZANTO_DLL& camera, ColourMode colour = kColour640x480At60,
                          bool withDepth = true);
  ~StreamImporter();  // stops ordering and unregisters what is still registered

  // Registers and orders the first frames; the failing step is written to err.
  bool Start(std::ostream& err);
  // Frames delivered so far, the fewest of the streams.
  uint64_t FewestFrames() const;
  // Whether every stream has its asked-for frames of `ms` of streaming.
  bool HasFramesOf(int ms) const;
  // Stops ordering and unregisters; the failing step is written to err.
  bool Stop(std::ostream& err);
  // Depth, infrared (from the depth frames), colour (colour alone without depth); `ms` sets what
  // was asked.
  std::vector<StreamSummary> Summarise(int ms) const;

 private:
  std::vector<FrameCounter*> Counters() const;  // the streams of the run

  Zanto::CZANTO_DLL& camera_;
  std::unique_ptr<FrameCounter> depth_;  // none when colour runs on its own
  std::unique_ptr<FrameCounter> colour_;
};

// "  depth    640x480: ..." lines for the summaries under a heading that names `what` was
// streamed, with the streams' failures written to err; false when a stream delivered fewer frames
// than asked or its time stamps went back.
bool ReportStreams(const std::vector<StreamSummary>& streams, int ms, const std::string& what,
                   std::ostream& out, std::ostream& err);

}  // namespace zanto_probe
