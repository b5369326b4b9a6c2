// customaction_run as the installer engine: one action of the library in a process of its own,
// the registry of the shared system root checked afterwards.
#include <gtest/gtest.h>

#include <string>

#include "tests/installer/qvrsdkCA2/action_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Runs the customaction_run program as a child process and checks its exit status and printed
// text. Runner puts the program's path before the given arguments and returns the captured result.
// The parameterised cases cover help, bad command lines and libraries or exports that cannot be
// loaded; the two tests after them run real actions, one that succeeds against a prepared registry
// key and one that fails.
tstest::CommandResult Runner(const std::string& arguments) {
  return tstest::RunCommand(std::string(CUSTOMACTION_RUN) + " " + arguments);
}

// One command line with its outcome. `shown` need only occur somewhere in the output, so messages
// may carry more text around it.
struct Usage {
  const char* name;
  const char* arguments;
  int exitStatus;
  const char* shown;
};

class RunnerUsage : public testing::TestWithParam<Usage> {};

TEST_P(RunnerUsage, AnswersWithItsExitStatus) {
  const tstest::CommandResult run = Runner(GetParam().arguments);
  EXPECT_EQ(run.code, GetParam().exitStatus) << run.output;
  EXPECT_NE(run.output.find(GetParam().shown), std::string::npos) << run.output;
}

// Status 2 stands for a command line that is refused, 1 for a library or export that cannot be
// used, and 0 for help. Single quotes keep backslashes, stars and semicolons in one argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerUsage,
    testing::Values(
        Usage{"Help", "--help", 0, "usage: customaction_run"},
        Usage{"NoExport", QVRSDKCA2, 2, "a library and an export are needed"},
        Usage{"NotNameValue", QVRSDKCA2 " AddMFT0RegistryCA oops", 2, "is not NAME=VALUE"},
        Usage{"BadName", QVRSDKCA2 " AddMFT0RegistryCA '1X=2'", 2, "bad property name \"1X\""},
        Usage{"NameWithShellText", QVRSDKCA2 " AddMFT0RegistryCA 'A;B=2'", 2, "bad property name"},
        Usage{"MissingLibrary", "/nonexistent/libnone.so AddMFT0RegistryCA", 1, "cannot load"},
        Usage{"MissingExport", QVRSDKCA2 " NoSuchCA", 1, "has no export NoSuchCA"},
        Usage{"ShowTakesTwoWords", "--show 'HKLM\\X' " QVRSDKCA2 " NoSuchCA", 2,
              "a library and an export are needed"},
        Usage{"ShowOfAnotherRoot", "--show 'HKCU\\X' V " QVRSDKCA2 " NoSuchCA", 2,
              "begins with HKLM"},
        Usage{"ShowWithTwoStars", "--show 'HKLM\\*\\*' V " QVRSDKCA2 " NoSuchCA", 2,
              "at most one"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CustomActionRun, RunsAnActionAndShowsItsLogAndResult) {
  const std::u16string parameters =
      u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4f5b-9B55-B94699C46E44}"
      u"\\##?#USB#VID_7A3C&PID_0A66&MI_02#6&1a#{e5323777}\\#GLOBAL\\Device Parameters";
  // The device key has to exist first: the action is expected to write its value into it, and the
  // star in --show to find it.
  catest::CreateMachineKey(parameters);
  const tstest::CommandResult run = Runner(
      std::string("--verbose --show 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                  "{E5323777-F976-4f5b-9B55-B94699C46E44}\\*\\#GLOBAL\\Device Parameters' "
                  "CameraPostProcessingPluginCLSID --show 'HKLM\\SOFTWARE\\Kolva\\TSSDK2014' "
                  "RebootRequired ") +
      QVRSDKCA2 + " AddMFT0RegistryCA");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_NE(run.output.find("AddMFT0RegistryCA action:  Starting Custom Action "
                            "AddMFT0RegistryCA...\n"),
            std::string::npos)
      << run.output;
  // The leading line break proves that the result starts a line of its own, with the registry
  // report straight after it.
  EXPECT_NE(run.output.find("\nresult: 0 (0x00000000)\nregistry HKLM\\SYSTEM\\"), std::string::npos)
      << run.output;
  // The report names the key that the star matched, not the pattern.
  EXPECT_NE(
      run.output.find("{e5323777}\\#GLOBAL\\Device Parameters\\CameraPostProcessingPluginCLSID "
                      "= \"{590620BE-78DD-4D53-BF61-2B5754739790}\"\n"),
      std::string::npos)
      << run.output;
  // A missing value is reported as absent and does not turn the exit status into a failure.
  EXPECT_NE(
      run.output.find("registry HKLM\\SOFTWARE\\Kolva\\TSSDK2014\\RebootRequired = (absent)\n"),
      std::string::npos)
      << run.output;
  // Reads the value from the test's own process, so the check does not rest on the runner's report
  // alone.
  EXPECT_EQ(catest::MachineString(parameters, u"CameraPostProcessingPluginCLSID"),
            "{590620BE-78DD-4D53-BF61-2B5754739790}");
}

// No device key is prepared here. The result 0x80070002 is the HRESULT for a file that was not
// found, printed as an unsigned number; the exit status is only 1, so the exact code must be read
// from the output.
TEST(CustomActionRun, AFailedActionGivesExitStatusOneWithItsResult) {
  const tstest::CommandResult run = Runner(std::string(QVRSDKCA2) + " RemoveMFT0RegistryCA");
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("result: 2147942402 (0x80070002)\n"), std::string::npos) << run.output;
}

}  // namespace
