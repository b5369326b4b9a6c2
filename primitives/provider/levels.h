// Level numbers of the provider copy, for its sources compiled once per level (see
// primitives/level_build.h) and for sources it shares with the other copies. The variants'
// declarations live beside each area's public header, in <area>/<area>_levels.h.
#pragma once

#include "primitives/level_build.h"
#include "primitives/provider/vexa_types.h"

#define VEXA_LEVEL_GENERIC 0
#define VEXA_LEVEL_SSE3 1
#define VEXA_LEVEL_SSSE3 2
#define VEXA_LEVEL_MOVBE 3
#define VEXA_LEVEL_SSE41 4
#define VEXA_LEVEL_AVX 5
#define VEXA_LEVEL_AVX2 6
#define VEXA_LEVEL_AVX512 7
