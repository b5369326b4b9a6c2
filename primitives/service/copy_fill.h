// Public primitives of the service copy: copy_fill.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {}  // namespace vexa::service
