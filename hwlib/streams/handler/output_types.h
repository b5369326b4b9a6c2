// How a stream profile maps onto the camera: the hardware output formats of its depth and colour
// parts, and the checks that keep internal-only formats and unsupported profiles away from the
// camera. Pure functions, any thread.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

namespace zanto_streams {

// The depth part's hardware format for the profile; -1 (no valid type) for an unknown format.
TCameraOutputType DepthOutputType(const Zanto::TZANTOStreamProfile& profile);
// The colour part's hardware format; every unlisted colour format selects YUY2.
TCameraOutputType ColorOutputType(const Zanto::TZANTOStreamProfile& profile);

// True for the nine depth formats above DepthFormat_Last that only the internal interface may use.
bool IsInternalDepthFormat(Zanto::TDepthFormat format);

// No valid hardware output type.
inline constexpr TCameraOutputType kNoOutputType = static_cast<TCameraOutputType>(-1);

}  // namespace zanto_streams
