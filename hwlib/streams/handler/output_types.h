// How a stream profile maps onto the camera: the hardware output formats of its depth and colour
// parts, and the checks that keep internal-only formats and unsupported profiles away from the
// camera. Pure functions, any thread.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/stream_tables.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

namespace zanto_streams {

// The depth part's hardware format for the profile; -1 (no valid type) for an unknown format.
TCameraOutputType DepthOutputType(const Zanto::TZANTOStreamProfile& profile);
// The colour part's hardware format; every unlisted colour format selects YUY2.
TCameraOutputType ColorOutputType(const Zanto::TZANTOStreamProfile& profile);

using stream_tables::IsInternalDepthFormat;
using stream_tables::kNoOutputType;

}  // namespace zanto_streams
