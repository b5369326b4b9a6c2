// Each reorder is one call of the provider's channel swaps; their status is passed on as it is.
#include "core/image/channel_swaps.h"

#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace vp = vexa::provider;

namespace {
// Exchanges the outer channels and keeps the middle one: 10, 20, 30 becomes 30, 20, 10. Applying
// it twice restores the input.
constexpr int32_t kRedBlue[3] = {2, 1, 0};
constexpr int32_t kKeepOrderFill[4] = {0, 1, 2, 3};  // 3: the fill value
constexpr int32_t kFirstThree[3] = {0, 1, 2};
constexpr uint8_t kOpaque = 255;
}  // namespace

int32_t SwapRedBlue24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height) {
  return static_cast<int32_t>(
      vp::vexaiSwapChannels_8u_C3R(src, srcPitch, dst, dstPitch, {width, height}, kRedBlue));
}
// The order array has three entries, so it names no source for the fourth channel.
int32_t SwapRedBlue32(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height) {
  return static_cast<int32_t>(
      vp::vexaiSwapChannels_8u_AC4R(src, srcPitch, dst, dstPitch, {width, height}, kRedBlue));
}
// Pixels 10, 20, 30 become 10, 20, 30, 255. The two pitches differ: 640 pixels need 1920 source
// bytes and 2560 destination bytes per row.
int32_t Rgb24ToRgb32(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height) {
  return static_cast<int32_t>(vp::vexaiSwapChannels_8u_C3C4R(
      src, srcPitch, dst, dstPitch, {width, height}, kKeepOrderFill, kOpaque));
}
// The fourth channel is dropped, so going back through Rgb24ToRgb32 yields 255 there whatever it
// held before.
int32_t Rgb32ToRgb24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height) {
  return static_cast<int32_t>(
      vp::vexaiSwapChannels_8u_C4C3R(src, srcPitch, dst, dstPitch, {width, height}, kFirstThree));
}

}  // namespace qvrcore
