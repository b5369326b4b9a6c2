// Public primitives of the provider copy: core.
#pragma once

#include "primitives/provider/vexa.h"

namespace vexa::provider {}  // namespace vexa::provider
