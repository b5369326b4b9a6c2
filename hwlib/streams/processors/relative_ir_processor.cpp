/*
 * Turns pairs of raw infrared frames into difference images. The first frame of a pair is copied
 * into previous_ and reported as dropped; the second is subtracted from it and the absolute
 * difference goes into the wrapper's depth plane, brightened when the host reports IrLem. phase_
 * tells which half comes next, so frames must arrive one at a time and in order. A pair whose
 * frames lie further apart than PairLimit gives no image.
 */
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/raw_repair.h"
#include "primitives/zanto15/vexa.h"

using namespace Zanto;
using namespace zanto_processors;
namespace vx = vexa::zanto15;

namespace {

constexpr uint8_t kLemBrightening = 30;
constexpr double kLemSlope = 0.19;  // milliseconds per step of the motion/range trade-off
constexpr double kPlainSlope = 0.076;
constexpr double kTradeOffBaseMs = 2.2;
constexpr double kPairMargin = 1.2;      // 20 % over the longer of period and trade-off term
constexpr double kTicksPerMs = 10000.0;  // time stamps count 100 ns

// Bytes of one raw relative-infrared pixel: 8-bit frames on generation 1.0, 16-bit on 1.5.
size_t PixelBytes(TZANTOGeneration generation) { return generation == Generation_1_5 ? 2 : 1; }

}  // namespace

RelativeIR_SurfaceProcessor::RelativeIR_SurfaceProcessor(const TZANTOStreamProfile& profile,
                                                         int index, StreamHost& host)
    : SurfaceProcessor(profile, index, host), profile_(profile) {
  previous_.owner = this;
  // The base constructor has already set cameraGeneration, which the pixel size depends on. For
  // 640 x 480 this gives 307200 bytes with 8-bit pixels and 614400 with 16-bit ones.
  previous_.bufferSize = SizeOf(profile.depthResolution).pixels() * PixelBytes(cameraGeneration);
  previous_.buffer.reset(new unsigned char[previous_.bufferSize]());
}

// Longest gap allowed between the two frames, in 100 ns ticks. At 30 fps with a trade-off of 0 the
// period (33.3 ms) exceeds the 2.2 ms term, so the limit is about 400000 ticks, or 40 ms.
uint64_t RelativeIR_SurfaceProcessor::PairLimit() {
  const int dynamicFps = host_.DynamicFps();
  const int fps = dynamicFps > 0 ? dynamicFps : profile_.fps;
  const bool lem = host_.IrLem();
  const double k = lem ? kLemSlope : kPlainSlope;
  float tradeOff = 0;
  if (CompositeZANTOHal* hal = host_.Hal()) {
    // A failed query counts as trade-off 0, which leaves the base term alone.
    if (hal->QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, tradeOff) != zantoSuccess)
      tradeOff = 0;
  }
  const int m = static_cast<int>(tradeOff);
  const double term = k * m + kTradeOffBaseMs;
  // An unknown rate gives period 0 instead of a division by zero; the trade-off term then decides.
  const double period = fps > 0 ? 1000.0 / fps : 0.0;
  const double t = period > term ? period : term;
  return static_cast<uint64_t>(t * kTicksPerMs * kPairMargin);
}

TZANTO_STATUS RelativeIR_SurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                        TZANTOStreamWrapper* wrapper) {
  unsigned char* s = frame.depth.data;
  if (!s) return zantoSuccess;
  const ImageSize p = SizeOf(wrapper->profile.depthResolution);
  // Runs before the phase test, so both frames of a pair are repaired in place before one is held
  // or subtracted.
  if (p.repairable()) {
    if (cameraGeneration == Generation_1_0) RepairFrom(s, static_cast<size_t>(p.width), 4);
    if (cameraGeneration == Generation_1_5) RepairFrom(s, static_cast<size_t>(p.width), 5);
  }
  const size_t frameBytes = p.pixels() * PixelBytes(cameraGeneration);

  if (phase_ == 0) {
    previous_.timeStamp = wrapper->depthTimeStamp;
    // The held frame is sized from the stream's own profile; it never takes more.
    std::memcpy(previous_.buffer.get(), s,
                frameBytes < previous_.bufferSize ? frameBytes : previous_.bufferSize);
    phase_ = 1;
    return zantoRelativeIRImageToBeDropped;
  }
  // Unsigned on purpose: a second frame stamped earlier than the first wraps to a huge gap and
  // fails the limit below.
  const uint64_t gap =
      static_cast<uint64_t>(wrapper->depthTimeStamp) - static_cast<uint64_t>(previous_.timeStamp);
  // Cleared before the checks, so a refused pair is given up whole and the next frame starts a new
  // one.
  phase_ = 0;
  if (gap > PairLimit()) return zantoRelativeIRImageToBeDropped;

  // A difference the primitives refuse is never delivered: the plane would still hold an
  // older frame.
  if (frameBytes != previous_.bufferSize || !wrapper->depthImage ||
      frameBytes > wrapper->depthImageSize) {
    ZLOG_RETURNING(zantoNotSupported);
    return zantoNotSupported;
  }
  const vx::VexaiSize size{p.width, p.height};
  vx::VexaStatus status = vx::vexaStsNoError;
  const bool lem = host_.IrLem();
  if (cameraGeneration == Generation_1_0) {
    unsigned char* out = wrapper->depthImage;
    status =
        vx::vexaiAbsDiff_8u_C1R(s, p.width, previous_.buffer.get(), p.width, out, p.width, size);
    // Adds the brightening in place, and only over a difference that was really computed.
    if (status == vx::vexaStsNoError && lem)
      status = vx::vexaiAddC_8u_C1RSfs(out, p.width, kLemBrightening, out, p.width, size, 0);
  } else if (cameraGeneration == Generation_1_5) {
    // 16-bit pixels: the width in pixels, the steps in bytes.
    const int step = 2 * p.width;
    auto* out = reinterpret_cast<uint16_t*>(wrapper->depthImage);
    status = vx::vexaiAbsDiff_16u_C1R(reinterpret_cast<const uint16_t*>(s), step,
                                      reinterpret_cast<const uint16_t*>(previous_.buffer.get()),
                                      step, out, step, size);
    if (status == vx::vexaStsNoError && lem)
      status = vx::vexaiAddC_16u_C1RSfs(out, step, kLemBrightening, out, step, size, 0);
  } else {
    // Other generations have no difference primitive here and leave through the same failure path.
    status = vx::vexaStsBadSize;
  }
  if (status != vx::vexaStsNoError) {
    ZLOG_RETURNING(zantoNotSupported);
    return zantoNotSupported;
  }
  return zantoSuccess;
}
