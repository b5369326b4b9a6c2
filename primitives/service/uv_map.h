// Public primitives of the service copy: uv_map.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {}  // namespace vexa::service
