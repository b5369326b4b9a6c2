// The main flow of zanto_probe: the camera hardware library's own layers, set up as the device
// manager sets them up, asked what the simulated camera is and made to stream from it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zanto_probe {

struct Options {
  int streamMs = 1000;  // how long the three streams run; each is asked for that many ms of frames
};

// How much longer than asked the streams may take to deliver the frames asked for.
inline constexpr int kStreamGraceMs = 1000;

// What one stream delivered while it ran.
struct StreamSummary {
  std::string name;
  int width = 0;
  int height = 0;
  uint64_t frames = 0;      // frames of the expected size
  uint64_t asked = 0;       // frames the stream's rate gives in the time asked for
  uint64_t failures = 0;    // empty samples carrying a failure status, frames of a wrong size
  uint64_t spanUs = 0;      // last minus first unwrapped time stamp
  uint32_t clockWraps = 0;  // times the camera's 32-bit clock came round between two frames
  bool ordered = true;      // unwrapped time stamps never went back
};

struct Summary {
  int cameras = 0;
  std::vector<StreamSummary> streams;  // depth, infrared, colour
};

// Runs the flow against the first camera found. Progress and results go to out, the reason of a
// failure to err (a stream with fewer frames than asked for, saying how many; a camera that went
// away, saying so). Returns 0 on success, 1 on failure. A summary, when given, is filled as far as
// the flow got.
int Run(const Options& options, std::ostream& out, std::ostream& err, Summary* summary = nullptr);

}  // namespace zanto_probe
