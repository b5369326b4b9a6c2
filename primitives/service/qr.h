// Public primitives of the service copy: qr.
#pragma once

#include "primitives/service/vexa.h"

namespace vexa::service {}  // namespace vexa::service
