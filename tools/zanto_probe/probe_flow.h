// The main flow of zanto_probe: the exported camera object lists and opens the simulated camera,
// reads its revisions, GVD record, temperatures and properties, and streams as an importer would.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tools/zanto_probe/probe_streaming.h"

namespace zanto_probe {

// How much longer than asked the streams may take to deliver the frames asked for.
inline constexpr int kStreamGraceMs = 1000;

struct Options {
  int streamMs = 1000;  // how long the streams run; each is asked for that many ms of frames
  // The longest the streams may then take to deliver the rest of the frames asked for. Tests
  // wait for the frames by count with a generous bound, so load slows them but does not fail
  // them.
  int graceMs = kStreamGraceMs;
};

struct Summary {
  int cameras = 0;
  std::vector<StreamSummary> streams;       // depth, infrared, colour 640x480
  std::vector<StreamSummary> fullHdColour;  // colour 1920x1080 at 30 fps on its own
};

// Runs the flow against the first camera found. Progress and results go to out, the reason of a
// failure to err (a stream with fewer frames than asked for, saying how many; a camera that went
// away, saying so). Returns 0 on success, 1 on failure. A summary, when given, is filled as far as
// the flow got.
int Run(const Options& options, std::ostream& out, std::ostream& err, Summary* summary = nullptr);

}  // namespace zanto_probe
