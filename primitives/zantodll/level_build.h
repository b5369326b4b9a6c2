// Level numbers of the older-generation copy, for its sources compiled once per level (see
// primitives/level_build.h). Levels 2 to 6 carry the same numbers as in the current generation's
// copy; level 1 is SSE3 here and level 0 has no variants of its own.
#pragma once

#include "primitives/level_build.h"

#define VEXA_LEVEL_BELOW_SSE3 0
#define VEXA_LEVEL_SSE3 1
#define VEXA_LEVEL_SSSE3 2
#define VEXA_LEVEL_MOVBE 3
#define VEXA_LEVEL_SSE41 4
#define VEXA_LEVEL_AVX 5
#define VEXA_LEVEL_AVX2 6
// Objects built for instructions beyond the highest level (the absolute difference's eighth entry).
#define VEXA_LEVEL_AVX512 7
