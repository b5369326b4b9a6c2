// The fixed tables of the older stream state machine: the camera output type of a profile, the
// internal-only formats, the states in which a part is registered or streams, the properties the
// property operations know and the dynamic depth frame rates of a depth format.
#pragma once

#include "hwlib/base/stream_tables.h"
#include "hwlib/legacy/base/zanto_types.h"

namespace legacy_handler {

// The part number of the in-use protocol for a stream type: 0 colour, 1 depth, 2 both; 3 for
// any other value.
int PartOf(TStreamType type);

TCameraOutputType DepthOutputType(const TZANTOStreamProfile& profile);  // -1 for an unknown format
using stream_tables::ColorOutputType;
using stream_tables::IsInternalDepthFormat;

bool DepthRegistered(unsigned state);  // 1, 3, 5, 6, 8, 9
bool ColorRegistered(unsigned state);  // 2, 3, 6, 7, 8, 9
bool DepthStreams(unsigned state);     // 5, 6, 9
bool ColorStreams(unsigned state);     // 7, 8, 9

// 1 to 11, 204, 205, 207, 208, 213 to 218, 221 to 226, 230 to 237, 5004, 5005, 5007 to 5009,
// 5013 and 5020.
bool IsKnownProperty(Property property);

using stream_tables::DynamicFpsRates;

}  // namespace legacy_handler
