// The frame provider's own copy of the primitives: processor detection and dispatch, the colour
// conversions the SDK core's image formats call, its image functions (copy, fill, constant
// arithmetic, type conversions, grey display conversion), and the signal memory functions,
// resampler and sample conversions of its audio code.
//
// Each public primitive runs the variant of the processor level that vexaInit chose (level 0
// before the first call): one load of the level and one call through the primitive's table of
// eight entries. Every variant checks its own arguments and keeps no state.
//
// This copy lives in its own namespace and is built as a static library with hidden symbols, so it
// never meets the other copies, which carry some of the same names.
#pragma once

#include "primitives/provider/vexa_types.h"

// The public primitives, by area.
#include "primitives/provider/core/core.h"
#include "primitives/provider/color/color.h"
#include "primitives/provider/signal/signal.h"
#include "primitives/provider/image/image.h"
