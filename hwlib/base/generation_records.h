// The exported records and enumerations of the generation a shared source is compiled for (the
// stream profile, the properties). The older library's build names its own records header in
// ZANTO_GENERATION_RECORDS_H (see generation_types.h). Each generation lays its records out its
// own way; the fields shared sources read are declared below and checked for the generation a
// source is compiled for.
#pragma once

#include <cstdint>
#include <type_traits>

#ifdef ZANTO_GENERATION_RECORDS_H
#include ZANTO_GENERATION_RECORDS_H
#else
#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_records.h"
#endif

// The fields shared sources read. Importers include this header too, so the check keeps to
// C++11. The stream profile's parts the shared stream sources size and convert by (its plane
// flags are the stream-layer traits', stream_traits.h):
static_assert(std::is_same<decltype(Zanto::TZANTOStreamProfile::depthResolution),
                           Zanto::TSurfaceResolution>::value &&
                  std::is_same<decltype(Zanto::TZANTOStreamProfile::colorResolution),
                               Zanto::TSurfaceResolution>::value &&
                  std::is_same<decltype(Zanto::TZANTOStreamProfile::depthFormat),
                               Zanto::TDepthFormat>::value &&
                  std::is_same<decltype(Zanto::TZANTOStreamProfile::depthUnit), int32_t>::value,
              "the generation's stream profile lacks fields the shared sources read");
// The device record's parts the shared video device reads:
static_assert(std::is_same<decltype(Zanto::TZANTODeviceDetails::ColorConnected), bool>::value &&
                  std::is_same<decltype(Zanto::TZANTODeviceDetails::DepthConnected), bool>::value,
              "the generation's device record lacks fields the shared sources read");
