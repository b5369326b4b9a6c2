// The names of the camera library's statuses, made from the status table of its exported header:
// the library exports its camera objects, not its own name functions.
#pragma once

#include <string>

#include "hwlib/base/zanto_status.h"

namespace zanto_probe {

// "zantoFailure" for 1010 (names of one value joined by "/"), or "(Zanto::TZANTO_STATUS)" and the
// number for a value without a name.
std::string StatusName(Zanto::TZANTO_STATUS status);

}  // namespace zanto_probe
