// The log of the generation a shared source is compiled for: the ZLOG_* stream macros. The older
// library's build names its own log header in ZANTO_GENERATION_LOG_H, which writes the same
// macros to that generation's file log.
#pragma once

#ifdef ZANTO_GENERATION_LOG_H
#include ZANTO_GENERATION_LOG_H
#else
#include "hwlib/base/log_service.h"
#endif
