// Public primitives of the provider copy: color.
#pragma once

#include "primitives/provider/vexa.h"

namespace vexa::provider {}  // namespace vexa::provider
