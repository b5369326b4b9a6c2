// This generation's stream-layer traits (zanto_generation::Streams), which stream_traits.h
// checks against StreamLayerTraits; include that header, not this one.
#pragma once

#include <cstdint>

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "platform/win32/types.h"
#include "primitives/zanto15/vexa.h"

namespace generation_vexa = vexa::zanto15;

namespace zanto_generation {

struct Streams {
  static bool HasInfraredPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.intensityAddition == Zanto::IntensityAddition_8BPP_UINT8;
  }
  static bool HasUvMapPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.uvMap != 0;
  }
  static bool HasVerticesPlane(const Zanto::TZANTOStreamProfile& profile) {
    return profile.vertices != 0;
  }

  // The mirror of a frame whose profile asked for no vertices: nothing to do.
  static constexpr Zanto::TZANTO_STATUS kMirrorWithoutVertices = Zanto::zantoSuccess;
  // The mirror of an image plane the frame does not carry.
  static constexpr Zanto::TZANTO_STATUS kMirrorWithoutImage = Zanto::zantoWrongArgument;

  // The projection's serialized record (projection.cpp): every calibration it carries is loaded.
  static constexpr bool kProjectionRefusesUnusableCalibration = false;
  // Projection::GetInstance is the device manager's slot-0 projection while the manager runs.
  static constexpr bool kSlotZeroProjectionLivesWithLibrary = false;

  // The wrapper pool (wrapper_pool.cpp): an empty depth plane gets no block of library memory and
  // no header; the colour image is pointed to whatever its size.
  static constexpr bool kPoolHeadsEmptyDepthBlock = false;
  static constexpr bool kPoolPointsEmptyColorImage = true;

  // The generation-1.0 pair's colour basket (hwlib/streams/sync/color_basket.cpp): two stamps lie
  // the shorter way round the 64-bit clock apart; a slot keeps the time its frame was stored, the
  // pair's colour system time.
  static uint64_t BasketDistance(uint64_t a, uint64_t b) {
    const int64_t d = static_cast<int64_t>(a - b);
    return d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
  }
  struct ColorSlotExtras {
    SYSTEMTIME captureTime{};  // UTC, when the frame was stored
  };
};

}  // namespace zanto_generation
