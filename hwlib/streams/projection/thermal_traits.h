// What the projection's thermal loop, shared by both library generations, reads of its
// generation: the composite hardware layer it reads temperatures from and sends coefficients
// through, the tools object that sizes a resolution, how its thread is named and started, and
// whether a projection needs its thermal flag for the loop to start. ThermalLoopTraits declares
// it once; each generation's header implements it as zanto_generation::Thermal, and every source
// that includes this header has the compiler check that implementation against the declaration.
// The older library's build names its own header in ZANTO_GENERATION_THERMAL_H.
#pragma once

#include <concepts>
#include <type_traits>

#ifdef ZANTO_GENERATION_THERMAL_H
#include ZANTO_GENERATION_THERMAL_H
#else
#include "hwlib/streams/projection/thermal_traits_impl.h"
#endif

namespace zanto_generation {

template <typename T>
concept ThermalLoopTraits = requires(typename T::Hal& hal, typename T::Tools& tools,
                                     Zanto::CalibrationDataWithVersion& record, TesterData& tester,
                                     Zanto::TemperatureData& temperatures,
                                     AsicCoefficiants* coefficients,
                                     Zanto::TSurfaceResolution resolution, int& size,
                                     void (*body)(void*), void* argument) {
  // The loop's thread: its name, and its start (its handle, null when it could not start).
  requires std::same_as<decltype(T::kThermalThreadName), const char* const>;
  { T::StartThermalThread(body, argument) } -> std::same_as<void*>;
  // Whether only a projection made with its thermal flag starts the loop.
  typename std::bool_constant<T::kThermalLoopNeedsFlag>;
  // The composite hardware layer: the calibration with its tester record, the temperatures, the
  // coefficients for a depth resolution.
  { hal.GetCalibrationData(record, tester) } -> std::same_as<Zanto::TZANTO_STATUS>;
  { hal.ReadTemperatures(temperatures) } -> std::same_as<Zanto::TZANTO_STATUS>;
  { hal.UpdateAsicCoeficiants(coefficients, resolution) } -> std::same_as<Zanto::TZANTO_STATUS>;
  // The tools object, which sizes a resolution.
  { T::Tools::GetInstance() } -> std::same_as<typename T::Tools*>;
  { tools.GetResolutionDimensions(resolution, size, size) } -> std::same_as<Zanto::TZANTO_STATUS>;
};

}  // namespace zanto_generation

static_assert(zanto_generation::ThermalLoopTraits<zanto_generation::Thermal>,
              "the generation's thermal-loop traits do not provide what the shared loop uses");
// The loop and its host name the composite and the tools object directly.
static_assert(std::is_same_v<zanto_generation::Thermal::Hal, CompositeZANTOHal>);
static_assert(std::is_same_v<zanto_generation::Thermal::Tools, ZantoTools>);
