/*
 * Unpacks depth surfaces into the wrapper's depth and infrared planes. The layout read depends on
 * whether the profile asks for infrared and, if so, on the camera generation: 16-bit codes alone,
 * interleaved 3-byte pixels, or an infrared plane followed by a code plane. Codes are then
 * delivered as they are or scaled to millimetre floats with a factor from the slot's projection. A
 * second processor puts high-frame-rate infrared into the depth plane. Both repair the start of
 * the surface before reading pixels and check plane sizes before writing.
 */
#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/raw_repair.h"
#include "hwlib/streams/projection/projection.h"
#include "primitives/zanto15/vexa.h"

using namespace Zanto;
using namespace zanto_processors;
namespace vx = vexa::zanto15;

namespace {

constexpr int kIrSyncMaxFps = 15;  // above it, a frame's infrared image goes with the next frame
// The largest byte, 255, becomes 1020.
constexpr int kIrWidenShift = 2;   // generation-1.5 infrared bytes become 10-bit values

// Low byte first, so the bytes 0x34 0x12 give 0x1234. Reading single bytes also works at odd
// addresses, which occur in the 3-byte layout.
uint16_t Code(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Millimetres per code from the slot's projection: 0 while its calibration is not valid, false
// without a projection.
bool MillimetresPerCode(StreamHost& host, float& factor) {
  // The two cases differ for the caller: no projection fails the frame, while an invalid
  // calibration gives factor 0 and so a depth image of zeros that is still delivered.
  Projection* projection = host.GetProjection();
  if (!projection) return false;
  factor = projection->IsValid() ? projection->DepthUnitToMm() : 0.0f;
  return true;
}

// Codes `stride` bytes apart to millimetre floats.
void CodesToMillimetres(const unsigned char* codes, size_t stride, size_t pixels, float factor,
                        unsigned char* plane) {
  float* out = reinterpret_cast<float*>(plane);
  // The stride is 2 for packed codes and 3 where an infrared byte follows each code. With a factor
  // of 0.125, code 8000 becomes 1000.0.
  for (size_t i = 0; i < pixels; ++i)
    out[i] = static_cast<float>(Code(codes + i * stride)) * factor;
}

bool Fits(const unsigned char* plane, uint32_t planeBytes, size_t bytes) {
  return plane && bytes <= planeBytes;
}

}  // namespace

Z_R_I_SurfaceProcessor::Z_R_I_SurfaceProcessor(const TZANTOStreamProfile& profile, int index,
                                               StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {
  ZLOG_INFO("Z_R_I_SurfaceProcessor::Z_R_I_SurfaceProcessor called");
}

TZANTO_STATUS Z_R_I_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const TZANTOStreamProfile& profile = wrapper->profile;
  const ImageSize p = SizeOf(profile.depthResolution);
  const size_t pixels = p.pixels();
  const int unit = profile.depthUnit;
  // Millimetres are 4-byte floats and codes are 2 bytes: 640 x 480 needs 1228800 or 614400 bytes.
  // Other units also get 2 here, but each branch turns them away before writing depth.
  const size_t depthBytes = pixels * (unit == 1 ? 4 : 2);
  unsigned char* depth = wrapper->depthImage;

  // Without infrared the surface holds 16-bit codes only, and the camera generation plays no part.
  if (profile.intensityAddition != IntensityAddition_8BPP_UINT8) {
    if (p.repairable()) RepairDepth16(s, p.width);
    if (unit != 0 && unit != 1) return zantoNotImplemented;
    if (!Fits(depth, wrapper->depthImageSize, depthBytes)) return zantoFailure;
    if (unit == 0) {
      CopyInto(depth, wrapper->depthImageSize, s, pixels * 2);
      return zantoSuccess;
    }
    float factor = 0;
    if (!MillimetresPerCode(host_, factor)) return zantoFailure;
    CodesToMillimetres(s, 2, pixels, factor, depth);
    return zantoSuccess;
  }

  if (cameraGeneration == Generation_1_0) {
    if (p.repairable()) RepairDepthInfrared24(s, p.width);
    // At 30 frames per second the infrared goes into the next wrapper's plane, at exactly 15 it
    // stays in this one. The last wrapper of a chain has no next and keeps its own. The size check
    // below must therefore use the owner's plane size.
    TZANTOStreamWrapper* irOwner =
        profile.fps > kIrSyncMaxFps && wrapper->nextWrapper ? wrapper->nextWrapper : wrapper;
    unsigned char* ir = irOwner->irImage;
    if (unit != 0 && unit != 1) return zantoNotImplemented;
    if (!Fits(depth, wrapper->depthImageSize, depthBytes) ||
        !Fits(ir, irOwner->irImageSize, pixels)) {
      return zantoFailure;
    }
    if (unit == 0) {
      // Splits the interleaved pixels into two planes in one pass. The steps are bytes per row: 3
      // per pixel in the source, 2 for the codes and 1 for the infrared.
      const vx::VexaStatus status = vx::vexaiSplitZI_8u16u_C3P2R(
          s, 3 * p.width, reinterpret_cast<uint16_t*>(depth), 2 * p.width, ir, p.width,
          vx::VexaiSize{p.width, p.height}, 1);
      return status == vx::vexaStsNoError ? zantoSuccess : zantoFailure;
    }
    float factor = 0;
    if (!MillimetresPerCode(host_, factor)) return zantoFailure;
    CodesToMillimetres(s, 3, pixels, factor, depth);
    // Bytes 0 and 1 of a pixel are its code, byte 2 its infrared value.
    for (size_t i = 0; i < pixels; ++i) ir[i] = s[3 * i + 2];
    return zantoSuccess;
  }

  if (cameraGeneration == Generation_1_5) {
    // Planar: W x H infrared bytes, then W x H 16-bit codes.
    if (p.repairable()) RepairFrom(s, static_cast<size_t>(p.width), 5);
    unsigned char* ir = wrapper->irImage;
    // Each infrared byte is widened to 16 bits, so the plane needs twice the pixel count.
    if (!Fits(ir, wrapper->irImageSize, pixels * 2)) return zantoFailure;
    uint16_t* ir16 = reinterpret_cast<uint16_t*>(ir);
    for (size_t i = 0; i < pixels; ++i) ir16[i] = static_cast<uint16_t>(s[i] << kIrWidenShift);
    // The codes start after one infrared byte per pixel, at offset 307200 for 640 x 480.
    const unsigned char* codes = s + pixels;
    if (unit != 0 && unit != 1) return zantoNotImplemented;
    if (!Fits(depth, wrapper->depthImageSize, depthBytes)) return zantoFailure;
    if (unit == 0) {
      CopyInto(depth, wrapper->depthImageSize, codes, pixels * 2);
      return zantoSuccess;
    }
    float factor = 0;
    if (!MillimetresPerCode(host_, factor)) return zantoFailure;
    CodesToMillimetres(codes, 2, pixels, factor, depth);
    return zantoSuccess;
  }
  return zantoNotImplemented;
}

HighFPSIntensity8BPP_SurfaceProcessor::HighFPSIntensity8BPP_SurfaceProcessor(
    const TZANTOStreamProfile& profile, int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {}

TZANTO_STATUS HighFPSIntensity8BPP_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                                  TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = SizeOf(wrapper->profile.depthResolution);
  const size_t pixels = p.pixels();
  unsigned char* out = wrapper->depthImage;
  switch (cameraGeneration) {
    case Generation_1_5: {
      if (p.repairable()) RepairFrom(s, static_cast<size_t>(p.width), 5);
      if (!Fits(out, wrapper->depthImageSize, pixels * 2)) return zantoFailure;
      uint16_t* out16 = reinterpret_cast<uint16_t*>(out);
      // The source values are already 16 bits wide here, and 100 becomes 400. The cast keeps the
      // low 16 bits of the shifted value.
      for (size_t i = 0; i < pixels; ++i)
        out16[i] = static_cast<uint16_t>(Code(s + 2 * i) << kIrWidenShift);
      return zantoSuccess;
    }
    case Generation_1_0:
      if (p.repairable()) RepairFrom(s, static_cast<size_t>(p.width), 4);
      // This generation delivers one byte per pixel, copied without widening.
      return CopyInto(out, wrapper->depthImageSize, s, pixels) ? zantoSuccess : zantoFailure;
    default:
      return zantoFailure;
  }
}
