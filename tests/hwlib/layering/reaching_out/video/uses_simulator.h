// A platform header that includes the simulator: an edge out of the top folder, against the rule.
#include "camsim/camera.h"
#include "platform/win32/types.h"
