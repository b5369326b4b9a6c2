// The engine as a library user gets it: installed with `cmake --install`, a program built against
// the installed copy with the engine's pkg-config file alone, run against camsim in its own
// process; the vendor-control file appears beside the installed library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/device/client.h"
#include "platform/win32/paths.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

TEST(InstalledEngine, AProgramBuiltWithPkgConfigAloneChecksTheCamera) {
  const std::string root = platform::SystemRoot();
  const std::string prefix = root + "/prefix";
  const tstest::CommandResult install = tstest::RunCommand(
      std::string(CMAKE_COMMAND) + " --install " + BUILD_DIR + " --prefix " + prefix);
  ASSERT_EQ(install.code, 0) << install.output;
  EXPECT_TRUE(std::filesystem::exists(prefix + "/bin/Flashtool"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "/include/Flashtool/tools/flashtool/flashtool.h"));

  const std::string env = "PKG_CONFIG_PATH=" + prefix + "/lib/pkgconfig ";
  const std::string importer = root + "/importer";
  const tstest::CommandResult build = tstest::RunCommand(
      env + "sh -c '" + CXX_COMPILER + " " + IMPORTER_FLAGS + " -std=c++17 -o " + importer + " " +
      IMPORTER_SOURCE + " $(pkg-config --cflags --libs flashtool)'");
  ASSERT_EQ(build.code, 0) << build.output;
  const tstest::CommandResult flags = tstest::RunCommand(env + "pkg-config --cflags flashtool");
  EXPECT_EQ(flags.output.find(SOURCE_DIR), std::string::npos) << flags.output;

  auto server =
      tstest::StartCamsimServer(CAMSIM_EXECUTABLE, {"--cameras", "1", "--product", "0A66"},
                                [] { return !platform::device::ListInterfaces().empty(); });
  const tstest::CommandResult run = tstest::RunCommand("cd " + root + " && timeout 60 " + importer);
  tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("importer: connection 0 versions 0 firmware "), std::string::npos)
      << run.output;
  EXPECT_TRUE(std::filesystem::exists(prefix + "/lib/ControlsVendor.xml"));
}

}  // namespace
