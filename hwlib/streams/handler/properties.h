// Helpers of the stream handler's property half: which property values the single-property
// operations accept, and the dynamic depth frame rates.
#pragma once

#include <span>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/stream_tables.h"

namespace zanto_streams {

// One of the 43 named property values other than ZANTO_PROPERTY_CUSTOMIZED.
bool IsKnownProperty(Zanto::Property property);

using stream_tables::DynamicFpsRates;

// Drops the leading rates above `current`; the table descends, so what remains is the rates not
// above it, still descending, with -1 after them.
void RemoveRatesAboveCurrent(Zanto::DynamicFpsData& data, int current);

}  // namespace zanto_streams
