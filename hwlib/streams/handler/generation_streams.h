// What a stream-layer source shared by both library generations reads of its generation: the
// profile's plane flags, the primitives copy it calls and the answers where the generations
// differ. The older library's build names its own header in ZANTO_GENERATION_STREAMS_H.
#pragma once

#ifdef ZANTO_GENERATION_STREAMS_H
#include ZANTO_GENERATION_STREAMS_H
#else
#include "hwlib/streams/handler/stream_generation.h"
#endif
