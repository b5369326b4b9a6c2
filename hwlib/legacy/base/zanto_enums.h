// Enumerations of the older interface: stream selector, log levels, event types and camera
// properties. Their values travel inside the exported records and calls, so they are fixed. The
// stream formats, resolutions and hardware output formats are those both generations share.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "hwlib/base/camera_output_type.h"
#include "hwlib/base/log_level.h"
#include "hwlib/base/property_table.h"
#include "hwlib/base/stream_formats.h"

namespace Zanto {

enum TStreamType : int32_t {
  StreamType_Color = 0,
  StreamType_Depth = 1,
  StreamType_ColorAndDepth = 2,  // a synchronised colour and depth pair
};

enum TZANTOEventType : int32_t {
  DeviceConnected = 0,
  DeviceDisconnected = 1,
  FirmwareUpdateRecommended = 2,
  CalibrationTableUpdateRecommended = 3,  // defined and dispatched; nothing raises it
  DFUDeviceConnected = 4,
  DepthCameraHWError = 5,
  ColorCameraHWError = 6,
};

// Camera property identifiers, in one table: X(name, value). Names that share a value are
// aliases. 238 (colour exposure priority) belongs to the current generation only.
#define ZANTO_PROPERTY_TABLE(X) ZANTO_PROPERTY_COMMON_TABLE(X)

enum Property : int32_t {
#define ZANTO_PROPERTY_ENUMERATOR(name, value) name = value,
  ZANTO_PROPERTY_TABLE(ZANTO_PROPERTY_ENUMERATOR)
#undef ZANTO_PROPERTY_ENUMERATOR
};

// "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW/ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X": the names of a value
// joined by "/"; "(Zanto::Property)" and the number for a value without a name.
std::string ToString(Property value);
std::ostream& operator<<(std::ostream& os, Property value);

}  // namespace Zanto
