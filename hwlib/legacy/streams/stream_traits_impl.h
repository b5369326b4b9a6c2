// The older generation's stream-layer traits (zanto_generation::Streams), which
// hwlib/streams/handler/stream_traits.h checks against StreamLayerTraits: its profile names
// the planes by enable flags and its images go through the older primitives.
#pragma once

#include <atomic>
#include <cstdint>

#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"
#include "primitives/zantodll/vexa.h"

namespace generation_vexa = vexa::zantodll;

namespace zanto_generation {

struct Streams {
  // The infrared plane exists for irEnabled 1 only; the UV map and vertices for any non-zero flag
  // (the chain adds their processors for any non-zero value, and none may run without its plane).
  static bool HasInfraredPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.irEnabled == 1;
  }
  static bool HasUvMapPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.uvMapEnabled != 0;
  }
  static bool HasVerticesPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.verticesEnabled != 0;
  }

  // The mirror of a frame without vertices: this generation answers 1010 for any missing image.
  static constexpr Zanto::TZANTO_STATUS kMirrorWithoutVertices = Zanto::zantoFailure;
  // The mirror of an image plane the frame does not carry.
  static constexpr Zanto::TZANTO_STATUS kMirrorWithoutImage = Zanto::zantoFailure;

  // The projection's serialized record (projection.cpp): a calibration its tables cannot be made
  // from is refused with 1010.
  static constexpr bool kProjectionRefusesUnusableCalibration = true;
  // Projection::GetInstance is one slot-0 projection for the life of the library, in every
  // process that loads it (an application runs no device manager); slot 0's stream layer works
  // with that object while a manager runs.
  static constexpr bool kSlotZeroProjectionLivesWithLibrary = true;

  // The wrapper pool (wrapper_pool.cpp): every depth block is made and headed, an empty depth
  // plane's too; an empty colour image is not pointed to.
  static constexpr bool kPoolHeadsEmptyDepthBlock = true;
  static constexpr bool kPoolPointsEmptyColorImage = false;

  // The synchronised stream's colour basket (hwlib/streams/sync/color_basket.cpp): two stamps lie
  // their plain difference apart; a slot numbers the frames it stores.
  static uint64_t BasketDistance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }
  struct ColorSlotExtras {
    std::atomic<int32_t> imageId{0};
  };
};

}  // namespace zanto_generation
