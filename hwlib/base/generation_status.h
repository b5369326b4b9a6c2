// The status codes of the generation a shared source is compiled for. The older library's build
// names its own status header in ZANTO_GENERATION_STATUS_H (see generation_types.h).
#pragma once

#ifdef ZANTO_GENERATION_STATUS_H
#include ZANTO_GENERATION_STATUS_H
#else
#include "hwlib/base/zanto_status.h"
#endif
