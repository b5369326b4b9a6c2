// Public primitives of the provider copy: signal.
#pragma once

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {}  // namespace vexa::provider

#include "primitives/provider/signal/memory.h"
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/signal/convert.h"
