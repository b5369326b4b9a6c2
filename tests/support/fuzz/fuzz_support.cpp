#include "tests/support/fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/clock.h"
#include "platform/win32/paths.h"

namespace tsfuzz {
namespace {

struct Root {
  Root() {
    char pattern[] = "/tmp/tsfuzz-XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
    ::setenv("TESSAVIEW_ROOT", path.c_str(), 1);
    platform::SetClock(nullptr);
    // Objects of the targets may still use the root while statics go; it goes last.
    std::atexit(&Root::Remove);
  }
  static void Remove();
  std::string path;
};

Root& TheRoot() {
  static Root* root = new Root;  // never destroyed: atexit handlers may still need the path
  return *root;
}

void Root::Remove() {
  const std::string& path = TheRoot().path;
  ::setenv("TESSAVIEW_ROOT", path.c_str(), 1);
  platform::RemoveAllNamedObjects();
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// The root is made before the other static constructors, so that objects built during static
// initialisation (the process-wide log holder reads the registry) already see it.
__attribute__((constructor(101))) void MakeRootEarly() { TheRoot(); }

}  // namespace

const std::string& Environment() {
  // The first input's call makes the root the current directory, so paths on the command line
  // (the corpus) were read as given.
  static const bool entered = ::chdir(TheRoot().path.c_str()) == 0;
  if (!entered) std::abort();
  return TheRoot().path;
}

bool WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace tsfuzz
