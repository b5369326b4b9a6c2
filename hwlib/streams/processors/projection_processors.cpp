/*
 * Derives the UV map and the vertex image from the depth image already in the wrapper. The raw
 * surface serves only as a sign that the frame carries depth, so the depth-format processor must
 * have run before. Both get the projection from the host on each frame and check plane sizes
 * against the projection's table size. Neither can fail a frame: when something is missing or too
 * small the output is left unwritten, and success is returned.
 */
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

UVMap_SurfaceProcessor::UVMap_SurfaceProcessor(const TZANTOStreamProfile& profile, int index,
                                               StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS UVMap_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  const unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  Projection* projection = host_.GetProjection();
  // Without valid calibration, or for a depth size the tables do not hold, there is no map; the
  // frame still goes out.
  if (!projection || !projection->IsValid() || !projection->DepthSizeFitsTables()) {
    return zantoSuccess;
  }
  // The planes are measured by the table's pixel count, not by the profile's resolution. A depth
  // pixel takes 4 bytes in millimetres or 2 as a code, and a map entry takes 8, two floats.
  const size_t depthBytes = projection::kTablePixels * (wrapper->profile.depthUnit == 1 ? 4 : 2);
  if (!wrapper->depthImage || wrapper->depthImageSize < depthBytes || !wrapper->uvMap ||
      wrapper->uvMapSize < projection::kTablePixels * 8) {
    return zantoSuccess;
  }
  auto* uv = reinterpret_cast<float*>(wrapper->uvMap);
  if (wrapper->profile.depthUnit == 1) {
    // The depth image holds millimetres, not codes.
    (void)projection->ComputeDepthToColorMapFromMillimetres(
        reinterpret_cast<const float*>(wrapper->depthImage), uv, true);
  } else {
    (void)projection->ComputeDepthToColorMap(reinterpret_cast<const uint16_t*>(wrapper->depthImage),
                                             uv, true);
  }
  return zantoSuccess;
}

Vertices_SurfaceProcessor::Vertices_SurfaceProcessor(const TZANTOStreamProfile& profile, int index,
                                                     StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS Vertices_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                      TZANTOStreamWrapper* wrapper) {
  const unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  Projection* projection = host_.GetProjection();
  if (!projection) return zantoSuccess;
  const size_t depthBytes = projection::kTablePixels * (wrapper->profile.depthUnit == 1 ? 4 : 2);
  // A vertex takes 12 bytes, three floats, so a plane with room for fewer than the table's pixels
  // is skipped.
  if (wrapper->depthImageSize < depthBytes || wrapper->verticesSize < projection::kTablePixels * 12)
    return zantoSuccess;
  // The projection reports its own errors; the frame goes out either way.
  (void)projection->Depth2Vertices(nullptr, wrapper);
  return zantoSuccess;
}
