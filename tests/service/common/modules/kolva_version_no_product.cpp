// A module whose version resource has no product version string.
#include "platform/win32/version.h"

TS_VERSION_RESOURCE(u"kolva_version_no_product.dll",
                    {{1, 0, 0, 0}, {1, 0, 0, 0}, {{u"FileVersion", u"1.0.0.0"}}});

extern "C" int KolvaVersionModule() { return 1; }
