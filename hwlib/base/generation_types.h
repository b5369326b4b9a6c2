// The exported types of the generation a shared source is compiled for. A source that both
// hardware-library generations compile includes this header, not the generation's own; the older
// library's build names its own types header in ZANTO_GENERATION_TYPES_H, which declares the
// same names with that generation's values and layouts. The records and statuses in it are
// checked against what the shared sources use (generation_records.h, generation_status.h).
#pragma once

#ifdef ZANTO_GENERATION_TYPES_H
#include ZANTO_GENERATION_TYPES_H
#else
#include "hwlib/base/zanto_types.h"
#endif

#include "hwlib/base/generation_records.h"
#include "hwlib/base/generation_status.h"
