// A client's profile set as the older camera library's stream profile, for registering and
// unregistering a camera stream. Pure apart from the log line of a refused format; any thread.
#pragma once

#include "hwlib/legacy/base/zanto_records.h"
#include "service/common/profile.h"

namespace zanto {

// Visits the profiles in order, each by its pixel format alone; a later profile overwrites what
// an earlier one wrote. A size the library does not list becomes Res_Count and is passed on.
// Throws std::invalid_argument "Wrong format" for a pixel format the camera has no stream of.
Zanto::TZANTOStreamProfile JvDataDesc2TZANTOStreamProfile(const nox::ProfileSet& set);

// The library's resolution of a width and height; Res_Count for a size it does not list.
Zanto::TSurfaceResolution ResolutionOf(int32_t width, int32_t height);

}  // namespace zanto
