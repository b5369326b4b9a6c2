// zanto_wrapper in a process of its own against camsim in another: what the installer sees of
// each situation is the standard output and the exit status (the code's low 8 bits).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

std::string Camsim(const std::string& args) {
  return tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args);
}

struct Situation {
  const char* name;
  const char* camera;     // product id to add, "" for none
  const char* arguments;  // after the program name
  int64_t oemId;          // camsim's OEM id state value, set before the run; -1 keeps the default
  const char* prepare;    // a camsim command on cam0 before the run, "" for none
  int exitStatus;         // as the shell sees it
  const char* output;     // nullptr: a line with the OEM id written above
};

const Situation kSituations[] = {
    {"NoArgumentsOpensAndCloses", "0A66", "", 0x1234, "", 0, ""},
    {"PrintsTheOemId", "0A66", "--get-camera-ssid", 0x1234, "", 0, "4660\n"},
    {"TwiceStillPrintsOnce", "0A66", "--get-camera-ssid --get-camera-ssid", 7, "", 0, "7\n"},
    {"OtherArgumentsAreIgnored", "0A66", "x --help --get-camera-ssid", 7, "", 0, "7\n"},
    {"CapitalsAreNotTheOption", "0A66", "--GET-CAMERA-SSID", 7, "", 0, ""},
    {"TopBitSetPrintsUnsigned", "0A66", "--get-camera-ssid", 0x80000001, "", 0, "2147483649\n"},
    {"AllOnesPrintsUnsigned", "0A66", "--get-camera-ssid", 0xFFFFFFFF, "", 0, "4294967295\n"},
    {"NoCameraCannotOpen", "", "--get-camera-ssid", -1, "", 254, ""},
    {"CameraInDfuModeIsInRecovery", "0A66", "--get-camera-ssid", -1, "reenumerate cam0 dfu", 252,
     ""},
    // The camera's version record is read twice while it opens; the third read is the revision's.
    {"RefusedRevisionRead", "0A66", "--get-camera-ssid", -1, "state cam0 gvd_answers 2", 249, ""},
    {"RefusedReadUnaskedIsFine", "0A66", "", -1, "state cam0 gvd_answers 2", 0, ""},
    {"RefusedWhileOpening", "0A66", "--get-camera-ssid", -1, "state cam0 gvd_answers 0", 254, ""},
};

class ZantoWrapper : public testing::TestWithParam<Situation> {
 protected:
  void SetUp() override {
    camsim = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }
  std::unique_ptr<tstest::ChildProcess> camsim;
};

TEST_P(ZantoWrapper, TellsTheInstallerByOutputAndExitStatus) {
  const Situation& s = GetParam();
  if (*s.camera) {
    ASSERT_EQ(tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, s.camera), "cam0");
    if (s.oemId >= 0) Camsim("state cam0 oem_id " + std::to_string(s.oemId));
    if (*s.prepare) Camsim(s.prepare);
  }
  // Standard output alone: the program prints nothing else, on any path.
  const tstest::CommandResult run = tstest::RunCommand(
      std::string("{ timeout 60 ") + ZANTO_WRAPPER + " " + s.arguments + " 2>/dev/null; }");
  EXPECT_EQ(run.code, s.exitStatus) << run.output;
  EXPECT_EQ(run.output, s.output);
}

INSTANTIATE_TEST_SUITE_P(Rows, ZantoWrapper, testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
