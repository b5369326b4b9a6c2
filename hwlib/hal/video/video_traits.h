// The video layer of the generation a shared video source (the Media Foundation device, its
// source reader callback, the power saver) is compiled for: its Media Foundation HAL, its stream
// sink, what the HAL knows of its camera slot, the tools object, the power saver's names and the
// log. VideoLayerTraits declares it once; each generation's header implements it as
// zanto_generation::Video, and every source that includes this header has the compiler check that
// implementation against the declaration (and its log, generation_log.h). The older library's build
// names its own header in ZANTO_GENERATION_VIDEO_H.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#ifdef ZANTO_GENERATION_VIDEO_H
#include ZANTO_GENERATION_VIDEO_H
#else
#include "hwlib/hal/video/video_traits_impl.h"
#endif
#include "hwlib/base/generation_log.h"

namespace zanto_generation {

template <typename T>
concept VideoLayerTraits = requires(typename T::Hal& hal, const typename T::Hal& reading,
                                    typename T::Tools& tools, bool immediate, int number,
                                    TCameraOutputType type, const WCHAR* name,
                                    Zanto::TSurfaceResolution& resolution, int& size,
                                    Zanto::TZANTODeviceDetails& details) {
  // The power saver's thread name (colour or depth, camera index), and its part in the
  // ImmediateClose line.
  { T::PowerSaverThreadName(immediate, number) } -> std::same_as<std::string>;
  { T::PowerSaverPartText(number) } -> std::same_as<std::string>;
  // The Media Foundation HAL as its devices and power savers use it.
  hal.CloseColorMFObjects(immediate);
  hal.CloseDepthMFObjects(immediate);
  { reading.GetCameraIndex() } -> std::same_as<int>;
  { reading.CameraGeneration() } -> std::same_as<int>;
  { hal.ColorProfile() } -> std::same_as<HWProfile*>;
  { hal.DepthProfile() } -> std::same_as<HWProfile*>;
  { reading.SubtypeOf(type) } -> std::same_as<const GUID*>;
  { reading.GetStreamSink() } -> std::same_as<typename T::Sink*>;
  // What the HAL knows of its camera slot.
  { reading.Camera()->GetDeviceDetails(details) } -> std::same_as<bool>;
  // The tools object: device names and resolution sizes.
  { T::Tools::GetInstance() } -> std::same_as<typename T::Tools*>;
  { tools.IsColorFriendlyName(name) } -> std::same_as<bool>;
  { tools.IsDepthFriendlyName(name) } -> std::same_as<bool>;
  { tools.GetResolutionDimensions(resolution, size, size) } -> std::same_as<Zanto::TZANTO_STATUS>;
  {
    tools.GetResolutionFromDimensions(size, size, resolution)
    } -> std::same_as<Zanto::TZANTO_STATUS>;
  // A hardware stream format's name in log lines.
  { ToString(type) } -> std::same_as<std::string>;
};

}  // namespace zanto_generation

static_assert(zanto_generation::VideoLayerTraits<zanto_generation::Video>,
              "the generation's video traits do not provide what the shared video sources use");
// The shared video sources name the HAL, the sink and the tools object directly.
static_assert(std::is_same_v<zanto_generation::Video::Hal, MediaFoundationHal>);
static_assert(std::is_same_v<zanto_generation::Video::Sink, StreamSink>);
static_assert(std::is_same_v<zanto_generation::Video::Tools, ZantoTools>);
