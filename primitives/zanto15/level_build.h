// Naming for the sources that are compiled once per processor level. The build passes the level's
// suffix (VEXA_SFX) and number (VEXA_LEVEL); VEXA_FN(name) appends the suffix. Macros only: helper
// functions of such a source stay in an anonymous namespace, so each level's object keeps its own
// copy, compiled with its own instruction-set options.
#pragma once

#define VEXA_CAT_(a, b) a##b
#define VEXA_CAT(a, b) VEXA_CAT_(a, b)
#define VEXA_FN(name) VEXA_CAT(name, VEXA_CAT(_, VEXA_SFX))

#define VEXA_LEVEL_SSE2 1
#define VEXA_LEVEL_SSSE3 2
#define VEXA_LEVEL_MOVBE 3
#define VEXA_LEVEL_SSE41 4
#define VEXA_LEVEL_AVX 5
#define VEXA_LEVEL_AVX2 6
