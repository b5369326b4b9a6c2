// The exported types of the older interface in one include, for the hardware layers, which name
// them without the namespace. Shared sources reach it through hwlib/base/generation_types.h.
#pragma once

#include "hwlib/base/camera_kinds.h"
#include "hwlib/legacy/base/zanto_enums.h"
#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"

using namespace Zanto;
