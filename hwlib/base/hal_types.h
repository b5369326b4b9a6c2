// Enumerations the hardware layers share with the layers above: camera properties, hardware
// output formats and camera parts, each with the name text used in log lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "hwlib/base/camera_kinds.h"
#include "hwlib/base/camera_output_type.h"
#include "hwlib/base/property_table.h"

namespace Zanto {

// Camera property identifiers of the property calls. Several names share a value.
enum Property : int32_t {
#define ZANTO_PROPERTY_ENUMERATOR(name, value) name = value,
  ZANTO_PROPERTY_COMMON_TABLE(ZANTO_PROPERTY_ENUMERATOR)
#undef ZANTO_PROPERTY_ENUMERATOR
      ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY = 238,
};

// "(Zanto::Property)" followed by the value for a value without a name.
std::string ToString(Property value);
std::ostream& operator<<(std::ostream& os, Property value);

}  // namespace Zanto

// "(TCameraOutputType)" / "(TCamType)" followed by the value for a value without a name.
std::string ToString(TCameraOutputType value);
std::string ToString(TCamType value);
std::ostream& operator<<(std::ostream& os, TCameraOutputType value);
std::ostream& operator<<(std::ostream& os, TCamType value);
