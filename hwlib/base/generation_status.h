// The status codes of the generation a shared source is compiled for. The older library's build
// names its own status header in ZANTO_GENERATION_STATUS_H (see generation_types.h). A shared
// source may use the statuses both generations have (zanto_status_common.h); every generation's
// enumeration is checked below to hold each of them at its common value.
#pragma once

#include <cstdint>

#ifdef ZANTO_GENERATION_STATUS_H
#include ZANTO_GENERATION_STATUS_H
#else
#include "hwlib/base/zanto_status.h"
#endif

#define ZANTO_CHECK_COMMON_STATUS_(name, value)                     \
  static_assert(static_cast<int32_t>(::Zanto::name) == (value),     \
                "the generation's statuses differ from the common " \
                "table at " #name);
ZANTO_STATUS_COMMON_TABLE(ZANTO_CHECK_COMMON_STATUS_)
#undef ZANTO_CHECK_COMMON_STATUS_
