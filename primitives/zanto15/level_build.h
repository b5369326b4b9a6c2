// Level numbers of the current generation's copy, for the sources compiled once per level (see
// primitives/level_build.h). Its sources that another copy shares belong to this copy unless that
// copy's build names itself.
#pragma once

#include "primitives/level_build.h"

#ifndef VEXA_NS
#define VEXA_NS vexa::zanto15
#define VEXA_LEVELS_H "primitives/zanto15/levels.h"
#endif

#define VEXA_LEVEL_SSE2 1
#define VEXA_LEVEL_SSSE3 2
#define VEXA_LEVEL_MOVBE 3
#define VEXA_LEVEL_SSE41 4
#define VEXA_LEVEL_AVX 5
#define VEXA_LEVEL_AVX2 6
