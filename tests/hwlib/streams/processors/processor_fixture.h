// A frame wrapper with planes of the sizes a stream would make for its profile, and raw surfaces
// built pixel by pixel, for the surface-processor tests.
#pragma once

#include <cstring>
#include <vector>

#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream_records.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace proctest {

using namespace Zanto;

// Owns one buffer for each plane of a profile and a wrapper that points into them, so a processor
// can write as it would for a stream. The wrapper holds raw pointers: the vectors must not be
// resized, and a copied Frame would still point at the buffers of the first. The helpers below it
// write and read 16-bit codes by byte offset, while At counts in elements of T.
struct Frame {
  Frame(const TZANTOStreamProfile& profile, TZANTOGeneration generation) {
    const zanto_streams::PlaneSizes s = zanto_streams::ComputePlaneSizes(profile, generation);
    depth.assign(s.depth, 0xEE);
    ir.assign(s.infrared, 0xEE);
    uv.assign(s.uvMap, 0xEE);
    vertices.assign(s.vertices, 0xEE);
    color.assign(s.color, 0xEE);
    // Must come before the assignments below; it leaves the time stamps and nextWrapper at zero.
    std::memset(static_cast<void*>(&wrapper), 0, sizeof(wrapper));
    wrapper.profile = profile;
    // A plane the profile does not ask for is given as null with size 0.
    wrapper.depthImage = depth.empty() ? nullptr : depth.data();
    wrapper.depthImageSize = s.depth;
    wrapper.irImage = ir.empty() ? nullptr : ir.data();
    wrapper.irImageSize = s.infrared;
    wrapper.uvMap = uv.empty() ? nullptr : uv.data();
    wrapper.uvMapSize = s.uvMap;
    wrapper.vertices = vertices.empty() ? nullptr : vertices.data();
    wrapper.verticesSize = s.vertices;
    wrapper.colorImage = color.empty() ? nullptr : color.data();
    wrapper.colorImageSize = s.color;
  }
  template <class T>
  T At(const std::vector<unsigned char>& plane, size_t i) const {
    T v;
    // Copying the bytes avoids a misaligned or wrongly typed read of the byte buffer.
    std::memcpy(&v, plane.data() + i * sizeof(T), sizeof(T));
    return v;
  }

  std::vector<unsigned char> depth, ir, uv, vertices, color;
  TZANTOStreamWrapper wrapper;
};

inline void Put16(std::vector<unsigned char>& s, size_t offset, int value) {
  // Low byte first; a negative value is stored in two's complement, so -2 becomes FE FF.
  s[offset] = static_cast<unsigned char>(value & 0xFF);
  s[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
inline int Get16(const std::vector<unsigned char>& s, size_t offset) {
  // The cast to int16_t restores the sign, so FE FF reads back as -2 and not 65534.
  return static_cast<int16_t>(static_cast<uint16_t>(s[offset] | (s[offset + 1] << 8)));
}

inline TZANTOStreamProfile Depth(TDepthFormat format, TSurfaceResolution res = Res_320x240,
                                 int unit = 0, bool ir = false, int fps = 30) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Depth;
  p.depthFormat = format;
  p.depthResolution = res;
  p.depthUnit = unit;
  p.intensityAddition = ir ? IntensityAddition_8BPP_UINT8 : IntensityAddition_None;
  p.fps = fps;
  return p;
}

}  // namespace proctest
