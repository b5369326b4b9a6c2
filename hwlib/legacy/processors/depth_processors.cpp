/*
 * Turns raw samples of the depth part into the wrapper's depth, infrared, UV map and vertex
 * planes. The first two processors unpack the raw sample; the UV map and vertex processors only
 * test that a sample is present and then work from the wrapper, so the depth plane must already be
 * filled when they run. Unpacking fails when a plane is too small, whereas the two derived planes
 * are skipped and the frame still succeeds. Scaling and mapping go through the projection obtained
 * from the host.
 */
#include "hwlib/legacy/processors/processor_support.h"
#include "hwlib/legacy/processors/surface_processors.h"
#include "hwlib/streams/projection/projection.h"
#include "primitives/zantodll/vexa.h"

using namespace Zanto;
using namespace zantodll_processors;
namespace vx = vexa::zantodll;

namespace {

// At this rate or below a frame's infrared goes into its own wrapper; above it, into the next one.
constexpr int kIrWithOwnFrameMaxFps = 15;
constexpr int32_t kStreamingStores = 1;

// Joins two bytes, low byte first: 0x34 then 0x12 gives 0x1234. Reading single bytes also works at
// the odd addresses that three-byte pixels produce.
uint16_t Code(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Codes `stride` bytes apart to floats scaled by the calibration's depth unit (0 without a valid
// calibration).
void CodesToFloats(const unsigned char* codes, size_t stride, size_t pixels, float scale,
                   unsigned char* plane) {
  // Each pixel takes four bytes of the plane, which the caller has already checked. With a scale
  // of 0.125 a code of 1000 becomes 125.0; with a scale of 0 the whole image is zero.
  float* out = reinterpret_cast<float*>(plane);
  for (size_t i = 0; i < pixels; ++i) out[i] = static_cast<float>(Code(codes + i * stride)) * scale;
}

}  // namespace

// The raw sample has two bytes a pixel without infrared. With infrared it has three: the depth
// code, low byte first, then the infrared byte. Unit 0 delivers the codes as they are, unit 1
// delivers floats.
TZANTO_STATUS Z_R_I_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  ImageSize p;
  if (!SizeOf(m_profile.depthResolution, p, "Z_R_I_SurfaceProcessor")) return zantoFailure;
  const size_t pixels = p.pixels();
  const int unit = m_profile.depthUnit;
  unsigned char* depth = wrapper->depthImage;
  const bool withIr = m_profile.irEnabled == 1;
  if (withIr) {
    zanto_processors::RepairDepthInfrared24(s, p.width);
  } else {
    zanto_processors::RepairDepth16(s, p.width);
  }
  // Refusing other units here lets everything below treat "not 0" as 1.
  if (unit != 0 && unit != 1) {
    ZANTO_FAILURE_LINE("Z_R_I_SurfaceProcessor");
    return zantoNotImplemented;
  }
  // For 640 x 480 this asks for 614400 bytes of codes or 1228800 bytes of floats.
  if (!Fits(depth, wrapper->depthImageSize, pixels * (unit == 1 ? 4 : 2))) {
    ZANTO_FAILURE_LINE("Z_R_I_SurfaceProcessor");
    return zantoFailure;
  }
  float scale = 0;
  if (unit == 1) {
    // Only floats need the projection. Having none fails the frame, while an invalid calibration
    // still succeeds with a depth image of zeros.
    Projection* projection = m_host.GetProjection();
    if (!projection) {
      ZANTO_FAILURE_LINE("Z_R_I_SurfaceProcessor");
      return zantoFailure;
    }
    scale = projection->IsValid() ? projection->DepthUnitToMm() : 0.0f;
  }
  if (!withIr) {
    if (unit == 0) {
      std::memcpy(depth, s, pixels * 2);
    } else {
      CodesToFloats(s, 2, pixels, scale, depth);
    }
    return zantoSuccess;
  }

  // Above 15 frames per second the infrared of this raw frame goes with the next delivered frame.
  TZANTOStreamWrapper* irOwner = m_profile.fps > kIrWithOwnFrameMaxFps && wrapper->nextWrapper
                                     ? wrapper->nextWrapper
                                     : wrapper;
  // At 30 frames per second the infrared lands in the next wrapper, or in this one when no next
  // wrapper is linked; at 15 it stays here. The chosen wrapper's own plane size is what counts,
  // and it is tested before any depth is written, so a failure leaves both planes untouched.
  unsigned char* ir = irOwner->irImage;
  if (!Fits(ir, irOwner->irImageSize, pixels)) {
    ZANTO_FAILURE_LINE("Z_R_I_SurfaceProcessor");
    return zantoFailure;
  }
  if (unit == 0) {
    // Splits the three-byte pixels into both planes in one pass. The steps are bytes per row: for
    // a width of 640 they are 1920 in, 1280 for depth and 640 for infrared.
    const vx::VexaStatus status = vx::vexaiSplitZI_8u16u_C3P2R(
        s, 3 * p.width, reinterpret_cast<uint16_t*>(depth), 2 * p.width, ir, p.width,
        vx::VexaiSize{p.width, p.height}, kStreamingStores);
    if (status != vx::vexaStsNoError) {
      ZANTO_FAILURE_LINE("Z_R_I_SurfaceProcessor");
      return zantoFailure;
    }
    return zantoSuccess;
  }
  CodesToFloats(s, 3, pixels, scale, depth);
  // The infrared is the third byte of each triple, so pixel 2 is read from offset 8.
  for (size_t i = 0; i < pixels; ++i) ir[i] = s[3 * i + 2];
  return zantoSuccess;
}

// The sample holds one intensity byte a pixel, and the depth plane carries it: 640 x 480 needs
// 307200 bytes.
TZANTO_STATUS HighFPSIntensity8BPP_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                                  TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  ZantoLog(LogLevel_Debug, "HighFPSIntensity8BPP frame arrived");
  ImageSize p;
  if (!SizeOf(m_profile.depthResolution, p, "HighFPSIntensity8BPP_SurfaceProcessor"))
    return zantoFailure;
  zanto_processors::RepairFrom(s, static_cast<size_t>(p.width), 4);
  if (!Fits(wrapper->depthImage, wrapper->depthImageSize, p.pixels())) {
    ZANTO_FAILURE_LINE("HighFPSIntensity8BPP_SurfaceProcessor");
    return zantoFailure;
  }
  std::memcpy(wrapper->depthImage, s, p.pixels());
  return zantoSuccess;
}

TZANTO_STATUS UVMap_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                   TZANTOStreamWrapper* wrapper) {
  const unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  Projection* projection = m_host.GetProjection();
  // Only 640 x 480 depth with a valid calibration has a map; the frame goes out either way.
  if (!projection || !projection->IsValid() || !projection->DepthSizeFitsTables())
    return zantoSuccess;
  const size_t pixels = projection::kTablePixels;
  const bool floats = m_profile.depthUnit == 1;
  // The map takes eight bytes a pixel, room for two floats, so 640 x 480 needs 2457600 bytes. The
  // depth plane is tested too because the map is computed from it, not from the raw sample.
  if (!Fits(wrapper->depthImage, wrapper->depthImageSize, pixels * (floats ? 4 : 2)) ||
      !Fits(wrapper->uvMap, wrapper->uvMapSize, pixels * 8)) {
    return zantoSuccess;
  }
  auto* uv = reinterpret_cast<float*>(wrapper->uvMap);
  if (floats) {
    // The depth image holds scaled floats, not 16-bit codes.
    (void)projection->ComputeDepthToColorMapFromMillimetres(
        reinterpret_cast<const float*>(wrapper->depthImage), uv, true);
  } else {
    (void)projection->ComputeDepthToColorMap(reinterpret_cast<const uint16_t*>(wrapper->depthImage),
                                             uv, true);
  }
  return zantoSuccess;
}

TZANTO_STATUS Vertices_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                      TZANTOStreamWrapper* wrapper) {
  const unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  Projection* projection = m_host.GetProjection();
  if (!projection) return zantoSuccess;
  // The projection writes its tables' 640 x 480 vertices: only into planes that hold them.
  const size_t pixels = projection::kTablePixels;
  // Vertices take twelve bytes a pixel, 3686400 in all. Planes sized for a smaller resolution fail
  // this test, and the frame goes out without vertices.
  if (!Fits(wrapper->depthImage, wrapper->depthImageSize,
            pixels * (m_profile.depthUnit == 1 ? 4 : 2)) ||
      !Fits(wrapper->vertices, wrapper->verticesSize, pixels * 12)) {
    return zantoSuccess;
  }
  // The projection reports its own errors; the frame goes out either way.
  (void)projection->Depth2Vertices(nullptr, wrapper);
  return zantoSuccess;
}
