// This generation's side of the shared stream-layer sources (see generation_streams.h).
#pragma once

#include <cstdint>

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "platform/win32/types.h"
#include "primitives/zanto15/vexa.h"

namespace generation_vexa = vexa::zanto15;

namespace zanto_generation {

inline bool HasInfraredPlane(const Zanto::TZANTOStreamProfile& profile) {
  return profile.intensityAddition == Zanto::IntensityAddition_8BPP_UINT8;
}
inline bool HasUvMapPlane(const Zanto::TZANTOStreamProfile& profile) { return profile.uvMap != 0; }
inline bool HasVerticesPlane(const Zanto::TZANTOStreamProfile& profile) {
  return profile.vertices != 0;
}

// The mirror of a frame whose profile asked for no vertices: nothing to do.
inline constexpr Zanto::TZANTO_STATUS kMirrorWithoutVertices = Zanto::zantoSuccess;
// The mirror of an image plane the frame does not carry.
inline constexpr Zanto::TZANTO_STATUS kMirrorWithoutImage = Zanto::zantoWrongArgument;

// The projection's serialized record (projection.cpp): every calibration it carries is loaded.
inline constexpr bool kProjectionRefusesUnusableCalibration = false;

// The wrapper pool (wrapper_pool.cpp): an empty depth plane gets no block of library memory and
// no header; the colour image is pointed to whatever its size.
inline constexpr bool kPoolHeadsEmptyDepthBlock = false;
inline constexpr bool kPoolPointsEmptyColorImage = true;

// The generation-1.0 pair's colour basket (hwlib/streams/sync/color_basket.cpp): two stamps lie
// the shorter way round the 64-bit clock apart; a slot keeps the time its frame was stored, the
// pair's colour system time.
inline uint64_t BasketDistance(uint64_t a, uint64_t b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}
struct ColorSlotExtras {
  SYSTEMTIME captureTime{};  // UTC, when the frame was stored
};

}  // namespace zanto_generation
