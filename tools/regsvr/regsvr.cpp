// Registers or unregisters an in-process COM server by calling its registration exports.
//   regsvr [-u] [-i[:text]] <library>
// -u unregisters; -i calls DllInstall (with the text after ':', if any) in place of
// DllRegisterServer/DllUnregisterServer. Exit status 0 on success, 1 for bad arguments or a
// library that cannot be loaded or lacks the export, 2 when the export fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: regsvr [-u] [-i[:text]] <library>\n"
               "  -u         unregister (DllUnregisterServer, or DllInstall(FALSE) with -i)\n"
               "  -i[:text]  call DllInstall with the text as its command line\n"
               "  --help     show this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool install = false;
  bool haveText = false;
  std::string text;
  std::string library;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "-u") {
      unregister = true;
    } else if (arg == "-i") {
      install = true;
    } else if (arg.rfind("-i:", 0) == 0) {
      install = true;
      haveText = true;
      text = arg.substr(3);
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "regsvr: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 1;
    } else if (library.empty()) {
      library = arg;
    } else {
      std::fprintf(stderr, "regsvr: one library only\n");
      return 1;
    }
  }
  if (library.empty()) {
    Usage(stderr);
    return 1;
  }
  const std::u16string path = platform::Utf8ToUtf16(library);
  HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr, 0);
  if (module == nullptr) {
    std::fprintf(stderr, "regsvr: cannot load %s (error %u)\n", library.c_str(),
                 static_cast<unsigned>(GetLastError()));
    return 1;
  }
  const char* name = install      ? "DllInstall"
                     : unregister ? "DllUnregisterServer"
                                  : "DllRegisterServer";
  void* entry = reinterpret_cast<void*>(GetProcAddress(module, name));
  if (entry == nullptr) {
    std::fprintf(stderr, "regsvr: %s has no %s\n", library.c_str(), name);
    FreeLibrary(module);
    return 1;
  }
  HRESULT hr;
  if (install) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    hr = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(entry)(
        unregister ? FALSE : TRUE, haveText ? reinterpret_cast<LPCWSTR>(wide.c_str()) : nullptr);
  } else {
    hr = reinterpret_cast<HRESULT (*)()>(entry)();
  }
  FreeLibrary(module);
  if (FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s failed: 0x%08x\n", name, static_cast<unsigned>(hr));
    return 2;
  }
  std::printf("regsvr: %s succeeded for %s\n", name, library.c_str());
  return 0;
}
