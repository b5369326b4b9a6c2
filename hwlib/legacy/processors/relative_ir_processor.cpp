/*
 * Joins 8-bit infrared frames in pairs: the first is copied and held, and the second is either
 * subtracted from it or, outdoors, passed with it to the face-mode controller. m_pairState carries
 * the pairing from one ProcessFrame call to the next, so the frames must arrive in order on one
 * processor object. GapLimit decides whether two frames are close enough in time to belong
 * together.
 */
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/processors/face_mode_controller.h"
#include "hwlib/legacy/processors/processor_support.h"
#include "hwlib/legacy/processors/surface_processors.h"
#include "primitives/zantodll/vexa.h"

using namespace Zanto;
using namespace zantodll_processors;
namespace vx = vexa::zantodll;

namespace {

constexpr double kLemMsPerStep = 0.19;  // motion term per step of motion-versus-range, IR LEM
constexpr double kPlainMsPerStep = 0.076;
constexpr double kMotionBaseMs = 2.2;
constexpr double kGapMargin = 1.2;
constexpr double kUnitsPerMs = 10000.0;  // time stamps count 100 ns
constexpr uint8_t kLemBrightening = 30;

}  // namespace

// Without a resolution size the buffer is still one byte, so m_held is not null. ProcessFrame
// refuses such a profile before it copies anything.
RelativeIR_SurfaceProcessor::RelativeIR_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                         int cameraIndex, ProcessorHost& host,
                                                         FaceModeController* controller)
    : ProfiledSurfaceProcessor(profile, cameraIndex, host), m_controller(controller) {
  m_heldBytes = zanto_processors::SizeOf(profile.depthResolution).pixels();
  m_held.reset(new unsigned char[m_heldBytes > 0 ? m_heldBytes : 1]());
}

// The limit is 1.2 times the longer of the frame time and the motion term. At rate 120 the frame
// time is 8.33 ms. With a motion setting of 50, the plain term is 50 * 0.076 + 2.2 = 6 ms, so the
// frame time wins and the limit is about 100000 units. With IR LEM the term is 11.7 ms, and the
// limit about 140400.
uint64_t RelativeIR_SurfaceProcessor::GapLimit() {
  // Both rates are the doubled camera rate the state machine set.
  const int dynamicFps = m_host.DynamicFps();
  const int rate = dynamicFps > 0 ? dynamicFps : m_profile.fps;
  // A stream without a rate has no frame time; only the motion term bounds its pairs.
  const double frameMs = rate > 0 ? 1000.0 / rate : 0.0;
  float motionVsRange = 0;
  ZANTOHal* hal = m_host.Hal();
  // Without a HAL or an answer the motion term falls back to its 2.2 ms base.
  if (!hal ||
      hal->QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, motionVsRange) != zantoSuccess) {
    motionVsRange = 0;
  }
  // The fraction is cut off, so a setting of 2.9 counts as 2.
  const int m = static_cast<int>(motionVsRange);
  const double motionMs = (m_host.IrLem() ? kLemMsPerStep : kPlainMsPerStep) * m + kMotionBaseMs;
  const double longer = frameMs > motionMs ? frameMs : motionMs;
  return static_cast<uint64_t>(kGapMargin * kUnitsPerMs * longer);
}

TZANTO_STATUS RelativeIR_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                        TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) {
    LogMissingDepth();
    return zantoSuccess;
  }
  ImageSize p;
  if (!SizeOf(m_profile.depthResolution, p, "RelativeIR_SurfaceProcessor")) return zantoFailure;
  // Done for both frames of a pair and before I0 is copied, so the held image is already repaired.
  // The 4 bytes come from one row further down.
  zanto_processors::RepairFrom(s, static_cast<size_t>(p.width), 4);
  // The stream has to write the time stamp into the wrapper before it runs the chain, since
  // pairing depends on it.
  const uint64_t timeStamp = static_cast<uint64_t>(wrapper->timeStamp);

  if (m_pairState == 0) {
    ZantoLog(LogLevel_Debug, "RelativeIR I0 frame arrived");
    m_heldTimeStamp = timeStamp;
    // I0 is needed in the next call, so it is copied. The stream has checked that the sample holds
    // one byte per pixel, which is m_heldBytes.
    std::memcpy(m_held.get(), s, m_heldBytes);
    m_pairState = 1;
    return zantoRelativeIRImageToBeDropped;
  }

  ZantoLog(LogLevel_Debug, "RelativeIR I1 frame arrived");
  // Reset before the gap test: when a pair is refused, both frames are given up and the next one
  // starts a new pair as I0.
  m_pairState = 0;
  // An I1 older than its I0 gives a huge unsigned gap: dropped as well.
  if (timeStamp - m_heldTimeStamp > GapLimit()) {
    ZantoLog(LogLevel_Debug, " RelativeIR - frame dropped");
    return zantoRelativeIRImageToBeDropped;
  }
  const unsigned char* i0 = m_held.get();
  const unsigned char* i1 = s;
  // Runs until it has succeeded in asking an active controller once. After that m_outdoor stays as
  // it is for the life of this processor.
  if (m_controller && m_controller->IsActive() && !m_detectionDone) {
    m_outdoor = m_controller->DetectOutdoor(i0, i1);
    m_detectionDone = true;
  }
  // m_outdoor can become true only through a controller that is not null, so the pointer needs no
  // second test here.
  if (m_outdoor) {
    ZantoLog(LogLevel_Debug, " outdoor detected");
    return m_controller->SelectOutdoorFrame(i0, i1, wrapper);
  }
  ZantoLog(LogLevel_Debug, " indoor detected");
  unsigned char* out = wrapper->depthImage;
  if (!Fits(out, wrapper->depthImageSize, p.pixels())) {
    ZANTO_FAILURE_LINE("RelativeIR_SurfaceProcessor");
    return zantoFailure;
  }
  const vx::VexaiSize size{p.width, p.height};
  // The row step equals the width because the 8-bit images have no padding. A pixel of 60 in I0
  // and 200 in I1 gives 140, and swapping the frames gives the same.
  vx::VexaStatus status = vx::vexaiAbsDiff_8u_C1R(i1, p.width, i0, p.width, out, p.width, size);
  if (status == vx::vexaStsNoError && m_host.IrLem())
    status = vx::vexaiAddC_8u_C1RSfs(out, p.width, kLemBrightening, out, p.width, size, 0);
  if (status != vx::vexaStsNoError) {
    // The plane would still hold an older frame: never delivered as this one.
    ZANTO_FAILURE_LINE("RelativeIR_SurfaceProcessor");
    return zantoFailure;
  }
  return zantoSuccess;
}
