// The exported records and enumerations of the generation a shared source is compiled for (the
// stream profile, the properties). The older library's build names its own records header in
// ZANTO_GENERATION_RECORDS_H (see generation_types.h).
#pragma once

#ifdef ZANTO_GENERATION_RECORDS_H
#include ZANTO_GENERATION_RECORDS_H
#else
#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_records.h"
#endif
