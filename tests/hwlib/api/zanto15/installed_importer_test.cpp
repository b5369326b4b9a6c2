// ZANTO1_5 as an importer gets it: installed with `cmake --install`, an importer built against
// the installed copy with its pkg-config file alone, run against camsim in its own process: it
// streams from the camera, then sees it unplugged and plugged again.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/device/client.h"
#include "platform/win32/paths.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

TEST(InstalledLibrary, AnImporterBuiltWithPkgConfigAloneSeesTheCameraLeaveAndComeBack) {
  const std::string root = platform::SystemRoot();
  const std::string prefix = root + "/prefix";
  tstest::CommandResult install = tstest::RunCommand(std::string(CMAKE_COMMAND) + " --install " +
                                                     BUILD_DIR + " --prefix " + prefix);
  ASSERT_EQ(install.code, 0) << install.output;

  // Nothing of the source or build tree: the compiler gets what pkg-config gives.
  const std::string env = "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig ";
  const std::string importer = root + "/importer";
  tstest::CommandResult build = tstest::RunCommand(
      env + "sh -c '" + CXX_COMPILER + " " + IMPORTER_FLAGS + " -std=c++17 -o " + importer + " " +
      IMPORTER_SOURCE + " $(pkg-config --cflags --libs ZANTO1_5)'");
  ASSERT_EQ(build.code, 0) << build.output;
  tstest::CommandResult flags = tstest::RunCommand(env + "pkg-config --cflags ZANTO1_5");
  EXPECT_EQ(flags.output.find(SOURCE_DIR), std::string::npos) << flags.output;

  auto server = tstest::StartCamsimServer(CAMSIM_EXECUTABLE, {"--cameras", "1"}, [] {
    return !platform::device::ListInterfaces().empty();
  });

  const std::string run =
      "cd " + root + " && LD_LIBRARY_PATH=" + prefix + "/lib " + importer + " 2";
  FILE* pipe = ::popen((run + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 512> line;
  while (std::fgets(line.data(), line.size(), pipe)) {
    output += line.data();
    if (std::string(line.data()) == "ready\n") {
      EXPECT_EQ(tstest::RunCamsim(CAMSIM_EXECUTABLE, "unplug cam0").code, 0);
      EXPECT_EQ(tstest::RunCamsim(CAMSIM_EXECUTABLE, "plug cam0").code, 0);
    }
  }
  const int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_NE(output.find("count 1\n"), std::string::npos) << output;
  EXPECT_NE(output.find("select 0\n"), std::string::npos) << output;
  EXPECT_NE(output.find("selected 0 generation 1\n"), std::string::npos) << output;
  // The frame record comes with the installed headers: the importer reads its frames.
  for (const char* step :
       {"init 0\n", "register 0\n", "frames 3 of 614400 bytes\n", "unregister 0\n", "close 0\n"})
    EXPECT_NE(output.find(step), std::string::npos) << step << output;
  const size_t gone = output.find("event 1 ");
  const size_t back = output.find("event 0 ");
  EXPECT_NE(gone, std::string::npos) << output;
  EXPECT_NE(back, std::string::npos) << output;
  EXPECT_LT(gone, back) << output;
  tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
}

}  // namespace
