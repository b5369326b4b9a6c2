// Pictures of the projection for the main job's probe: a pair of frames aligned each onto the
// other camera and written as PNG files. The images live in memory (ProbeSession); the
// projection object used must have been made with that session, since the aligned images are
// created through the projection's own session.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "core/qvr_projection.h"

namespace zanto {

// A frame as delivered: `pitch` bytes per row. Depth frames are 16-bit: PIXEL_FORMAT_DEPTH
// (millimetres) or PIXEL_FORMAT_DEPTH_RAW (the camera's codes of 1/32 mm, as the service labels
// them); colour frames YUY2, RGB24, RGB32 or Y8.
struct ProbeFrame {
  int32_t width;
  int32_t height;
  QVRImage::PixelFormat format;
  int32_t pitch;
  const uint8_t* data;
};

// The process's in-memory session: its images keep their planes, convert YUY2 to RGB24 and raw
// depth to millimetres as the SDK core does (shift 5), and keep a UV-map plane once written
// (refusing to read one before).
QVRSession& ProbeSession();

// A copy of `frame` as an image of ProbeSession, with one reference; null for an unknown format
// or a size that is not positive.
QVRImage* MakeProbeImage(const ProbeFrame& frame);

// Writes <folder>/service_colour_on_depth.png (the colour frame on the depth pixels) and
// <folder>/service_depth_on_colour.png (the depth frame on the colour pixels, grey, scaled to its
// largest sample). 0, -2 for frames it cannot take, -101 when the projection made no aligned
// image, -401 when a file could not be written.
qvrStatus WriteAlignedProbeImages(QVRProjection& projection, const ProbeFrame& depth,
                                  const ProbeFrame& color, const std::string& folder);

// The main job's probe: opens the first generation-1.0 camera through the older library, loads
// its calibration into the service's projection as the capture device hands it over, streams
// `frames` depth and colour (YUY2) frames of the calibration's sizes, waiting at most
// `timeoutMs`, and writes the last pair aligned into `folder` (WriteAlignedProbeImages).
// 0 on success; 1, with the step that failed on `err`, otherwise.
int RunProjectionProbe(const std::string& folder, int frames, int timeoutMs, std::ostream& out,
                       std::ostream& err);

}  // namespace zanto
