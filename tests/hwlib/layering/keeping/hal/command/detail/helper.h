// A folder the rule does not name belongs to the nearest area above it: the command area, which
// may include the base, and the platform below the library.
#include "hwlib/base/zanto_status.h"
#include "platform/win32/types.h"
