// The exported types of the generation a shared source is compiled for. A source that both
// hardware-library generations compile includes this header, not the generation's own; the older
// library's build names its own types header in ZANTO_GENERATION_TYPES_H, which declares the
// same names with that generation's values and layouts.
#pragma once

#ifdef ZANTO_GENERATION_TYPES_H
#include ZANTO_GENERATION_TYPES_H
#else
#include "hwlib/base/zanto_types.h"
#endif
