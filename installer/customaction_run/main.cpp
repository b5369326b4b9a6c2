// customaction_run: the installer engine's part in running one custom action. It opens an install
// session with the properties given, loads the custom-action library, calls the export with the
// session's handle, and shows what the action left: its log lines, the properties it changed and
// its result.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/msi/msiquery.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

constexpr int kActionFailed = 1;
constexpr int kBadArguments = 2;

void Usage(FILE* out) {
  std::fputs(
      "usage: customaction_run [--verbose] <library> <export> [NAME=VALUE ...]\n"
      "Runs the custom action <export> of <library> in an install session with these properties\n"
      "(CustomActionData=... for a deferred action's data) and prints the action's log lines, a\n"
      "\"property NAME = VALUE\" line for each property it set or changed (\"property NAME\n"
      "removed\" for one it removed) and \"result: N (0xX)\".\n"
      "  --verbose  the session logs verbosely (the action's verbose lines are written)\n"
      "  --help     this text\n"
      "A property name is a letter or '_' followed by letters, digits, '_' and '.'.\n"
      "Exit status: 0 the action returned 0, 1 it returned anything else (or the library or\n"
      "export could not be loaded), 2 bad arguments.\n",
      out);
}

int BadArgument(const std::string& message) {
  std::fprintf(stderr, "customaction_run: %s (see --help)\n", message.c_str());
  return kBadArguments;
}

bool GoodPropertyName(const std::string& name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

typedef UINT (*CustomAction)(MSIHANDLE install);

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string library, exportName;
  std::map<std::u16string, std::u16string> properties;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
  }
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "--verbose") == 0) {
    verbose = true;
    ++i;
  }
  if (argc - i < 2) return BadArgument("a library and an export are needed");
  library = argv[i++];
  exportName = argv[i++];
  if (library.empty() || exportName.empty()) return BadArgument("empty library or export name");
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return BadArgument("\"" + arg + "\" is not NAME=VALUE");
    const std::string name = arg.substr(0, equals);
    if (!GoodPropertyName(name)) return BadArgument("bad property name \"" + name + "\"");
    properties[platform::Utf8ToUtf16(name)] = platform::Utf8ToUtf16(arg.substr(equals + 1));
  }

  const std::u16string path = platform::Utf8ToUtf16(library);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    std::fprintf(stderr, "customaction_run: cannot load %s (error %u)\n", library.c_str(),
                 static_cast<unsigned>(GetLastError()));
    return kActionFailed;
  }
  auto action = reinterpret_cast<CustomAction>(GetProcAddress(module, exportName.c_str()));
  if (!action) {
    std::fprintf(stderr, "customaction_run: %s has no export %s\n", library.c_str(),
                 exportName.c_str());
    FreeLibrary(module);
    return kActionFailed;
  }
  const MSIHANDLE session = platform::msi::CreateSession(properties, verbose);
  const UINT result = action(session);
  for (const std::string& line : platform::msi::SessionLog(session))
    std::printf("%s\n", line.c_str());
  const auto after = platform::msi::SessionProperties(session);
  for (const auto& [name, value] : after) {
    auto before = properties.find(name);
    if (before == properties.end() || before->second != value) {
      std::printf("property %s = %s\n", platform::Utf16ToUtf8(name).c_str(),
                  platform::Utf16ToUtf8(value).c_str());
    }
  }
  for (const auto& [name, value] : properties) {
    if (!value.empty() && !after.count(name))
      std::printf("property %s removed\n", platform::Utf16ToUtf8(name).c_str());
  }
  std::printf("result: %u (0x%08X)\n", static_cast<unsigned>(result),
              static_cast<unsigned>(result));
  std::fflush(stdout);
  MsiCloseHandle(session);
  FreeLibrary(module);
  return result == 0 ? 0 : kActionFailed;
}
