// The logger the holder picks at static initialisation, for registry, environment and file
// setups: each case runs a copy of a logging-only program ("TessaviewNox") in this test's system
// root, beside the logging module's test builds, and reads what it printed, the module's log
// file, the default properties file and the event log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kLogging[] = u"Software\\Kolva\\TSSDK\\Logging";
constexpr char16_t kLogging32[] = u"Software\\Wow6432Node\\Kolva\\TSSDK\\Logging";
constexpr char16_t kDispatch[] = u"Software\\Kolva\\TSSDK\\Dispatch";
constexpr char16_t kSdk[] = u"Software\\Kolva\\TSSDK";
constexpr DWORD kLoggingCuid = 0x3870DB28;

// The INFO root level is what gives "0001111" in the cases that use this file: 20000 and up are
// enabled. The pattern puts the level name before the message and a line end after it, as the
// expected log lines show.
constexpr char kProperties[] =
    "log4j.rootLogger=INFO, QTR\n"
    "log4j.appender.QTR=org.apache.log4j.QTRAppender\n"
    "log4j.appender.QTR.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.QTR.layout.ConversionPattern=%p %m%n\n";

// A function and not a constant, because CaseRoot changes the system root for each case. A path
// built once at start-up would point outside the case.
std::string Root() { return platform::SystemRoot(); }
std::string Bin() { return Root() + "/app/bin/"; }
std::string Temp() { return Root() + "/C/Windows/Temp/"; }

// Resolves the running test's own path and goes up two levels, so the test program has to sit one
// folder below the build folder, beside "lib" and "bin".
std::string BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

// A file that cannot be opened reads as an empty string, the same as an empty file. RunProbe
// therefore asks separately whether the default file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  // Missing parent folders are made first, since opening a stream does not create them. The stream
  // is a temporary and is closed by the end of its statement, before the program under test runs.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Opens the key, or creates it if absent. The caller owns the handle and must close it.
HKEY Create(const std::u16string& key) {
  HKEY handle = nullptr;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &handle, nullptr),
            ERROR_SUCCESS);
  return handle;
}

void SetString(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  HKEY handle = Create(key);
  // The size is in bytes and includes the terminator: 259 characters make 520 bytes and 260 make
  // 522. The cases around the 520-byte limit depend on this count.
  RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
}

void SetDword(const std::u16string& key, const std::u16string& name, DWORD value) {
  HKEY handle = Create(key);
  RegSetValueExW(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(handle);
}

// A build of the logging module, as "libqvrlog.dll" in `folder`.
void PlaceModule(const std::string& folder, const std::string& build = "qvrlog_probe") {
  fs::create_directories(folder);
  // Build names differ but the placed file keeps one name, so a case chooses the module's
  // behaviour without changing the search. Overwriting lets a folder be filled twice.
  fs::copy_file(BuildDir() + "/lib/lib" + build + ".so", folder + "/libqvrlog.so",
                fs::copy_options::overwrite_existing);
}

// Builds keys such as "<sdk key>\v6\Dispatch\a". A null path leaves that value out altogether,
// which is different from storing an empty string.
void DispatchEntry(const std::u16string& version, const std::u16string& entry, DWORD cuid,
                   const std::u16string* path) {
  const std::u16string key = std::u16string(kSdk) + u"\\" + version + u"\\Dispatch\\" + entry;
  SetDword(key, u"cuid", cuid);
  if (path) SetString(key, u"path", *path);
}

void TempLogFolder() { fs::create_directories(Temp() + "tssdk_logs"); }

// The module configured from an existing file named by row 0 and placed beside the program.
void ConfiguredBeside(const std::string& build) {
  // The file is written under the root, and its full path goes into the registry. Cases that need
  // other contents have to overwrite it after this call.
  WriteFile(Root() + "/cfg/app.properties", kProperties);
  SetString(kLogging, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
  PlaceModule(Bin(), build);
}

// One row of the table. The setup prepares files and registry before the program runs, and the
// rest is what must be seen afterwards. Members with defaults may be left off the end, so a plain
// case needs just the first four.
struct ChoiceCase {
  const char* name;
  void (*setup)();
  const char* kind;
  const char* enabled;  // levels 2500, 5000, 10000, 20000, 30000, 40000, 50000
  // The complete list of event texts, in order; leaving it empty demands that the program logged
  // no event.
  std::vector<std::string> events = {};
  std::vector<std::string> shows = {};  // in this order in the output; <root> the case's root
  std::vector<std::string> hides = {};
  const char* env = "";
  // Chooses which of the two program builds is copied into place. The builds differ in the
  // folders, registry rows and collector variable they use.
  bool build64 = false;
  // An optional extra check, run after the program while the case's root is still in force.
  bool (*check)() = nullptr;
};

std::string Xs(size_t n) { return std::string(n, 'x'); }
const std::string kWide = "wide \xc3\xa9";
// The module prints the file it was given with its line ends spelled out as the characters \r\n,
// hence the doubled backslashes; the last \n is a real one. The file on disk holds real line ends.
const std::string kDefaultFileShown =
    "qvrlog: file=log4j.rootLogger = TRACE, QTR\\r\\n"
    "log4j.appender.QTR=org.apache.log4j.QTRAppender\\r\\n"
    "log4j.appender.QTR.layout=org.apache.log4j.PatternLayout\\r\\n"
    "log4j.appender.QTR.layout.ConversionPattern=%m\\r\\n\n";
// The order matters: the program finishes, then the logger is released, then the module is
// unloaded, and the log file follows because RunProbe appends it. These strings must be defined
// above kCases, which copies them during initialisation.
const std::vector<std::string> kModuleInfoLines = {
    "probe: kind=module enabled=0001111\n",
    "probe: done\n",
    "qvrlog: Release\n",
    "qvrlog: unload\n",
    "--log--\nINFO Logger 'tssdk.TessaviewNox' created with level 20000\n",
    "INFO " + Xs(1022) + "\n",
    "INFO ready %s %d made\n",
    "WARN " + kWide + "\n"};
// Here the x's stop at 1011, against 1022 in the module's file: the prefix "probe: 45: " takes 11
// characters, and 11 + 1011 = 1022.
const std::vector<std::string> kDebugLines = {
    "probe: 44: trace message\n", "probe: 45: " + Xs(1011) + "\nprobe: 46: ready %s %d made\n",
    "probe: 47: " + kWide + "\n"};
const std::string kNoConfig = "failed to create config file";
const std::string kNoModule = "failed to load libqvrlog.dll";
const std::string kVictim = "victim\n";

bool VictimUntouched() { return ReadFile(Root() + "/victim.txt") == kVictim; }

// The rows run from no configuration through debugger output, configuration files, module search,
// broken modules and the collector's default file. Level words are matched by exact case: "trace"
// in lower case gives "0001111", the same as an unknown word, and so does an empty value.
const ChoiceCase kCases[] = {
    {"nothing configured",
     [] {},
     "empty",
     "0000000",
     {kNoConfig},
     {"--default--\nabsent"},
     {"probe: 4", "qvrlog:"}},
    {"DebugView TRACE",
     [] { SetString(kLogging, u"DebugView", u"TRACE"); },
     "debugview",
     "0111111",
     {},
     kDebugLines,
     {"verbose", "qvrlog:"}},
    {"DebugView VERBOSE",
     [] { SetString(kLogging, u"DebugView", u"VERBOSE"); },
     "debugview",
     "1111111",
     {},
     {"probe: 43: verbose 1\n", "probe: 44: trace message\n"}},
    {"DebugView lower-case trace",
     [] { SetString(kLogging, u"DebugView", u"trace"); },
     "debugview",
     "0001111",
     {},
     {"probe: 46: ready %s %d made\n"},
     {"probe: 44"}},
    {"DebugView empty", [] { SetString(kLogging, u"DebugView", u""); }, "debugview", "0001111", {}},
    {"DebugView another word",
     [] { SetString(kLogging, u"DebugView", u"LOUD"); },
     "debugview",
     "0001111",
     {}},
    {"module value wins over DebugView",
     [] {
       // The value named after the program is looked at before DebugView. With ERROR only 40000
       // and 50000 are enabled; had TRACE been used, six levels would be.
       SetString(kLogging, u"TessaviewNox", u"ERROR");
       SetString(kLogging, u"DebugView", u"TRACE");
     },
     "debugview",
     "0000011",
     {}},
    {"module value as a number tries DebugView",
     [] {
       // A value that is not a string counts as missing, so the search goes on to DebugView, whose
       // WARN enables 30000 and up. The number 5000 is not taken as a level.
       SetDword(kLogging, u"TessaviewNox", 5000);
       SetString(kLogging, u"DebugView", u"WARN");
     },
     "debugview",
     "0000111",
     {}},
    {"DebugView as a number is absent",
     [] { SetDword(kLogging, u"DebugView", 5000); },
     "empty",
     "0000000",
     {kNoConfig}},
    {"DebugView of 259 characters is read",
     [] { SetString(kLogging, u"DebugView", std::u16string(259, u'A')); },
     "debugview",
     "0001111",
     {}},
    {"DebugView of 260 characters is over 520 bytes",
     [] { SetString(kLogging, u"DebugView", std::u16string(260, u'A')); },
     "empty",
     "0000000",
     {kNoConfig}},
    {"module value over 520 bytes tries DebugView",
     [] {
       // 400 characters with their terminator make 802 bytes, too long to be read. The value is
       // skipped rather than cut, and DebugView decides.
       SetString(kLogging, u"TessaviewNox", std::u16string(400, u'T'));
       SetString(kLogging, u"DebugView", u"DEBUG");
     },
     "debugview",
     "0011111",
     {}},
    {"ConfigFile relative to the executable",
     [] {
       WriteFile(Bin() + "cfg/app.properties", kProperties);
       // A relative path is joined to the program's folder, not to the working directory. The
       // expected Configure line shows that the "." part is kept as it stands.
       SetString(kLogging, u"ConfigFile", u".\\cfg\\app.properties");
       PlaceModule(Bin());
     },
     "module",
     "0001111",
     {},
     {"qvrlog: Configure delay=0 path=<root>/app/bin/.\\cfg\\app.properties\n", kModuleInfoLines[0],
      kModuleInfoLines[1], kModuleInfoLines[2], kModuleInfoLines[3], kModuleInfoLines[4],
      kModuleInfoLines[5], kModuleInfoLines[6], kModuleInfoLines[7]},
     {"probe: 4"}},
    {"missing ConfigFile falls to LocalRuntime with the delay found so far",
     [] {
       // The file does not exist, so this row is given up, but the delay of 5 read with it is kept
       // and reaches Configure through the next row.
       SetString(kLogging, u"ConfigFile", u"C:\\missing.properties");
       SetDword(kLogging, u"ConfigWatchDelay", 5);
       // An empty LocalRuntime is enough to select that row; the case after this one stores "x"
       // and also gets there. The configuration path comes from the program's folder and not from
       // this value.
       SetString(kDispatch, u"LocalRuntime", u"");
       WriteFile(Root() + "/app/config/qvrlog.properties", kProperties);
       PlaceModule(Bin());
     },
     "module",
     "0001111",
     {},
     {"qvrlog: Configure delay=5 path=<root>/app/bin/..\\config\\qvrlog.properties\n",
      "probe: kind=module"}},
    {"ConfigFile as a number is absent",
     [] {
       // Not a string, so the row counts as absent. The delay of 7 comes from the Dispatch key,
       // where LocalRuntime is found.
       SetDword(kLogging, u"ConfigFile", 1);
       SetString(kDispatch, u"LocalRuntime", u"x");
       SetDword(kDispatch, u"ConfigWatchDelay", 7);
       WriteFile(Root() + "/app/config/qvrlog.properties", kProperties);
       PlaceModule(Bin());
     },
     "module",
     "0001111",
     {},
     {"qvrlog: Configure delay=7 path="}},
    {"32-bit build skips the 32-bit view rows",
     [] {
       WriteFile(Root() + "/cfg/app.properties", kProperties);
       // Only the Wow6432Node key is filled, and a 32-bit program does not consult it. The module
       // is in place, so the empty logger is down to the configuration alone.
       SetString(kLogging32, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
       PlaceModule(Bin());
     },
     "empty",
     "0000000",
     {kNoConfig},
     {},
     {"qvrlog: Configure"}},
    {"64-bit build reads the 32-bit view rows and its x64 folder",
     [] {
       WriteFile(Root() + "/cfg/app.properties", kProperties);
       SetString(kLogging32, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
       // The 64-bit build takes its module from the x64 folder under the program's own, so nothing
       // is placed directly beside the program.
       PlaceModule(Bin() + "x64");
     },
     "module",
     "0001111",
     {},
     {"qvrlog: Configure delay=0 path=<root>/cfg/app.properties\n"},
     {},
     "",
     true},
    {"module in the win32 folder",
     [] {
       ConfiguredBeside("qvrlog_probe");
       // Takes away the copy beside the program by renaming it, so the one in win32 is the only
       // one that can be found.
       fs::rename(Bin() + "libqvrlog.so", Bin() + "libqvrlog.moved");
       PlaceModule(Bin() + "win32");
     },
     "module",
     "0001111",
     {},
     {"probe: kind=module"}},
    {"64-bit build does not look in win32",
     [] {
       ConfiguredBeside("qvrlog_probe");
       fs::remove(Bin() + "libqvrlog.so");
       // The module is where a 32-bit build would find it, and the configuration is valid. The
       // event is therefore about the module that failed to load and not about the configuration.
       PlaceModule(Bin() + "win32");
     },
     "empty",
     "0000000",
     {kNoModule},
     {},
     {},
     "",
     true},
    {"no module anywhere",
     [] {
       ConfiguredBeside("qvrlog_probe");
       // With the configuration found and no module left, the search ends in a load failure.
       // ConfiguredBeside has to run first, since it places the file being removed.
       fs::remove(Bin() + "libqvrlog.so");
     },
     "empty",
     "0000000",
     {kNoModule}},
    {"Dispatch versions by text order, the last first",
     [] {
       WriteFile(Root() + "/cfg/app.properties", kProperties);
       SetString(kLogging, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
       const std::u16string bogus = u"C:\\nothing\\libqvrlog.dll",
                            good = u"C:\\sdk6\\libqvrlog.dll";
       // As text, "v6" sorts after "v3" and "v10", so v6 is tried first; by number it would be
       // v10, whose path leads nowhere. Inside v6, entry "a" has another cuid and is passed over,
       // and "b" gives the module.
       DispatchEntry(u"v3", u"a", kLoggingCuid, &bogus);
       DispatchEntry(u"v6", u"a", 0x1234, &bogus);
       DispatchEntry(u"v6", u"b", kLoggingCuid, &good);
       DispatchEntry(u"v10", u"a", kLoggingCuid, &bogus);
       // Drive C: is the folder "C" under the system root, so this is where C:\sdk6\libqvrlog.dll
       // is looked for.
       PlaceModule(Root() + "/C/sdk6");
     },
     "module",
     "0001111",
     {},
     {"probe: kind=module"}},
    {"Dispatch entry without a path fails to load",
     [] {
       WriteFile(Root() + "/cfg/app.properties", kProperties);
       SetString(kLogging, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
       const std::u16string good = u"C:\\sdk\\libqvrlog.dll";
       // v6 comes first by text order and has the right cuid, so it is chosen although it has no
       // path. The search does not go on to the usable v10 entry.
       DispatchEntry(u"v6", u"a", kLoggingCuid, nullptr);
       DispatchEntry(u"v10", u"a", kLoggingCuid, &good);
       PlaceModule(Root() + "/C/sdk");
     },
     "empty",
     "0000000",
     {kNoModule}},
    {"version names other than v and digits are ignored",
     [] {
       WriteFile(Root() + "/cfg/app.properties", kProperties);
       SetString(kLogging, u"ConfigFile", platform::Utf8ToUtf16(Root() + "/cfg/app.properties"));
       const std::u16string good = u"C:\\sdk\\libqvrlog.dll";
       // The three names have no digits, nothing after the v, or a letter after the digit. Their
       // entries lead to a working module, so loading it would show that a name was wrongly
       // accepted.
       DispatchEntry(u"vx", u"a", kLoggingCuid, &good);
       DispatchEntry(u"v", u"a", kLoggingCuid, &good);
       DispatchEntry(u"v1x", u"a", kLoggingCuid, &good);
       PlaceModule(Root() + "/C/sdk");
     },
     "empty",
     "0000000",
     {kNoModule}},
    {"record with a wrong SUID",
     [] { ConfiguredBeside("qvrlog_probe_bad_suid"); },
     "empty",
     "0000000",
     {},
     {"probe: done\n", "qvrlog: unload\n"},
     {"qvrlog: Configure", "qvrlog: Release"}},
    {"record by ordinal when the named one is wrong",
     [] { ConfiguredBeside("qvrlog_probe_ordinal_only"); },
     "module",
     "0001111",
     {},
     {"probe: done\n", "qvrlog: Release\n", "qvrlog: unload\n"}},
    {"create gives no instance",
     [] { ConfiguredBeside("qvrlog_probe_no_instance"); },
     "empty",
     "0000000",
     {},
     {"qvrlog: unload\n"},
     {"qvrlog: Configure"}},
    {"instance without the logging interface is released",
     [] { ConfiguredBeside("qvrlog_probe_no_interface"); },
     "empty",
     "0000000",
     {},
     {"qvrlog: Release\n", "probe: kind=empty", "qvrlog: unload\n"},
     {"qvrlog: Configure"}},
    {"logger that stays unconfigured is released",
     [] { ConfiguredBeside("qvrlog_probe_unconfigured"); },
     "empty",
     "0000000",
     {},
     {"qvrlog: Configure", "qvrlog: Release\n", "probe: kind=empty", "probe: done\n",
      "qvrlog: unload\n"}},
    {"properties file of any content leaves a working logger",
     [] {
       ConfiguredBeside("qvrlog_probe");
       // The length is given because the text starts with a zero byte; without it the string would
       // be empty. It must come after ConfiguredBeside, which writes a valid file to the same
       // path.
       WriteFile(Root() + "/cfg/app.properties", std::string("\0\xff==::\n\n=x\r\r", 12));
     },
     "empty",
     "0000000",
     {},
     {"qvrlog: Release\n", "probe: kind=empty", "probe: done\n"}},
    {"collector present: default file written, used and emptied",
     [] {
       TempLogFolder();
       // Has no effect here: the expected Configure line has delay 0, so the default file does not
       // use the registry's delay.
       SetDword(kLogging, u"ConfigWatchDelay", 9);
       PlaceModule(Bin());
     },
     "module",
     "0111111",
     {},
     {"qvrlog: Configure delay=0 path=C:\\Windows\\Temp\\tssdk_logs\\qvrlog.properties\n",
      kDefaultFileShown, "probe: kind=module enabled=0111111\n",
      "--log--\nLogger 'tssdk.TessaviewNox' created with level 5000trace message" + Xs(1022) +
          "ready %s %d made" + kWide + "\n--default--\n[]"},
     {},
     "KOLVA_LIBQTRNOTIFY32=1"},
    {"exception during setup is reported and leaves the default file",
     [] {
       TempLogFolder();
       // The module throws during setup, so the step that would empty the default file is not
       // reached and its text is still there afterwards. The program itself carries on with the
       // empty logger.
       PlaceModule(Bin(), "qvrlog_probe_throws");
     },
     "empty",
     "0000000",
     {"Exception occurred"},
     {"--default--\n[log4j.rootLogger = TRACE, QTR\r\n"},
     {"qvrlog: Configure"},
     "KOLVA_LIBQTRNOTIFY32=1"},
    {"collector present without the tssdk_logs folder",
     [] { PlaceModule(Bin()); },
     "empty",
     "0000000",
     {kNoConfig},
     {"--default--\nabsent"},
     {"qvrlog: Configure"},
     "KOLVA_LIBQTRNOTIFY32=1"},
    {"collector variable empty",
     [] {
       // The folder and module are both ready, so the empty variable is the one thing that stops
       // the default file from being written. Being set is not enough; it needs a value.
       TempLogFolder();
       PlaceModule(Bin());
     },
     "empty",
     "0000000",
     {kNoConfig},
     {"--default--\nabsent"},
     {},
     "KOLVA_LIBQTRNOTIFY32="},
    {"64-bit build reads its own collector variable",
     [] {
       TempLogFolder();
       // All is ready for the 64-bit build except the variable, which is the 32-bit one. The case
       // after this differs in the variable's name and does get the module.
       PlaceModule(Bin() + "x64");
     },
     "empty",
     "0000000",
     {kNoConfig},
     {},
     {},
     "KOLVA_LIBQTRNOTIFY32=1",
     true},
    {"64-bit build with its collector",
     [] {
       // Without this folder no default file is written, as the case without tssdk_logs shows for
       // the 32-bit build.
       TempLogFolder();
       PlaceModule(Bin() + "x64");
     },
     "module",
     "0111111",
     {},
     {kDefaultFileShown},
     {},
     "KOLVA_LIBQTRNOTIFY64=1",
     true},
    {"tssdk_logs that is a link is refused",
     [] {
       fs::create_directories(Root() + "/elsewhere");
       // The Temp folder must exist before a link can be made in it. The link leads to a folder
       // that is otherwise usable, so a refusal can come only from its being a link, and
       // "elsewhere" has to stay empty.
       fs::create_directories(Temp());
       fs::create_directory_symlink(Root() + "/elsewhere", Temp() + "tssdk_logs");
       PlaceModule(Bin());
     },
     "empty",
     "0000000",
     {kNoConfig},
     {},
     {"qvrlog: Configure"},
     "KOLVA_LIBQTRNOTIFY32=1",
     false,
     [] { return fs::is_empty(Root() + "/elsewhere"); }},
    {"planted link at the file's name is not followed",
     [] {
       WriteFile(Root() + "/victim.txt", kVictim);
       // The real folder is made first, since the link is placed inside it. This time the folder
       // is acceptable and the link stands in place of the file itself.
       TempLogFolder();
       fs::create_symlink(Root() + "/victim.txt", Temp() + "tssdk_logs/qvrlog.properties");
       PlaceModule(Bin());
     },
     "empty",
     "0000000",
     {kNoConfig},
     {},
     {"qvrlog: Configure"},
     "KOLVA_LIBQTRNOTIFY32=1",
     false,
     VictimUntouched},
};

// A system root of the case's own inside the test's, so that cases run in one process never meet.
class CaseRoot {
 public:
  CaseRoot() : previous_(platform::SystemRoot()) {
    // mkdtemp replaces the six X's in place, so the string holds the real folder name afterwards.
    // If it fails, the variable is left alone and the case runs in the outer root.
    std::string pattern = previous_ + "/case-XXXXXX";
    if (::mkdtemp(pattern.data())) ::setenv("TESSAVIEW_ROOT", pattern.c_str(), 1);
  }
  // Puts the variable back to the root saved at the start, so the next case's folder is made
  // beside this one and not inside it. The folder itself is left in the outer root.
  ~CaseRoot() { ::setenv("TESSAVIEW_ROOT", previous_.c_str(), 1); }
  // A copy would restore the variable a second time, possibly in the middle of another case.
  CaseRoot(const CaseRoot&) = delete;
  CaseRoot& operator=(const CaseRoot&) = delete;

 private:
  std::string previous_;
};

// The test framework finds this by argument type and prints the case's name in failures; otherwise
// it would dump the struct's bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class LoggerChoice : public testing::TestWithParam<ChoiceCase> {};

// Runs the program and gathers its output, the module's log file and the default file.
std::string RunProbe(const ChoiceCase& c) {
  fs::create_directories(Bin());
  // The copy's name matters: the registry value, the logger name and the event source in these
  // tests are all "TessaviewNox".
  fs::copy_file(BuildDir() + (c.build64 ? "/bin/log_probe64" : "/bin/log_probe"),
                Bin() + "TessaviewNox", fs::copy_options::overwrite_existing);
  // Both collector variables are removed before the case's own setting is applied, so one
  // inherited from the surrounding shell cannot change the result.
  const tstest::CommandResult result =
      tstest::RunCommand(std::string("env -u KOLVA_LIBQTRNOTIFY32 -u KOLVA_LIBQTRNOTIFY64 ") +
                         c.env + " '" + Bin() + "TessaviewNox'");
  EXPECT_EQ(result.code, 0) << result.output;
  // The log and the default file are appended behind markers, so one ordered search covers the
  // three sources, and "--log--" or "--default--" in an expected text ties it to its source.
  std::string out = result.output + "--log--\n" + ReadFile(Root() + "/logs/qvrlog.log");
  const std::string defaultFile = Temp() + "tssdk_logs/qvrlog.properties";
  out += "\n--default--\n";
  // Looks at the link itself and not its target, so a link at that name counts as present even if
  // it leads nowhere. Brackets tell an empty file, "[]", from "absent".
  out += fs::exists(fs::symlink_status(defaultFile)) ? "[" + ReadFile(defaultFile) + "]" : "absent";
  return out;
}

TEST_P(LoggerChoice, PicksTheLoggerAndReportsSetupProblems) {
  const ChoiceCase& c = GetParam();
  // Made before the setup runs, because the setup functions build their paths and registry entries
  // from the current system root.
  CaseRoot root;
  c.setup();
  const std::string out = RunProbe(c);

  EXPECT_NE(out.find(std::string("probe: kind=") + c.kind + " enabled=" + c.enabled + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("probe: done\n"), std::string::npos) << out;
  // Each expected text is searched for from the end of the one before, so the list checks order as
  // well as presence.
  size_t at = 0;
  // Copied and not referenced, because "<root>" is replaced in it and the case itself is constant.
  for (std::string text : c.shows) {
    // "<root>" stands for the case's system root.
    if (const size_t mark = text.find("<root>"); mark != std::string::npos)
      text.replace(mark, 6, Root());
    const size_t found = out.find(text, at);
    EXPECT_NE(found, std::string::npos) << "missing (in order): " << text << "\n--- in ---\n"
                                        << out;
    // After a miss the position stays where it was, so the remaining texts are still looked for
    // and reported.
    if (found != std::string::npos) at = found + text.size();
  }
  // Unlike the expected texts, these are looked for in the whole output, so a short one such as
  // "probe: 4" rules out all lines that contain it.
  for (const std::string& text : c.hides) {
    EXPECT_EQ(out.find(text), std::string::npos) << "unexpected: " << text << "\n--- in ---\n"
                                                 << out;
  }
  std::vector<std::string> events = {};
  for (const platform::EventLogEntry& entry : platform::ReadEventLog()) {
    // Entries from other sources are skipped, so only the program's own events are compared.
    if (entry.source != "TessaviewNox") continue;
    EXPECT_EQ(entry.type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(entry.category, 0);
    EXPECT_EQ(entry.eventId, 0u);
    // Fatal, because the next line reads the first string.
    ASSERT_EQ(entry.strings.size(), 1u);
    events.push_back(entry.strings[0]);
  }
  // Compares whole lists, so a missing, extra or repeated event fails the case too.
  EXPECT_EQ(events, c.events);
  if (c.check) {
    EXPECT_TRUE(c.check());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LoggerChoice, testing::ValuesIn(kCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The folder of another user is refused; only root can make one.
TEST(LoggerChoiceOwner, DefaultFileRefusedInAFolderOfAnotherUser) {
  // Giving a folder to another user needs root, so the test is skipped for ordinary users and not
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  CaseRoot root;
  TempLogFolder();
  // The folder exists and is a real one; only its owner has changed, so a refusal must come from
  // that.
  ASSERT_EQ(::chown((Temp() + "tssdk_logs").c_str(), 65534, 65534), 0);
  PlaceModule(Bin());
  // The setup function is empty because the folder and module are prepared above, and RunProbe
  // does not call it. The case just carries the build choice and the environment.
  ChoiceCase c{"other user", [] {}, "empty", "0000000", {kNoConfig}};
  c.env = "KOLVA_LIBQTRNOTIFY32=1";
  const std::string out = RunProbe(c);
  EXPECT_NE(out.find("probe: kind=empty enabled=0000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--default--\nabsent"), std::string::npos) << out;
  std::vector<std::string> events = {};
  for (const auto& entry : platform::ReadEventLog()) {
    if (entry.source == "TessaviewNox") events.push_back(entry.strings.at(0));
  }
  // Exactly one event is expected, and it is about the configuration file and not the module,
  // which was placed where it can be found.
  EXPECT_EQ(events, std::vector<std::string>{kNoConfig});
}

}  // namespace
