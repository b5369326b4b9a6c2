// What the processor tests share: a host with a HAL whose motion-versus-range answer the test
// sets, an optional projection, and a wrapper with planes of the sizes a stream makes.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "hwlib/legacy/hal/declining_hal.h"
#include "hwlib/legacy/processors/processor_host.h"
#include "hwlib/legacy/processors/surface_processors.h"
#include "hwlib/legacy/streams/plane_sizes.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace legacyproc {

using namespace Zanto;

// Answers motion-versus-range and records what is written to it.
class FakeHal : public DecliningHal {
 public:
  // Properties other than motion-versus-range fall through to Decline() in both overrides, so a
  // test notices when a processor relies on another one.
  FakeHal() : DecliningHal(0, "FakeHal") {}
  float motionVsRange = 0;
  TZANTO_STATUS queryStatus = zantoSuccess;
  TZANTO_STATUS setStatus = zantoSuccess;
  std::vector<float> writes;
  TZANTO_STATUS QueryProperty(Property property, float& value) override {
    if (property != ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE) return Decline();
    // On a failing status the caller's value is left as it was, so a test can see whether the code
    // under test uses a value it never received.
    if (queryStatus == zantoSuccess) value = motionVsRange;
    return queryStatus;
  }
  TZANTO_STATUS SetProperty(Property property, float value) override {
    if (property != ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE) return Decline();
    // Recorded before the status is returned, so a refused write is listed too.
    writes.push_back(value);
    return setStatus;
  }
};

class FakeHost : public ProcessorHost {
 public:
  FakeHal hal;
  // Not owned: the test keeps the Projection alive while processors use this host. It may be
  // changed between frames.
  Projection* projection = nullptr;
  bool irLem = false;
  int dynamicFps = 0;
  ZANTOHal* Hal() override { return &hal; }
  Projection* GetProjection() override { return projection; }
  bool IrLem() override { return irLem; }
  int DynamicFps() override { return dynamicFps; }
};

inline TZANTOStreamProfile Depth(TDepthFormat format, TSurfaceResolution res = Res_320x240,
                                 int fps = 30, int ir = 0, int unit = 0) {
  // Fields not set here are zero, so the UV map and vertices are off until a test turns them on.
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Depth;
  p.depthResolution = res;
  p.depthFormat = format;
  p.fps = fps;
  p.irEnabled = ir;
  p.depthUnit = unit;
  return p;
}

inline TZANTOStreamProfile Color(TColorFormat format, TSurfaceResolution res = Res_320x240) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Color;
  p.colorResolution = res;
  p.colorFormat = format;
  p.fps = 30;
  return p;
}

// A wrapper with the planes of its profile, filled with 0xEE, and one more for the next frame.
struct Frame {
  // The wrappers point into this object's own vectors and at its own next member. A copied Frame
  // would still point at the original's planes, so use it where it was built.
  explicit Frame(const TZANTOStreamProfile& profile) {
    const zantodll_streams::PlaneSizes s = zantodll_streams::ComputePlaneSizes(profile);
    Make(wrapper, profile, s, depth, ir, uv, vertices, color);
    Make(next, profile, s, nextDepth, nextIr, nextUv, nextVertices, nextColor);
    wrapper.nextWrapper = &next;
  }
  static void Make(TZANTOStreamWrapper& w, const TZANTOStreamProfile& profile,
                   const zantodll_streams::PlaneSizes& s, std::vector<unsigned char>& d,
                   std::vector<unsigned char>& i, std::vector<unsigned char>& u,
                   std::vector<unsigned char>& v, std::vector<unsigned char>& c) {
    // 0xEE marks bytes that nobody wrote. Test data should avoid 238 wherever that difference
    // matters.
    d.assign(s.depth, 0xEE);
    i.assign(s.infrared, 0xEE);
    u.assign(s.uvMap, 0xEE);
    v.assign(s.vertices, 0xEE);
    c.assign(s.color, 0xEE);
    // Clearing comes before the fields are set and also leaves nextWrapper null, so the chain of
    // wrappers ends at next.
    std::memset(static_cast<void*>(&w), 0, sizeof(w));
    w.profile = profile;
    // An empty vector's data() need not be null, so a plane the profile does not have is given a
    // null pointer explicitly.
    w.depthImage = d.empty() ? nullptr : d.data();
    w.depthImageSize = s.depth;
    w.irImage = i.empty() ? nullptr : i.data();
    w.irImageSize = s.infrared;
    w.uvMap = u.empty() ? nullptr : u.data();
    w.uvMapSize = s.uvMap;
    w.vertices = v.empty() ? nullptr : v.data();
    w.verticesSize = s.vertices;
    w.colorImage = c.empty() ? nullptr : c.data();
    w.colorImageSize = s.color;
  }
  template <class T>
  static T At(const std::vector<unsigned char>& plane, size_t i) {
    // Copying the bytes avoids alignment and aliasing trouble when reading floats from a byte
    // vector. The index counts elements of T, not bytes.
    T v;
    std::memcpy(&v, plane.data() + i * sizeof(T), sizeof(T));
    return v;
  }

  std::vector<unsigned char> depth, ir, uv, vertices, color;
  std::vector<unsigned char> nextDepth, nextIr, nextUv, nextVertices, nextColor;
  TZANTOStreamWrapper wrapper;
  TZANTOStreamWrapper next;
};

inline void Put16(std::vector<unsigned char>& s, size_t offset, int value) {
  // Low byte first; bits above the sixteenth are dropped.
  s[offset] = static_cast<unsigned char>(value & 0xFF);
  s[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
}
inline int Get16(const std::vector<unsigned char>& s, size_t offset) {
  // The result is signed: 40000 stored with Put16 reads back as -25536. Keep test values at or
  // below 32767 when comparing them directly.
  return static_cast<int16_t>(static_cast<uint16_t>(s[offset] | (s[offset + 1] << 8)));
}

// A raw surface whose every byte differs from its neighbours.
inline std::vector<unsigned char> Pattern(size_t bytes) {
  std::vector<unsigned char> s(bytes);
  // The sequence starts 3, 10, 17 and repeats after 251 bytes. A row of 640 bytes is not a
  // multiple of 251, so data shifted by one row does not match either.
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<unsigned char>((i * 7 + 3) % 251);
  return s;
}

}  // namespace legacyproc
