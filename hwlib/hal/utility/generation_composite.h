// The composite hardware layer of the generation a shared source is compiled for. The older
// library's build names its own composite header in ZANTO_GENERATION_COMPOSITE_H.
#pragma once

#ifdef ZANTO_GENERATION_COMPOSITE_H
#include ZANTO_GENERATION_COMPOSITE_H
#else
#include "hwlib/hal/utility/composite_hal.h"
#endif
