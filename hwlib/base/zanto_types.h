// The exported types of the library in one include, for the hardware layers. Those layers name
// the exported types and their values without the namespace, as the library always has.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

using namespace Zanto;
