// scm_control's command lines: usage, refusals, and a start, query and stop of the test daemon.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

// Runs the tool with args appended as they stand, so spaces separate arguments and an empty string
// passes none. Returns the output and stores the exit code in code.
std::string RunTool(const std::string& args, int& code) {
  const tstest::CommandResult result = tstest::RunCommand(std::string(SCM_CONTROL) + " " + args);
  code = result.code;
  return result.output;
}

// One command line with the exit code it must give and a piece of text its output must contain;
// what becomes the readable test name.
struct UsageCase {
  const char* what;
  const char* args;
  int code;
  const char* shows;
};

class ScmControlUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(ScmControlUsage, ExitsWithItsCode) {
  int code = -1;
  const std::string output = RunTool(GetParam().args, code);
  EXPECT_EQ(code, GetParam().code) << output;
  EXPECT_NE(output.find(GetParam().shows), std::string::npos) << output;
}

// Exit code 1 marks a command line the tool can't parse, answered with the usage text. Code 2
// marks a well-formed request that failed, answered with the Windows error number: 1060 for a
// service that does not exist, 123 for an invalid name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScmControlUsage,
    ::testing::Values(UsageCase{"help", "--help", 0, "usage: scm_control start"},
                      UsageCase{"no arguments", "", 1, "usage:"},
                      UsageCase{"no service", "query", 1, "usage:"},
                      UsageCase{"unknown command", "restart X", 1, "usage:"},
                      UsageCase{"stop with arguments", "stop X extra", 1, "usage:"},
                      UsageCase{"unknown service", "query NoSuchService", 2, "error 1060"},
                      UsageCase{"bad name", "start a/b", 2, "error 123"}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

TEST(ScmControl, StartsQueriesAndStopsAService) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // The quotes keep a program path with spaces together as one word of the service's command line.
  const std::u16string path = u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\"";
  SC_HANDLE service =
      CreateServiceW(manager, u"TestService", nullptr, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  int code = -1;
  // Creating a demand-start service does not run it, so the first query must find it stopped.
  std::string output = RunTool("query TestService", code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(output.find("STATE: 1 STOPPED"), std::string::npos) << output;
  output = RunTool("start TestService", code);
  EXPECT_EQ(code, 0) << output;
  // Error 1056 means an instance is already running. The call sets code before the next statement
  // checks it.
  EXPECT_EQ(RunTool("start TestService", code).find("error 1056") != std::string::npos, true);
  EXPECT_EQ(code, 2);
  // The stop command itself prints the final state, so no further query is needed to see STOPPED
  // and exit code 0.
  output = RunTool("stop TestService", code);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("STATE: 1 STOPPED"), std::string::npos) << output;
  EXPECT_NE(output.find("WIN32_EXIT_CODE: 0"), std::string::npos) << output;
  // Stopping a stopped service is an error, 1062, and not a silent success.
  output = RunTool("stop TestService", code);
  EXPECT_EQ(code, 2);
  EXPECT_NE(output.find("error 1062"), std::string::npos) << output;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// A system root that another user owns (one who made it before the system came) is refused,
// with a line that names it and says why; nothing is started in it.
TEST(ScmControl, AStartInARootAnotherUserOwnsIsRefusedSayingSo) {
  passwd* nobody = getpwnam("nobody");
  // Giving the root to another user needs root's rights, and nobody serves as that other user.
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  const std::u16string path = u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\"";
  SC_HANDLE service =
      CreateServiceW(manager, u"TakenRootService", nullptr, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // The service is created before the root changes hands, so the start is the step that meets the
  // foreign owner.
  const std::string root = platform::SystemRoot();
  ASSERT_EQ(::chown(root.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  int code = -1;
  const std::string output = RunTool("start TakenRootService", code);
  // Owner and mode are put back before the output is checked, since the query and the deletion
  // below work in the same root again.
  ASSERT_EQ(::chown(root.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  EXPECT_EQ(code, 2) << output;
  EXPECT_NE(output.find(root + " refused: it is not owned by root, this user or the camera group"),
            std::string::npos)
      << output;
  // The query runs in the restored root and shows that the refused start left the service stopped.
  // Its exit code goes to a variable of its own and is not checked.
  int queried = -1;
  EXPECT_NE(RunTool("query TakenRootService", queried).find("STATE: 1 STOPPED"), std::string::npos);
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

}  // namespace
