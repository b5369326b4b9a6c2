// A module whose product version is written as u"2, 60, 0, 0".
#include "platform/win32/version.h"

TS_VERSION_RESOURCE(u"kolva_version_commas.dll",
                    {{1, 0, 0, 0}, {1, 0, 0, 0}, {{u"ProductVersion", u"2, 60, 0, 0"}}});

extern "C" int KolvaVersionModule() { return 1; }
