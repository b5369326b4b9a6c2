// The log of the generation a shared source is compiled for: the ZLOG_* stream macros, which every
// generation's log header must define (checked below). The older library's build names its own
// log header in ZANTO_GENERATION_LOG_H, which writes the same macros to that generation's file
// log.
#pragma once

#ifdef ZANTO_GENERATION_LOG_H
#include ZANTO_GENERATION_LOG_H
#else
#include "hwlib/base/log_service.h"
#endif

#if !defined(ZLOG_DEBUG) || !defined(ZLOG_INFO) || !defined(ZLOG_WARN) || !defined(ZLOG_ERROR) || \
    !defined(ZLOG_FATAL) || !defined(ZLOG_RETURNING)
#error "the generation's log header must define the ZLOG_* macros the shared sources write"
#endif
