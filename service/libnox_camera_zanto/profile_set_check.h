// Whether the camera can serve a client's profile set. Pure; any thread.
#pragma once

#include "service/common/profile.h"

namespace zanto {

// At most three profiles: one alone (not synchronised), colour with one other stream, or a depth
// and an infrared profile of the same size and rate (with colour at the depth rate when
// synchronised). Of pixel formats only the infrared profile's is looked at.
bool IsValidProfileSet(const nox::ProfileSet& set);

}  // namespace zanto
