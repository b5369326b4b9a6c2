// zantodll_probe, the program that links ZANTO_DLL as an importer does, run in a process of its
// own against camsim in another: it lists and opens the generation-1.0 camera and reads its
// revisions and version report through the older interface.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "platform/device/client.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

struct CommandRun {
  int status;
  std::string output;
};

CommandRun Command(const std::string& command) {
  CommandRun run{-1, ""};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) run.output += buffer.data();
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ZantoDllProbe : public testing::Test {
 protected:
  void SetUp() override {
    camsim = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  void TearDown() override { Command(std::string(CAMSIM_EXECUTABLE) + " stop"); }
  std::unique_ptr<tstest::ChildProcess> camsim;
};

TEST_F(ZantoDllProbe, ListsOpensAndReadsAGeneration10Camera) {
  ASSERT_EQ(Command(std::string(CAMSIM_EXECUTABLE) + " add 0A66").status, 0);
  const CommandRun probe = Command(std::string("timeout 60 ") + ZANTODLL_PROBE);
  EXPECT_EQ(probe.status, 0) << probe.output;
  EXPECT_NE(probe.output.find("cameras: 1\n"), std::string::npos) << probe.output;
  EXPECT_NE(probe.output.find("SelectZANTODevice: zantoSuccess"), std::string::npos);
  EXPECT_NE(probe.output.find("library 2.11.40.0"), std::string::npos);
  EXPECT_NE(probe.output.find("\nUvc:\t\t\t "), std::string::npos);
  EXPECT_NE(probe.output.find("Flash locked:\t\t "), std::string::npos);
  EXPECT_NE(probe.output.find("ReadTemperatures: zantoSuccess"), std::string::npos);
}

// A current-generation camera is not this library's: nothing to open, exit status 1.
TEST_F(ZantoDllProbe, FailsWithoutACameraOfItsGeneration) {
  ASSERT_EQ(Command(std::string(CAMSIM_EXECUTABLE) + " add 0AA3").status, 0);
  const CommandRun probe = Command(std::string("timeout 60 ") + ZANTODLL_PROBE);
  EXPECT_EQ(probe.status, 1) << probe.output;
  EXPECT_NE(probe.output.find("cameras: 0\n"), std::string::npos) << probe.output;
}

TEST_F(ZantoDllProbe, AnswersHelpAndRefusesArguments) {
  EXPECT_EQ(Command(std::string(ZANTODLL_PROBE) + " --help").status, 0);
  EXPECT_EQ(Command(std::string(ZANTODLL_PROBE) + " --bogus").status, 2);
}

}  // namespace
