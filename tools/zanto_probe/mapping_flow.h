// The probe's second flow, through the exported camera object: streams depth with infrared, UV
// map and vertices beside colour, reports the calibration and what the frames hold, and writes
// the last frame of each stream as a picture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace zanto_probe {

struct MappingOptions {
  int frames = 30;            // depth frames to receive
  int timeoutMs = 10000;      // longest the streams run
  std::string pictureFolder;  // where the PNG files go
};

struct MappingSummary {
  uint64_t depthFrames = 0;
  uint64_t colorFrames = 0;
  bool calibration = false;
  double measuredShare = 0;  // depth pixels with a code
  double mappedShare = 0;    // measured pixels whose UV lies inside the colour image
  float centreDepthMm = 0;
  float centreU = 0, centreV = 0;
  float centreVertex[3] = {0, 0, 0};
  int pictures = 0;  // PNG files written
};

// 0 on success, 1 on failure (the reason on err).
int RunMapping(const MappingOptions& options, std::ostream& out, std::ostream& err,
               MappingSummary* summary = nullptr);

}  // namespace zanto_probe
