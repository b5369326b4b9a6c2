// This generation's side of the shared stream-layer sources (see generation_streams.h).
#pragma once

#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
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

// The wrapper pool (wrapper_pool.cpp): an empty depth plane gets no block of library memory and
// no header; the colour image is pointed to whatever its size.
inline constexpr bool kPoolHeadsEmptyDepthBlock = false;
inline constexpr bool kPoolPointsEmptyColorImage = true;

}  // namespace zanto_generation
