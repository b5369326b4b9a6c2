// customaction_run: the installer engine's part in running one custom action. It opens an install
// session with the properties given, loads the custom-action library, calls the export with the
// session's handle, and shows what the action left: its log lines, the properties it changed and
// its result.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/msi/msiquery.h"
#include "platform/registry/winreg.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

constexpr int kActionFailed = 1;
constexpr int kBadArguments = 2;

void Usage(FILE* out) {
  std::fputs(
      "usage: customaction_run [--verbose] [--show KEY VALUE]... <library> <export>\n"
      "                        [NAME=VALUE ...]\n"
      "Runs the custom action <export> of <library> in an install session with these properties\n"
      "(CustomActionData=... for a deferred action's data) and prints the action's log lines, a\n"
      "\"property NAME = VALUE\" line for each property it set or changed (\"property NAME\n"
      "removed\" for one it removed) and \"result: N (0xX)\".\n"
      "  --verbose  the session logs verbosely (the action's verbose lines are written)\n"
      "  --show KEY VALUE  afterwards, print the registry value VALUE of KEY (HKLM\\... or\n"
      "             HKCR\\...; one path part \"*\" stands for each subkey there) as\n"
      "             \"registry KEY\\VALUE = DATA\" (text, a number, or hexadecimal bytes)\n"
      "  --help     this text\n"
      "A property name is a letter or '_' followed by letters, digits, '_' and '.'.\n"
      "Exit status: 0 the action returned 0, 1 it returned anything else (or the library or\n"
      "export could not be loaded), 2 bad arguments.\n",
      out);
}

// Returns the exit status, so that main can report and leave in one statement.
int BadArgument(const std::string& message) {
  std::fprintf(stderr, "customaction_run: %s (see --help)\n", message.c_str());
  return kBadArguments;
}

bool GoodPropertyName(const std::string& name) {
  if (name.empty()) return false;
  // The character functions are undefined for negative values, so bytes above 0x7F must go through
  // unsigned char. "_a.1" passes; "1a" and ".a" fail on their first character.
  const unsigned char first = static_cast<unsigned char>(name[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '_' || c == '.')) return false;
  }
  return true;
}

// GetProcAddress gives an untyped address, so nothing checks that an export has this signature;
// calling one of another shape is undefined.
typedef UINT (*CustomAction)(MSIHANDLE install);

struct Show {
  std::string key;  // with its root
  std::string value;
};

// Formats the first `size` bytes; `bytes` is the whole read buffer and usually longer. Types other
// than text and a 4-byte REG_DWORD, including REG_MULTI_SZ, come out as hexadecimal.
std::string Data(DWORD type, const std::vector<BYTE>& bytes, DWORD size) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // Halving the size drops an odd last byte. The stored terminator, when there is one, is then
    // stripped so that it doesn't end up inside the quotes.
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return "\"" + platform::Utf16ToUtf8(text) + "\"";
  }
  if (type == REG_DWORD && size == 4) {
    DWORD v;
    std::memcpy(&v, bytes.data(), 4);
    return std::to_string(v);
  }
  std::string hex;
  // Two digits and the NUL; the bytes 01 AB become "01AB".
  char two[3];
  for (DWORD i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    hex += two;
  }
  return hex.empty() ? "(empty)" : hex;
}

// Prints the value under `path` (below `root`), expanding one "*" part into every subkey.
void ShowValue(HKEY root, const std::string& rootName, const std::string& path,
               const std::string& value) {
  const size_t star = path.find("\\*");
  if (star != std::string::npos) {
    // For "A\*\B" the parent is "A" and the rest "\B", so a subkey "x" is shown as "A\x\B".
    const std::string parent = path.substr(0, star);
    const std::string rest = path.substr(star + 2);
    HKEY key = nullptr;
    const std::u16string wide = platform::Utf8ToUtf16(parent);
    if (RegOpenKeyExW(root, wide.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      std::printf("registry %s\\%s\\*: no such key\n", rootName.c_str(), parent.c_str());
      return;
    }
    // The names are collected and the key closed before the recursion, so no handle stays open
    // while the subkeys are read.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // RegEnumKeyExW overwrites the length with that of the name found, so it must be reset to
      // the buffer's size for each subkey. A key name has at most 255 characters, which leaves
      // room for the NUL.
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      names.push_back(platform::Utf16ToUtf8(std::u16string(name, length)));
    }
    RegCloseKey(key);
    for (const std::string& name : names)
      ShowValue(root, rootName, parent + "\\" + name + rest, value);
    return;
  }
  std::vector<BYTE> bytes(65536);
  DWORD size = static_cast<DWORD>(bytes.size());
  DWORD type = 0;
  const std::u16string key = platform::Utf8ToUtf16(path);
  const std::u16string name = platform::Utf8ToUtf16(value);
  const LSTATUS status =
      RegGetValueW(root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, bytes.data(), &size);
  // The string Data returns lives until the end of the full expression, so its c_str() is still
  // valid inside printf. A status other than success prints as "(absent)".
  std::printf("registry %s\\%s\\%s = %s\n", rootName.c_str(), path.c_str(), value.c_str(),
              status == ERROR_SUCCESS ? Data(type, bytes, size).c_str() : "(absent)");
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  std::string library, exportName;
  std::map<std::u16string, std::u16string> properties;
  // A separate pass, so that a help request wins wherever it stands and before an argument error
  // can be reported.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
  }
  std::vector<Show> shows;
  int i = 1;
  // Options are recognised only before the library; the first argument that is neither option ends
  // the loop and is taken as the library.
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--show") == 0) {
      if (i + 2 >= argc) return BadArgument("--show takes a key and a value name");
      const std::string key = argv[i + 1];
      // rfind at position 0 is a prefix test. Both accepted roots are five characters long with
      // their backslash, which the substr(5) at the end of main relies on.
      if (key.rfind("HKLM\\", 0) != 0 && key.rfind("HKCR\\", 0) != 0)
        return BadArgument("--show: the key begins with HKLM\\ or HKCR\\");
      // The first and last star differ only when there are two or more; with none, both searches
      // return npos and the key passes.
      if (key.find('*') != key.rfind('*')) return BadArgument("--show: at most one \"*\" part");
      shows.push_back({key, argv[i + 2]});
      // Skips the key and the value name; the loop's own increment skips the option.
      i += 2;
    } else {
      break;
    }
  }
  if (argc - i < 2) return BadArgument("a library and an export are needed");
  library = argv[i++];
  exportName = argv[i++];
  if (library.empty() || exportName.empty()) return BadArgument("empty library or export name");
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    // Splitting at the first '=' lets the value contain more of them: "A=b=c" sets A to "b=c", and
    // "A=" sets an empty value.
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return BadArgument("\"" + arg + "\" is not NAME=VALUE");
    const std::string name = arg.substr(0, equals);
    if (!GoodPropertyName(name)) return BadArgument("bad property name \"" + name + "\"");
    // A name given twice keeps its last value.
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
  // `properties` is left as it was given, because the comparison after the call needs the starting
  // values.
  const MSIHANDLE session = platform::msi::CreateSession(properties, verbose);
  const UINT result = action(session);
  for (const std::string& line : platform::msi::SessionLog(session))
    std::printf("%s\n", line.c_str());
  const auto after = platform::msi::SessionProperties(session);
  for (const auto& [name, value] : after) {
    // Reports names that were not given at the start and names whose value differs; an unchanged
    // property prints nothing.
    auto before = properties.find(name);
    if (before == properties.end() || before->second != value) {
      std::printf("property %s = %s\n", platform::Utf16ToUtf8(name).c_str(),
                  platform::Utf16ToUtf8(value).c_str());
    }
  }
  for (const auto& [name, value] : properties) {
    // Windows Installer treats an empty property as undefined, so one that started empty and is
    // now gone was not removed by the action.
    if (!value.empty() && !after.count(name))
      std::printf("property %s removed\n", platform::Utf16ToUtf8(name).c_str());
  }
  std::printf("result: %u (0x%08X)\n", static_cast<unsigned>(result),
              static_cast<unsigned>(result));
  for (const Show& show : shows) {
    // Argument parsing accepted only the two roots, so a key that is not HKLM is HKCR.
    const bool machine = show.key.rfind("HKLM\\", 0) == 0;
    ShowValue(machine ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT, machine ? "HKLM" : "HKCR",
              show.key.substr(5), show.value);
  }
  // Flushed before the session closes and the library unloads, so that a crash in either does not
  // lose the report.
  std::fflush(stdout);
  MsiCloseHandle(session);
  FreeLibrary(module);
  // Any nonzero result becomes 1: an action returning 1603 ends with status 1, and the full number
  // stands only in the result line.
  return result == 0 ? 0 : kActionFailed;
}
