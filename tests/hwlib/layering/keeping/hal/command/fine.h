// A command-area header that includes only the base: within the rule.
#include "hwlib/base/zanto_status.h"
