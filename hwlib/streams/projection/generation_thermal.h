// What the projection's thermal loop, shared by both library generations, reads of its
// generation: the composite hardware layer and coefficient record it sends through, the tools
// object that sizes a resolution, how its thread is named and started, and whether a projection
// needs its thermal flag for the loop to start. The older library's build names its own header in
// ZANTO_GENERATION_THERMAL_H.
#pragma once

#ifdef ZANTO_GENERATION_THERMAL_H
#include ZANTO_GENERATION_THERMAL_H
#else
#include "hwlib/streams/projection/thermal_generation.h"
#endif
