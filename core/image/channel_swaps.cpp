// The provider's channel swap operations are not part of this build yet: until they are, every
// reorder fails with the primitives' status for a missing feature, so the copies and conversions
// that need one report failure instead of leaving the destination unwritten. Each becomes one
// call: vexaiSwapChannels_8u_C3R and _AC4R with the order (2, 1, 0), _C3C4R with (0, 1, 2, 3) and
// fill 255, _C4C3R with (0, 1, 2).
#include "core/image/channel_swaps.h"

#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace {
constexpr int32_t kMissing = vexa::provider::vexaStsFeatureNotPresent * -1;
}  // namespace

int32_t SwapRedBlue24(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
  return kMissing;
}
int32_t SwapRedBlue32(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
  return kMissing;
}
int32_t Rgb24ToRgb32(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
  return kMissing;
}
int32_t Rgb32ToRgb24(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {
  return kMissing;
}

}  // namespace qvrcore
