// A video-area header that includes the device manager: against the rule.
#include "hwlib/api/device/manager.h"
