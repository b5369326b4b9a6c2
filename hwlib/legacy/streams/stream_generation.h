// The older generation's side of the stream-layer sources it shares with the current one (see
// hwlib/streams/handler/generation_streams.h): its profile names the planes by enable flags and
// its images go through the older primitives.
#pragma once

#include <atomic>
#include <cstdint>

#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"
#include "primitives/zantodll/vexa.h"

namespace generation_vexa = vexa::zantodll;

namespace zanto_generation {

// The infrared plane exists for irEnabled 1 only; the UV map and vertices for any non-zero flag
// (the chain adds their processors for any non-zero value, and none may run without its plane).
inline bool HasInfraredPlane(const Zanto::TZANTOStreamProfile& profile) {
  return profile.irEnabled == 1;
}
inline bool HasUvMapPlane(const Zanto::TZANTOStreamProfile& profile) {
  return profile.uvMapEnabled != 0;
}
inline bool HasVerticesPlane(const Zanto::TZANTOStreamProfile& profile) {
  return profile.verticesEnabled != 0;
}

// The mirror of a frame without vertices: this generation answers 1010 for any missing image.
inline constexpr Zanto::TZANTO_STATUS kMirrorWithoutVertices = Zanto::zantoFailure;
// The mirror of an image plane the frame does not carry.
inline constexpr Zanto::TZANTO_STATUS kMirrorWithoutImage = Zanto::zantoFailure;

// The projection's serialized record (projection.cpp): a calibration its tables cannot be made
// from is refused with 1010.
inline constexpr bool kProjectionRefusesUnusableCalibration = true;

// The wrapper pool (wrapper_pool.cpp): every depth block is made and headed, an empty depth plane's
// too; an empty colour image is not pointed to.
inline constexpr bool kPoolHeadsEmptyDepthBlock = true;
inline constexpr bool kPoolPointsEmptyColorImage = false;

// The synchronised stream's colour basket (hwlib/streams/sync/color_basket.cpp): two stamps lie
// their plain difference apart; a slot numbers the frames it stores.
inline uint64_t BasketDistance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }
struct ColorSlotExtras {
  std::atomic<int32_t> imageId{0};
};

}  // namespace zanto_generation
