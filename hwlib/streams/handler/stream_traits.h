// What a stream-layer source shared by both library generations reads of its generation: the
// profile's plane flags, the mirror's answers, the projection's and the wrapper pool's choices and
// the pair basket's stamp distance. StreamLayerTraits declares it once; each generation's header
// implements it as zanto_generation::Streams, and every source that includes this header has the
// compiler check that implementation against the declaration. The older library's build names its
// own header in ZANTO_GENERATION_STREAMS_H.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>

#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"

namespace zanto_generation {

template <typename T>
concept StreamLayerTraits = requires(const Zanto::TZANTOStreamProfile& profile, uint64_t stamp) {
  // The planes a profile asks for (and so may carry).
  { T::HasInfraredPlane(profile) } -> std::same_as<bool>;
  { T::HasUvMapPlane(profile) } -> std::same_as<bool>;
  { T::HasVerticesPlane(profile) } -> std::same_as<bool>;
  // The mirror's answer for a frame without vertices, and for an image plane it does not carry.
  typename std::integral_constant<Zanto::TZANTO_STATUS, T::kMirrorWithoutVertices>;
  typename std::integral_constant<Zanto::TZANTO_STATUS, T::kMirrorWithoutImage>;
  // Whether the projection's serialized record refuses a calibration its tables cannot use.
  typename std::bool_constant<T::kProjectionRefusesUnusableCalibration>;
  // Whether the projection of camera slot 0 is one object for the life of the library (rather
  // than the device manager's while it runs).
  typename std::bool_constant<T::kSlotZeroProjectionLivesWithLibrary>;
  // Whether the wrapper pool heads an empty depth block, and points to an empty colour image.
  typename std::bool_constant<T::kPoolHeadsEmptyDepthBlock>;
  typename std::bool_constant<T::kPoolPointsEmptyColorImage>;
  // How far apart two stamps of the pair's colour basket lie, and what a basket slot also keeps.
  { T::BasketDistance(stamp, stamp) } -> std::same_as<uint64_t>;
  requires std::default_initializable<typename T::ColorSlotExtras>;
};

}  // namespace zanto_generation

#ifdef ZANTO_GENERATION_STREAMS_H
#include ZANTO_GENERATION_STREAMS_H
#else
#include "hwlib/streams/handler/stream_traits_impl.h"
#endif

static_assert(zanto_generation::StreamLayerTraits<zanto_generation::Streams>,
              "the generation's stream-layer traits do not provide what the shared sources use");
