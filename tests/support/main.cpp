// Main of every test executable: a fresh system root per process (removed at exit unless a test
// failed and TS_KEEP_ROOT is set), the real clock, and the child-process helper mode.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win32/clock.h"
#include "platform/win32/paths.h"
#include "tests/support/support_internal.h"

namespace {

bool IsChild(int argc, char** argv) {
  return argc >= 2 && std::strncmp(argv[1], tstest::detail::kChildFlag,
                                   std::strlen(tstest::detail::kChildFlag)) == 0;
}

char g_root[32];  // no constructor of its own: set before dynamic initialisation

// The fresh system root is made before any other static constructor runs, so that objects built
// during static initialisation (the process-wide log holder reads the registry) already see it.
__attribute__((constructor(101))) void MakeSystemRoot(int argc, char** argv) {
  // A child keeps the parent's system root.
  if (IsChild(argc, argv)) return;
  char pattern[] = "/tmp/tsroot-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    std::_Exit(1);
  }
  std::memcpy(g_root, pattern, sizeof pattern);
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (IsChild(argc, argv)) return tstest::detail::RunChild(argc, argv);

  const std::string root = g_root;
  platform::SetClock(nullptr);

  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();

  if (result != 0 && std::getenv("TS_KEEP_ROOT")) {
    std::fprintf(stderr, "system root kept at %s\n", root.c_str());
  } else {
    ::setenv("TESSAVIEW_ROOT", root.c_str(), 1);  // a test may have pointed it elsewhere
    platform::RemoveAllNamedObjects();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
