// Public primitives of the service copy: projection.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {}  // namespace vexa::service
