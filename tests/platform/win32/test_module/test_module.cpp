// A module for the module and resource tests: two exports, an ordinal table, one resource.
#include "platform/win32/modules.h"

extern "C" __attribute__((visibility("default"))) int TsModuleAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) int TsModuleSecond() { return 2; }

TS_EXPORT_ORDINALS({1, "TsModuleAnswer", reinterpret_cast<void*>(&TsModuleAnswer)},
                   {2, "TsModuleSecond", reinterpret_cast<void*>(&TsModuleSecond)});

#include "platform/win32/version.h"

TS_VERSION_RESOURCE(u"ts_win32_test_module.dll",
                    {{2, 15, 25, 0},
                     {1, 4, 27, 32425},
                     {{u"FileVersion", u"2.15.25.0"}, {u"ProductVersion", u"1, 4, 27, 32425"}}});
