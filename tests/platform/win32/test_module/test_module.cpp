// A module for the module and resource tests: two exports, an ordinal table, one resource.
#include "platform/win32/modules.h"

extern "C" __attribute__((visibility("default"))) int TsModuleAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) int TsModuleSecond() { return 2; }

TS_EXPORT_ORDINALS({1, "TsModuleAnswer", reinterpret_cast<void*>(&TsModuleAnswer)},
                   {2, "TsModuleSecond", reinterpret_cast<void*>(&TsModuleSecond)});
