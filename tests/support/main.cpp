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

int main(int argc, char** argv) {
  // A child keeps the parent's system root.
  if (argc >= 2 && std::strncmp(argv[1], tstest::detail::kChildFlag,
                                std::strlen(tstest::detail::kChildFlag)) == 0) {
    return tstest::detail::RunChild(argc, argv);
  }

  char pattern[] = "/tmp/tsroot-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = pattern;
  ::setenv("TESSAVIEW_ROOT", root.c_str(), 1);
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
