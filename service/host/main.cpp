// TessaviewNox: the camera service. Registration switches ("-RegServer", "-UnregServer",
// "-Service"), a Windows service when registered as one, else a plain COM local server.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/resources.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/version.h"
#include "service/host/entry.h"
#include "service/host/systemd_notify.h"
#include "service/libnox_camera_zanto/camera_factory.h"

TS_VERSION_RESOURCE(u"TessaviewNox", {{1, 0, 0, 0},
                                      {1, 0, 0, 0},
                                      {{u"FileVersion", u"1.0.0.0"},
                                       {u"ProductVersion", u"1.0.0.0"},
                                       {u"ProductName", u"TessaviewNox"}}});

namespace {

constexpr int kMallocArenas = 2;

// String table block 7 (strings 96..111): 100 is the service name, the block's only string.
const char16_t kStrings[] = {0,    0,    0,    0,    12,   u'T', u'e', u's', u's', u'a',
                             u'v', u'i', u'e', u'w', u'N', u'o', u'x', 0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0};
struct StringsRegistrar {
  StringsRegistrar() {
    platform::RegisterResourceOf(this, u"TessaviewNox", RT_STRING, 7, kStrings, sizeof kStrings);
  }
} g_strings;

const char kHelp[] =
    "Usage: TessaviewNox [-RegServer | -UnregServer | -Service] [-multi-experimental]\n"
    "\n"
    "The camera service. With a switch it registers or unregisters itself and exits:\n"
    "  -RegServer     register the COM class as a plain local server\n"
    "  -UnregServer   remove the class, the AppID and the service\n"
    "  -Service       register the class and install the service \"TessaviewNox\"\n"
    "Switches may start with '-' or '/', in any case. Without one it runs as the service when\n"
    "the service control manager starts it, else as a COM local server until its last client\n"
    "goes. -multi-experimental serves every connected camera.\n"
    "Exit code: 0, or the failure of the registration or of the service's start.\n";

}  // namespace

int main(int argc, char** argv) {
  // Each call thread of the COM pool would otherwise get a malloc arena of its own, kept for the
  // life of the process: a service that runs for days beside clients that come and go grows by
  // an arena per thread it ever had at once. Two arenas serve its threads as well.
  mallopt(M_ARENA_MAX, kMallocArenas);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  // The command line without the program name, as the Windows entry receives it.
  std::u16string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += u' ';
    commandLine += platform::Utf8ToUtf16(argv[i]);
  }
  noxhost::StopOnSigterm(u"TessaviewNox");
  const int result = noxhost::RunEntry(commandLine, 0 /* SW_HIDE */,
                                       [] { return std::make_shared<zanto::Camera>(); });
  return noxhost::ExitStatus(result);
}
