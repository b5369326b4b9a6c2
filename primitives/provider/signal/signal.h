// Public primitives of the provider copy: signal.
#pragma once

#include "primitives/provider/vexa.h"

namespace vexa::provider {}  // namespace vexa::provider
#include "primitives/provider/signal/memory.h"
