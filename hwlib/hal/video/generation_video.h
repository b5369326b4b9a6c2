// The video layer of the generation a shared video source is compiled for: its Media Foundation
// HAL, its stream sink, what the HAL knows of its camera slot, the tools object and the log. The
// older library's build names its own header in ZANTO_GENERATION_VIDEO_H, which offers the same
// names with that generation's behaviour.
#pragma once

#ifdef ZANTO_GENERATION_VIDEO_H
#include ZANTO_GENERATION_VIDEO_H
#else
#include "hwlib/base/camera_context.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/base/log_service.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/stream_sink.h"
#endif
