// Records of the property, camera-profile and dynamic-frame-rate calls of the exported interface.
// Importers allocate them and AllProperties crosses the interface by value, so the layouts are
// fixed; the static_asserts pin sizes and offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/base/zanto_records.h"

namespace Zanto {

// One property's description (the stream handler's cache) or one row of a property snapshot.
struct PropertyInfoStruct {
  Property property = static_cast<Property>(0);
  float value = -10000.0f;  // snapshots only
  float defaultValue = 0.0f;
  RangeF32 range{0.0f, 0.0f};
  float step = 0.0f;
  bool isAutoCapable = false;
  bool isAuto = false;   // snapshots only
  bool isValid = false;  // the row's last reading from the camera succeeded
  bool isForGeneration1_0 = true;
  bool isForGeneration1_5 = true;
};
static_assert(sizeof(PropertyInfoStruct) == 32);
static_assert(offsetof(PropertyInfoStruct, value) == 4);
static_assert(offsetof(PropertyInfoStruct, defaultValue) == 8);
static_assert(offsetof(PropertyInfoStruct, range) == 12);
static_assert(offsetof(PropertyInfoStruct, step) == 20);
static_assert(offsetof(PropertyInfoStruct, isAutoCapable) == 24);
static_assert(offsetof(PropertyInfoStruct, isForGeneration1_5) == 28);

inline constexpr int kAllPropertiesRows = 50;

// Every property with a description, one row per identifier (identifiers that share a value get a
// row each). The constructor sets each row's property; row 11 (exposure priority) does not apply
// to generation 1.0 cameras.
struct ZANTO_EXPORT AllProperties {
  AllProperties();
  PropertyInfoStruct properties[kAllPropertiesRows];
};
static_assert(sizeof(AllProperties) == 50 * sizeof(PropertyInfoStruct));

// The row's generation flag for the camera's generation.
bool RowAppliesTo(const PropertyInfoStruct& row, TZANTOGeneration generation);

inline constexpr int kDynamicFpsListSize = 10;

// The depth frame rates the running depth stream allows: `count` valid rates first, descending,
// every other entry -1.
struct DynamicFpsData {
  int32_t count;
  int32_t fpsList[kDynamicFpsListSize];
};
static_assert(sizeof(DynamicFpsData) == 44);
static_assert(offsetof(DynamicFpsData, fpsList) == 4);

}  // namespace Zanto
