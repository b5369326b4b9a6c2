// A module whose product version has blanks, a tab and a line break, also between digits.
#include "platform/win32/version.h"

TS_VERSION_RESOURCE(u"kolva_version_blanks.dll",
                    {{1, 0, 0, 0}, {1, 0, 0, 0}, {{u"ProductVersion", u" 1 0 ,\t2, 3 ,4\r\n"}}});

extern "C" int KolvaVersionModule() { return 1; }
