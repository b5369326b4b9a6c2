// Naming for the sources that are compiled once per processor level, in every copy of the library.
// The build passes the level's suffix (VEXA_SFX) and number (VEXA_LEVEL); VEXA_FN(name) appends the
// suffix. Macros only: helper functions of such a source stay in an anonymous namespace, so each
// level's object keeps its own copy, compiled with its own instruction-set options.
//
// A source that two copies compile opens `namespace VEXA_NS` and includes VEXA_LEVELS_H, the
// declarations of the copy it is being built for. The copy that owns the source names both in its
// level header; any other copy's build sets them on the command line.
#pragma once

#define VEXA_CAT_(a, b) a##b
#define VEXA_CAT(a, b) VEXA_CAT_(a, b)
#define VEXA_FN(name) VEXA_CAT(name, VEXA_CAT(_, VEXA_SFX))
