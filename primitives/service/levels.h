// Level numbers of the service copy, for its sources compiled once per level (see
// primitives/level_build.h) and for the sources it shares with the current generation's copy.
// The variants' declarations live beside each area's public header, in <area>_levels.h.
#pragma once

#include "primitives/level_build.h"
#include "primitives/service/vexa.h"

#define VEXA_LEVEL_GENERIC 0
#define VEXA_LEVEL_SSE2 1
#define VEXA_LEVEL_SSSE3 2
#define VEXA_LEVEL_MOVBE 3
#define VEXA_LEVEL_SSE41 4
#define VEXA_LEVEL_AVX 5
#define VEXA_LEVEL_AVX2 6

// What the shared sources read of this copy: the kernels' declarations and processor answers.
#include "primitives/service/copy_fill_levels.h"
