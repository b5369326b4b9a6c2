// The service control manager stand-in: the database, bad input, and a test daemon started,
// controlled, stopped and killed, with its status seen from another process.
#include "platform/scm/winsvc.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"
#include "platform/win32/threads.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

// Drives the service calls from the client's side and judges each by its return value,
// GetLastError and a fresh status query. The fixture opens a manager handle and registers the test
// daemon under kName; a mode word in the image path or a start argument picks how the daemon
// behaves. The database belongs to the platform root, so a child process finds the same service by
// name, but only once the test has created it. Notification tests hand a Delivery through
// pContext, which changes only while the registering thread waits alertably.
constexpr char16_t kName[] = u"TestService";
constexpr uint64_t kBoundMs = 10000;  // hang guard of every wait on the daemon

// The quotes hold a daemon path with spaces together as one program, and the mode follows outside
// them as an argument: mode "hang" gives "<daemon>" hang. An empty mode adds no trailing space,
// because the database test compares the stored ImagePath with this string exactly.
std::u16string ImagePath(const std::string& mode = "") {
  std::u16string path = u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\"";
  if (!mode.empty()) path += u" " + platform::Utf8ToUtf16(mode);
  return path;
}

// The handle needs SERVICE_QUERY_STATUS, or the call is refused. A failure is recorded with
// EXPECT, as a function that returns a value cannot use ASSERT, and the caller still gets the
// struct, zeroed unless the call wrote to it.
SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  return status;
}

// Owns the manager handle and, where a test assigns it, the service handle. Tests that close their
// service handle themselves keep it in a local variable, so that TearDown does not close it a
// second time, which the manager refuses.
class ScmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  // Asks for the state first, so that a service already stopped gets no further control. The
  // service is stopped but stays in the database, so a later Create of the same name needs a root
  // that does not hold it yet. Query expects success, so it has to work even on a handle whose
  // service was deleted during the test.
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      if (Query(service_).dwCurrentState != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs);
      }
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
  }
  // Records a failed creation but still returns null, so callers that cannot go on without the
  // handle assert on it. Tests that expect a refusal call TryCreate and read the error themselves.
  SC_HANDLE Create(const std::string& mode = "") {
    SC_HANDLE service = TryCreate(mode);
    EXPECT_NE(service, nullptr) << GetLastError();
    return service;
  }
  SC_HANDLE TryCreate(const std::string& mode = "") {
    const std::u16string path = ImagePath(mode);
    // The null display name makes the service name the display name, which the database test reads
    // back. The dependency list is a multi-string: the written \0 ends RPCSS and the literal's own
    // terminator ends the list.
    return CreateServiceW(manager_, kName, nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                          SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr,
                          nullptr, u"RPCSS\0", nullptr, nullptr);
  }
  void CreateAndStart(const std::string& mode = "") {
    // Assigned to the member before the assertions, so that TearDown stops and closes the service
    // even when the start or the wait for RUNNING fails.
    service_ = Create(mode);
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  }

  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ScmTest, CreateWritesTheDatabaseAndOpenFindsItWithoutRegardToCase) {
  SC_HANDLE created = Create();
  ASSERT_NE(created, nullptr);
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\TestService";
  char16_t text[512];
  // RegGetValueW counts in bytes, so this is 1024 for 512 UTF-16 units, and it writes back the
  // size it used. The variable is therefore set again before each read; left alone, the next read
  // would have only as much room as the last value took.
  DWORD size = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"ImagePath",
                         RRF_RT_REG_EXPAND_SZ | 0x10000000, nullptr, text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), ImagePath());
  size = sizeof text;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"DisplayName", RRF_RT_REG_SZ, nullptr,
                         text, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(text), u"TestService");
  DWORD value = 0;
  size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"Start", RRF_RT_REG_DWORD, nullptr,
                         &value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, SERVICE_DEMAND_START);

  // Opened with the case changed and with the query right alone, which is all that the status
  // check below needs.
  SC_HANDLE opened = OpenServiceW(manager_, u"testSERVICE", SERVICE_QUERY_STATUS);
  ASSERT_NE(opened, nullptr);
  const SERVICE_STATUS_PROCESS status = Query(opened);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // A service that was never started is stopped like any other, and only this exit code sets it
  // apart from a clean stop, which reports NO_ERROR.
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_NEVER_STARTED);
  EXPECT_EQ(status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_TRUE(CloseServiceHandle(opened));

  // The service is stopped, so its name goes at once even though this handle is still open. For a
  // running service the deletion waits for the stop, as a later test shows.
  EXPECT_TRUE(DeleteService(created));
  EXPECT_EQ(OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(CloseServiceHandle(created));
}

// Creates the service through the ANSI calls, then opens it through the wide ones and reads its
// registry key, so both forms must convert to the same stored names and lists.
TEST_F(ScmTest, AnsiCallsReachTheSameDatabase) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::string path = platform::Utf16ToUtf8(ImagePath());
  SC_HANDLE created =
      CreateServiceA(manager, "AnsiService", "Ansi display", SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, "RPCSS\0Other\0", nullptr, nullptr);
  ASSERT_NE(created, nullptr) << GetLastError();
  SC_HANDLE wide = OpenServiceW(manager_, u"AnsiService", SERVICE_QUERY_STATUS);
  ASSERT_NE(wide, nullptr);
  char16_t list[64];
  DWORD size = sizeof list;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\AnsiService",
                         u"DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, list, &size),
            ERROR_SUCCESS);
  // The size comes back in bytes, so half of it is the length in UTF-16 units: RPCSS and its
  // terminator are 6, Other and its terminator 6, and the list's end 1, which makes 13. Both
  // strings are built with a length because a plain conversion would stop at the first terminator.
  EXPECT_EQ(std::u16string(list, size / 2), std::u16string(u"RPCSS\0Other\0\0", 13));
  SC_HANDLE ansi = OpenServiceA(manager, "ansiservice", SERVICE_QUERY_STATUS);
  EXPECT_NE(ansi, nullptr);
  EXPECT_TRUE(DeleteService(created));
  for (SC_HANDLE h : {ansi, wide, created, manager}) EXPECT_TRUE(CloseServiceHandle(h));
}

// A null service means that opening the manager must fail by itself. As null is taken for that,
// the text "-" stands for a null service name, and the test turns it back into a null pointer
// before the call.
struct BadOpen {
  const char* what;
  const char16_t* machine;
  const char16_t* database;
  const char16_t* service;  // opened after the manager, when it opens
  DWORD error;
};

class ScmBadOpen : public ::testing::TestWithParam<BadOpen> {};

TEST_P(ScmBadOpen, FailsWithItsError) {
  const BadOpen& c = GetParam();
  // Clears the thread's last error, so a code left by an earlier call cannot pass for the expected
  // one.
  SetLastError(0);
  SC_HANDLE manager = OpenSCManagerW(c.machine, c.database, SC_MANAGER_CONNECT);
  if (!c.service) {
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(OpenServiceW(manager, std::u16string_view(c.service) == u"-" ? nullptr : c.service,
                         SERVICE_ALL_ACCESS),
            nullptr);
  EXPECT_EQ(GetLastError(), c.error);
  CloseServiceHandle(manager);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScmBadOpen,
    ::testing::Values(BadOpen{"remote machine", u"\\\\elsewhere", nullptr, nullptr, 1722},
                      BadOpen{"other database", nullptr, u"ServicesFailed", nullptr,
                              ERROR_DATABASE_DOES_NOT_EXIST},
                      BadOpen{"unknown service", nullptr, nullptr, u"NoSuchService",
                              ERROR_SERVICE_DOES_NOT_EXIST},
                      BadOpen{"empty name", nullptr, nullptr, u"", ERROR_INVALID_NAME},
                      BadOpen{"null name", nullptr, nullptr, u"-", ERROR_INVALID_NAME},
                      BadOpen{"name with a backslash", nullptr, nullptr, u"a\\b",
                              ERROR_INVALID_NAME},
                      BadOpen{"name with a slash", nullptr, nullptr, u"a/b", ERROR_INVALID_NAME}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

// Each row spoils one argument and keeps the others valid, so the refusal can come only from that
// one. In the plain rows 3 is an accepted start type and 1 an accepted error control.
struct BadCreate {
  const char* what;
  DWORD type;
  DWORD start;
  DWORD errorControl;
  const char16_t* path;
  const char16_t* account;
  DWORD error;
};

class ScmBadCreate : public ::testing::TestWithParam<BadCreate> {};

TEST_P(ScmBadCreate, RefusedAndNothingWritten) {
  const BadCreate& c = GetParam();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(CreateServiceW(manager, u"Bad", nullptr, SERVICE_ALL_ACCESS, c.type, c.start,
                           c.errorControl, c.path, nullptr, nullptr, nullptr, c.account, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), c.error);
  // The second lookup shows that the arguments are checked before anything is stored: a refused
  // creation must not leave a half-written service that can be opened by name.
  EXPECT_EQ(OpenServiceW(manager, u"Bad", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  CloseServiceHandle(manager);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScmBadCreate,
    ::testing::Values(BadCreate{"driver type", SERVICE_KERNEL_DRIVER, 3, 1, u"x", nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"shared process", SERVICE_WIN32_SHARE_PROCESS, 3, 1, u"x", nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"boot start", SERVICE_WIN32_OWN_PROCESS, SERVICE_BOOT_START, 1,
                                u"x", nullptr, ERROR_INVALID_PARAMETER},
                      BadCreate{"start type 5", SERVICE_WIN32_OWN_PROCESS, 5, 1, u"x", nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"error control 4", SERVICE_WIN32_OWN_PROCESS, 3, 4, u"x", nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"no image path", SERVICE_WIN32_OWN_PROCESS, 3, 1, nullptr, nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"empty image path", SERVICE_WIN32_OWN_PROCESS, 3, 1, u"", nullptr,
                                ERROR_INVALID_PARAMETER},
                      BadCreate{"other account", SERVICE_WIN32_OWN_PROCESS, 3, 1, u"x",
                                u".\\someone", ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

TEST_F(ScmTest, HandlesOfTheWrongKindOrClosedOrWithoutTheRightAreRefused) {
  // Kept out of service_ because the test closes this handle itself and then uses it again on
  // purpose.
  SC_HANDLE service = Create();
  ASSERT_NE(service, nullptr);
  SetLastError(0);
  // The first service is stopped and not marked for deletion, so the name is refused as existing.
  // Once a running service has been deleted, the same call gives ERROR_SERVICE_MARKED_FOR_DELETE
  // instead.
  EXPECT_EQ(TryCreate(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  // A service handle is no manager handle and the reverse.
  EXPECT_EQ(OpenServiceW(service, kName, SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(StartServiceW(manager_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteService(manager_));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(nullptr, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SERVICE_NOTIFYW notify{};
  // The notification call returns its error code directly, so here the return value is compared
  // and not GetLastError.
  EXPECT_EQ(NotifyServiceStatusChangeW(manager_, SERVICE_NOTIFY_RUNNING, &notify),
            ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseServiceHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Rights: a connect-only manager creates nothing; a query-only handle starts, stops and
  // deletes nothing.
  SC_HANDLE connectOnly = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  EXPECT_EQ(CreateServiceW(connectOnly, u"Other", nullptr, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           u"x", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // A connect-only manager handle is enough to open an existing service. What the service handle
  // may do depends on the rights asked for in this call, not on those of the manager handle.
  SC_HANDLE queryOnly = OpenServiceW(connectOnly, kName, SERVICE_QUERY_STATUS);
  ASSERT_NE(queryOnly, nullptr);
  EXPECT_FALSE(StartServiceW(queryOnly, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ControlService(queryOnly, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteService(queryOnly));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The opposite case to the query-only handle: the right to start a service does not bring the
  // right to read its status.
  SC_HANDLE startOnly = OpenServiceW(connectOnly, kName, SERVICE_START);
  DWORD needed = 0;
  SERVICE_STATUS_PROCESS full{};
  EXPECT_FALSE(QueryServiceStatusEx(startOnly, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<LPBYTE>(&full), sizeof full, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  // Query arguments.
  EXPECT_FALSE(
      QueryServiceStatusEx(service, 1, reinterpret_cast<LPBYTE>(&full), sizeof full, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  // Set to zero so that the size checked below must come from this call. One byte too few is
  // refused, and the caller is still told the full size, which lets it allocate and ask again.
  needed = 0;
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<LPBYTE>(&full), sizeof full - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
  // The buffer is large enough here, yet the call fails: the pointer for the needed size is
  // required whether or not it would have anything to report.
  EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                    reinterpret_cast<LPBYTE>(&full), sizeof full, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  for (SC_HANDLE h : {startOnly, queryOnly, connectOnly}) EXPECT_TRUE(CloseServiceHandle(h));
  EXPECT_TRUE(DeleteService(service));
  EXPECT_TRUE(CloseServiceHandle(service));
  // A closed handle must be recognised as closed. Closing or using it again gives
  // ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseServiceHandle(service));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ScmServiceSide, OutsideADaemonOfTheManagerTheServiceCallsFail) {
  // A writable array, because a table entry takes a non-const name pointer. The table ends with an
  // entry of two nulls, as the dispatcher is given no count.
  char16_t name[] = u"TestService";
  SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
  SetLastError(0);
  // The table is well formed, so the failure is due to this process not having been started by the
  // manager. The null table after it gets ERROR_INVALID_PARAMETER in the same process, so the
  // argument is checked before the connection.
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(StartServiceCtrlDispatcherW(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegisterServiceCtrlHandlerExW(
                name, [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_IN_EXE);
  SERVICE_STATUS status{};
  // A valid state, so that the null status handle is the only thing left to refuse.
  status.dwCurrentState = SERVICE_RUNNING;
  EXPECT_FALSE(SetServiceStatus(nullptr, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ScmTest, StartedDaemonRunsStopsAndReportsItsExitCode) {
  CreateAndStart();
  const SERVICE_STATUS_PROCESS running = Query(service_);
  EXPECT_NE(running.dwProcessId, 0u);
  // Without a mode the daemon accepts stop alone. The pause and continue cases of ScmControl rely
  // on this.
  EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_FALSE(StartServiceW(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  // The stop control returns while the daemon is still ending, so the reply says STOP_PENDING and
  // the final state has to be waited for. The exit code and the cleared process id are read only
  // after that.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  const SERVICE_STATUS_PROCESS stopped = Query(service_);
  EXPECT_EQ(stopped.dwWin32ExitCode, NO_ERROR);
  EXPECT_EQ(stopped.dwProcessId, 0u);
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // Again, with start arguments that reach ServiceMain and a failed end.
  LPCWSTR args[] = {u"args-to-exit", u"two", u"three"};
  // ServiceMain gets the service name in front of the caller's arguments, so three arguments
  // arrive as a count of 4. The args-to-exit word makes the daemon give that count back as its
  // specific exit code.
  ASSERT_TRUE(StartServiceW(service_, 3, args)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  EXPECT_EQ(Query(service_).dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(Query(service_).dwServiceSpecificExitCode, 4u);  // the name and three arguments

  // The start call itself succeeds, since the daemon did connect; the failure shows only in the
  // final status. The 42 travels in dwServiceSpecificExitCode, which has a meaning only while
  // dwWin32ExitCode is ERROR_SERVICE_SPECIFIC_ERROR.
  LPCWSTR fail[] = {u"fail=42"};
  ASSERT_TRUE(StartServiceW(service_, 1, fail));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  EXPECT_EQ(Query(service_).dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_EQ(Query(service_).dwServiceSpecificExitCode, 42u);
}

struct ControlCase {
  const char* what;
  DWORD control;
  bool ok;
  DWORD error;  // when refused
};

// Takes the parameter through WithParamInterface because ScmTest already derives from
// ::testing::Test, and TestWithParam would bring in that base a second time.
class ScmControl : public ScmTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ScmControl, ReachesTheHandlerOrIsRefused) {
  const ControlCase& c = GetParam();
  CreateAndStart();
  SERVICE_STATUS status{};
  SetLastError(0);
  EXPECT_EQ(ControlService(service_, c.control, &status) != FALSE, c.ok);
  if (!c.ok) {
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A control that may be sent fills the status even when it is refused: 200 fails with the
  // handler's 1234 and pause with ERROR_INVALID_SERVICE_CONTROL, and both still report RUNNING. A
  // control that no caller may send, such as 256, fails on its number, and its status is not
  // looked at.
  if (c.error != ERROR_INVALID_PARAMETER) {
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  }
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_RUNNING);
}

// 128 and 255 are the two ends of the user-defined range and 256 is the first number past it.
// Pause and continue are sendable but not accepted by this daemon, so their error differs from
// that of shutdown and the event controls.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScmControl,
    ::testing::Values(
        ControlCase{"interrogate", SERVICE_CONTROL_INTERROGATE, true, 0},
        ControlCase{"user defined 128", 128, true, 0},
        ControlCase{"user defined 255", 255, true, 0},
        ControlCase{"handler error 200", 200, false, 1234},
        ControlCase{"pause not accepted", SERVICE_CONTROL_PAUSE, false,
                    ERROR_INVALID_SERVICE_CONTROL},
        ControlCase{"continue not accepted", SERVICE_CONTROL_CONTINUE, false,
                    ERROR_INVALID_SERVICE_CONTROL},
        ControlCase{"shutdown", SERVICE_CONTROL_SHUTDOWN, false, ERROR_INVALID_PARAMETER},
        ControlCase{"device event", SERVICE_CONTROL_DEVICEEVENT, false, ERROR_INVALID_PARAMETER},
        ControlCase{"power event", SERVICE_CONTROL_POWEREVENT, false, ERROR_INVALID_PARAMETER},
        ControlCase{"zero", 0, false, ERROR_INVALID_PARAMETER},
        ControlCase{"above 255", 256, false, ERROR_INVALID_PARAMETER}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

TEST_F(ScmTest, PauseAndContinueWhereAccepted) {
  // The pausable mode accepts the two controls that the default daemon refuses. The reply already
  // carries the new state, so unlike a stop there is nothing to wait for.
  CreateAndStart("pausable");
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_PAUSED);
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_CONTINUE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
}

TEST_F(ScmTest, KilledDaemonIsReportedStopped) {
  CreateAndStart();
  const DWORD pid = Query(service_).dwProcessId;
  // Must hold before the kill: process id 0 would send SIGKILL to the test's own process group.
  ASSERT_NE(pid, 0u);
  // SIGKILL leaves the daemon no chance to report a status, so the stopped state, the exit code
  // and the cleared process id below must come from the manager's side noticing that the process
  // is gone.
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  const SERVICE_STATUS_PROCESS status = Query(service_);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(status.dwProcessId, 0u);
  SERVICE_STATUS control{};
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &control));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  // It can be started again.
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
}

TEST_F(ScmTest, RunningServiceIsMarkedForDeletionAndGoesWhenItStops) {
  CreateAndStart();
  ASSERT_TRUE(DeleteService(service_));
  // The mark is made once. Until the service stops, its name stays taken, so a second delete and a
  // new creation both get the marked error, while opening it for a query still works.
  EXPECT_FALSE(DeleteService(service_));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(TryCreate(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  SC_HANDLE other = OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS);
  EXPECT_NE(other, nullptr);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  // Two handles are still open at this point, so it is the stop that removes the marked service,
  // not the last close. The old handle stays valid as a handle, and a start through it reports
  // that the service does not exist.
  EXPECT_EQ(OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(StartServiceW(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(CloseServiceHandle(other));
}

TEST_F(ScmTest, DaemonThatEndsWithoutADispatcherFailsTheStart) {
  // Created without CreateAndStart, which asserts that the start succeeds. The process ends before
  // it connects a dispatcher, and that makes StartServiceW itself fail, unlike a ServiceMain that
  // reports an error.
  service_ = Create("exit");
  EXPECT_FALSE(StartServiceW(service_, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PROCESS_ABORTED);
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ScmTest, DaemonThatNeverConnectsTimesOutOnThePlatformClockAndIsEnded) {
  service_ = Create("hang");
  tstest::TestClockScope clock;
  // StartServiceW blocks until its timeout, so it runs on a second thread while this one moves the
  // clock. The last error belongs to a thread and is read inside the lambda for that reason. The
  // future is declared after the clock, so on an early exit it joins the thread while the test
  // clock is still in place.
  auto start = std::async(std::launch::async, [this] {
    const BOOL ok = StartServiceW(service_, 0, nullptr);
    return ok ? NO_ERROR : GetLastError();
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (start.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < end) {
    // Moved forward on every pass and not just once, because the other thread may not have begun
    // its wait yet and an early step would then count for nothing. Each pass costs about 5 ms of
    // real time and adds 31 seconds of platform time.
    clock.Advance(31000);
  }
  ASSERT_EQ(start.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(start.get(), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(Query(service_).dwWin32ExitCode, ERROR_SERVICE_REQUEST_TIMEOUT);
}

// Plain fields are enough, because the callback runs on the thread that registered and waits, not
// alongside it.
struct Delivery {
  int calls = 0;
  SERVICE_NOTIFYW* seen = nullptr;
};

// Gets the registered record back as its parameter and finds the Delivery through pContext. The
// ANSI test registers this callback too, so pContext must lie at the same offset in the ANSI and
// the wide record.
void CountNotification(PVOID parameter) {
  auto* notify = static_cast<SERVICE_NOTIFYW*>(parameter);
  auto* delivery = static_cast<Delivery*>(notify->pContext);
  ++delivery->calls;
  delivery->seen = notify;
}

// Runs alertable waits (bounded) until the notification's APC has run.
bool WaitForDelivery(const Delivery& delivery) {
  // Has to run on the thread that registered, since the callback is delivered only inside an
  // alertable wait of that thread. A plain sleep would let the loop run out with the count still
  // at zero.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (delivery.calls == 0 && std::chrono::steady_clock::now() < end) SleepEx(10, TRUE);
  return delivery.calls != 0;
}

TEST_F(ScmTest, StatusChangeArrivesAsAnApcInAnAlertableWait) {
  service_ = Create();
  Delivery delivery;
  SERVICE_NOTIFYW notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = CountNotification;
  notify.pContext = &delivery;
  // Registered before the start and for RUNNING only, so the current stopped state does not
  // satisfy it and the first delivery has to be the start.
  ASSERT_EQ(NotifyServiceStatusChangeW(service_, SERVICE_NOTIFY_RUNNING, &notify), ERROR_SUCCESS);
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  ASSERT_TRUE(WaitForDelivery(delivery));
  EXPECT_EQ(delivery.seen, &notify);
  EXPECT_EQ(notify.dwNotificationStatus, ERROR_SUCCESS);
  EXPECT_EQ(notify.dwNotificationTriggered, SERVICE_NOTIFY_RUNNING);
  EXPECT_EQ(notify.ServiceStatus.dwCurrentState, SERVICE_RUNNING);
  EXPECT_NE(notify.ServiceStatus.dwProcessId, 0u);

  // A state the service is in already is told at once to a handle that was not told it.
  SC_HANDLE other = OpenServiceW(manager_, kName, SERVICE_QUERY_STATUS);
  ASSERT_NE(other, nullptr);
  Delivery again;
  // The record can be used again because its earlier registration ended with its delivery. A new
  // Delivery keeps the two counts apart, and the first must still be 1 at the end.
  notify.pContext = &again;
  ASSERT_EQ(
      NotifyServiceStatusChangeW(other, SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED, &notify),
      ERROR_SUCCESS);
  ASSERT_TRUE(WaitForDelivery(again));
  // Both states were asked for, but only the bit of the state that was met is set, not the whole
  // mask.
  EXPECT_EQ(notify.dwNotificationTriggered, SERVICE_NOTIFY_RUNNING);
  EXPECT_EQ(delivery.calls, 1);

  // The handle that was told waits for a change: the stop, not the running state again.
  Delivery change;
  notify.pContext = &change;
  ASSERT_EQ(NotifyServiceStatusChangeW(service_, SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED,
                                       &notify),
            ERROR_SUCCESS);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(WaitForDelivery(change));
  EXPECT_EQ(notify.dwNotificationTriggered, SERVICE_NOTIFY_STOPPED);
  EXPECT_EQ(change.calls, 1);
  CloseServiceHandle(other);
}

// The ANSI record: the first registration tells the state the service is in, and a daemon
// that is killed is told as stopped.
TEST_F(ScmTest, AnsiNotificationsTellTheCurrentStateAndAKilledDaemon) {
  service_ = Create();
  struct Step {
    const char* what;
    DWORD mask;
    DWORD triggered;
  };
  SERVICE_NOTIFYA notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = CountNotification;
  // Registers afresh for every step, as one registration brings one notification, and gives each a
  // Delivery of its own so that an earlier call cannot satisfy the wait. The checks sit inside
  // because ASSERT needs a function that returns nothing.
  auto expect = [&](const Step& step) {
    Delivery delivery;
    notify.pContext = &delivery;
    ASSERT_EQ(NotifyServiceStatusChangeA(service_, step.mask, &notify), ERROR_SUCCESS) << step.what;
    ASSERT_TRUE(WaitForDelivery(delivery)) << step.what;
    EXPECT_EQ(static_cast<void*>(delivery.seen), static_cast<void*>(&notify)) << step.what;
    EXPECT_EQ(notify.dwNotificationTriggered, step.triggered) << step.what;
  };
  constexpr DWORD kBoth = SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED;
  // The same mask is used before and after the start, so the triggered bit alone shows which state
  // was told: STOPPED for the service that never ran, then RUNNING.
  expect({"never started", kBoth, SERVICE_NOTIFY_STOPPED});
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  expect({"started", kBoth, SERVICE_NOTIFY_RUNNING});
  const DWORD pid = Query(service_).dwProcessId;
  ASSERT_NE(pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // Told once the stand-in sees the daemon gone (the kill itself takes a moment).
  expect({"killed", SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_STOPPED});
  // The notification carries the whole status, so a watcher learns that the daemon was aborted
  // without a query of its own.
  EXPECT_EQ(notify.ServiceStatus.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  expect({"started again", kBoth, SERVICE_NOTIFY_RUNNING});
}

// A watcher re-registers after each notification; a restart that happens before it does (or
// while its watcher does not get to poll) is still told: first the stop it did not see, then the
// new run. Told only "running" again, it would never learn that the service restarted.
TEST_F(ScmTest, ARestartBetweenRegistrationsIsToldAsAStopThenTheNewRun) {
  service_ = Create();
  SERVICE_NOTIFYW notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = CountNotification;
  constexpr DWORD kBoth = SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED;
  // Registers, waits and returns the triggered bit. A wait that runs out gives 0, which matches
  // neither state, so the comparison in the test fails instead of hanging.
  auto told = [&]() -> DWORD {
    Delivery delivery;
    notify.pContext = &delivery;
    EXPECT_EQ(NotifyServiceStatusChangeW(service_, kBoth, &notify),
              static_cast<DWORD>(ERROR_SUCCESS));
    return WaitForDelivery(delivery) ? notify.dwNotificationTriggered : 0;
  };
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  ASSERT_EQ(told(), static_cast<DWORD>(SERVICE_NOTIFY_RUNNING));
  // Taken from the notification of the first run; the last check compares it with the new run's
  // process id to prove that RUNNING was told for the new process.
  const DWORD first = notify.ServiceStatus.dwProcessId;
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  // The stop is watched by polling the status and not by a notification, so nothing is registered
  // on the handle while the service stops and starts again.
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  // The new run has already been started here, yet the stop comes first, and the record holds the
  // stopped status rather than the present one. Only the following registration is told RUNNING.
  EXPECT_EQ(told(), static_cast<DWORD>(SERVICE_NOTIFY_STOPPED));
  EXPECT_EQ(notify.ServiceStatus.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(told(), static_cast<DWORD>(SERVICE_NOTIFY_RUNNING));
  EXPECT_NE(notify.ServiceStatus.dwProcessId, first);
}

// True once process `pid` has ended (gone, or a zombie not yet reaped).
bool Ended(DWORD pid) {
  // Signal 0 sends nothing and only asks whether the process can be signalled. A zombie still
  // answers it, so its state has to be read from /proc as well.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself contain spaces or a ')', so the last one
  // marks its end. In "123 (daemon) Z 1" the three characters from there are ") Z". With no ')' at
  // all, the entry vanished between the two checks and the process counts as ended.
  const size_t name = line.rfind(')');
  return name == std::string::npos || line.compare(name, 3, ") Z") == 0;
}

// A run that reported stopped may take a while to end its process, its COM objects still
// answering the clients that hold them; a new run starts only once that process is gone, so
// those clients find the server gone rather than an old process that no longer serves.
TEST_F(ScmTest, AStartWaitsForTheStoppedRunsProcessToEnd) {
  CreateAndStart("exit-late=1500");
  const DWORD first = Query(service_).dwProcessId;
  ASSERT_NE(first, 0u);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  // Checked as soon as the start returns. After the wait for RUNNING, the old process might have
  // ended on its own in the meantime, and the check would no longer show that the start waited for
  // it.
  EXPECT_TRUE(Ended(first));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  EXPECT_NE(Query(service_).dwProcessId, first);
}

// The requests begin with a valid record and spoil one thing at a time: the record pointer, the
// mask, the version, then the callback. The version is put back before the callback is cleared, so
// that each refusal has a single cause.
TEST_F(ScmTest, BadNotificationRequestsAreRefused) {
  service_ = Create();
  SERVICE_NOTIFYW notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = CountNotification;
  EXPECT_EQ(NotifyServiceStatusChangeW(service_, SERVICE_NOTIFY_RUNNING, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NotifyServiceStatusChangeW(service_, 0, &notify), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(NotifyServiceStatusChangeW(service_, 0x80, &notify), ERROR_INVALID_PARAMETER);
  notify.dwVersion = 1;
  EXPECT_EQ(NotifyServiceStatusChangeW(service_, SERVICE_NOTIFY_RUNNING, &notify),
            ERROR_INVALID_PARAMETER);
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = nullptr;
  EXPECT_EQ(NotifyServiceStatusChangeW(service_, SERVICE_NOTIFY_RUNNING, &notify),
            ERROR_INVALID_PARAMETER);
}

// Another process of the root sees the daemon start, and stops it.
TS_CHILD_MAIN(watch_and_stop) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  // Asks only for the query and stop rights that it uses. A failed manager open shows up here too,
  // since a null manager handle opens no service. The exit codes 10 to 13 tell the parent which
  // step failed.
  SC_HANDLE service = OpenServiceW(manager, kName, SERVICE_QUERY_STATUS | SERVICE_STOP);
  if (!service) return 10;
  Delivery delivery;
  SERVICE_NOTIFYW notify{};
  notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify.pfnNotifyCallback = CountNotification;
  notify.pContext = &delivery;
  if (NotifyServiceStatusChangeW(service, SERVICE_NOTIFY_RUNNING, &notify) != ERROR_SUCCESS) {
    return 11;
  }
  // Sent only after the registration, so the parent starts the daemon while the notification is
  // already waiting, and the child is told of the start itself.
  tstest::child::Signal("armed");
  if (!WaitForDelivery(delivery)) return 12;
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) return 13;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

TEST_F(ScmTest, AnotherProcessSeesTheStatusAndStopsTheService) {
  // Created before the child is launched, because the child opens the service by name at once and
  // gives up if it is not there.
  service_ = Create();
  tstest::ChildProcess child("watch_and_stop");
  ASSERT_TRUE(child.WaitForMessage("armed", kBoundMs));
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
  EXPECT_EQ(child.WaitFor(kBoundMs), std::optional<int>(0));
  EXPECT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
}

// A process of the root that may not write it: args[0] "read-only" sees the root mounted
// read-only (in a mount namespace of its own, root's right); "member" is the user nobody in the
// camera group, the root open to it but not its to write. It queries the running service, stops
// it and sees it stopped, and (read-only) starts it again. The exit code has a bit for each step
// that did not answer as it should: 1 the query, 2 the stop, 4 the start (refused as read-only,
// not as a service that does not exist); 100 and up when it could not become that process.
TS_CHILD_MAIN(root_not_writable) {
  const bool readOnly = args.at(0) == "read-only";
  const std::string root = platform::SystemRoot();
  if (readOnly) {
    // The order matters. The process gets a mount namespace of its own, then makes its mounts
    // private so that nothing spreads back to the parent. Binding the root onto itself turns it
    // into a mount point, and only the remount makes that read-only, as a first bind ignores the
    // flag.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      return 100;
    }
  } else {
    passwd* nobody = getpwnam("nobody");
    // The camera group becomes the only supplementary group. Groups and group id are set before
    // the user id, because once the process has become nobody it no longer has the right to change
    // them.
    const gid_t camera = platform::CameraGroup();
    if (!nobody || setgroups(1, &camera) != 0 || setgid(nobody->pw_gid) != 0 ||
        setuid(nobody->pw_uid) != 0) {
      return 101;
    }
  }
  int wrong = 0;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? OpenServiceW(manager, kName, SERVICE_QUERY_STATUS | SERVICE_STOP | SERVICE_START)
              : nullptr;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!service ||
      !QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                            sizeof status, &needed) ||
      status.dwCurrentState != SERVICE_RUNNING) {
    // Without a running service to work on, the later steps mean nothing, so all three bits are
    // set, which gives 7.
    return 1 | 2 | 4;
  }
  SERVICE_STATUS control{};
  if (!ControlService(service, SERVICE_CONTROL_STOP, &control) ||
      !tstest::WaitForServiceState(service, SERVICE_STOPPED, kBoundMs)) {
    wrong |= 2;
  }
  // Tried only in the read-only view. A start that succeeds counts as wrong, and so does a refusal
  // for another reason; the last error is read only after the start has failed.
  if (readOnly && (StartServiceW(service, 0, nullptr) || GetLastError() != ERROR_WRITE_PROTECT)) {
    wrong |= 4;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return wrong;
}

// A service of a root this process may not write (mounted read-only, or a camera-group member's
// view of root's root) can be queried and stopped; a start says the root is read-only.
class ScmRootNotWritable : public ScmTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ScmRootNotWritable, AnswersQueriesAndStopsAndRefusesAStartAsReadOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the child remounts the root or drops to nobody";
  CreateAndStart();
  // Mode 0755 lets the user nobody enter and read the root without being able to write it. The
  // mode goes back to 0700 only after the child has ended, since the child needs the access
  // throughout.
  ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0755), 0);
  tstest::ChildProcess child("root_not_writable", {GetParam()});
  const int code = child.Wait();
  ::chmod(platform::SystemRoot().c_str(), 0700);
  // Codes from 100 up mean that the child could not take on the restricted view, which says
  // nothing about the service, so the test is skipped. The service still runs in that case and
  // TearDown stops it.
  if (code >= 100) GTEST_SKIP() << "this machine does not let the test " << GetParam();
  EXPECT_EQ(code, 0) << "1 query, 2 stop, 4 start";
  EXPECT_EQ(Query(service_).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// Each value serves both as the child's argument, which picks its view, and as the source of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Views, ScmRootNotWritable, ::testing::Values("read-only", "member"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return tstest::ReadableName(info.param);
                         });

// A client that keeps its control connection: one interrogate, then, told to go on, another.
TS_CHILD_MAIN(interrogate_twice) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, kName, SERVICE_INTERROGATE) : nullptr;
  if (!service) return 10;
  SERVICE_STATUS status{};
  if (!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) return 11;
  tstest::child::Signal("first");
  // Holds the process, and with it the control connection, until the parent has heard from the
  // other clients. The second interrogate then goes out after the daemon has had to deal with all
  // of them.
  if (!tstest::child::WaitFor("again", kBoundMs)) return 12;
  if (!ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) return 13;
  if (status.dwCurrentState != SERVICE_RUNNING) return 14;
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

// Clients keep their control connection between controls: more of them than the daemon keeps
// open still get every answer, and a kept connection never carries a control to a later run.
TEST_F(ScmTest, KeptControlConnectionsYieldToOtherClientsAndToANewRun) {
  CreateAndStart();
  std::vector<tstest::ChildProcess> clients;
  for (int i = 0; i < 20; ++i) clients.emplace_back("interrogate_twice");
  // Separate loops on purpose: all 20 clients have had their first answer before any is told to go
  // on. In a single loop each client would finish before the next was asked, and the connections
  // would not build up.
  for (auto& client : clients) ASSERT_TRUE(client.WaitForMessage("first", kBoundMs));
  for (auto& client : clients) ASSERT_TRUE(client.Send("again"));
  for (auto& client : clients) EXPECT_EQ(client.WaitFor(kBoundMs), std::optional<int>(0));

  // This process's connection outlives the run it reached: a killed daemon is seen stopped at
  // the first control after, and the next run answers with its own process id.
  SERVICE_STATUS status{};
  // Makes this process a client with a kept connection to the first run, which the steps below
  // then leave stale.
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  const DWORD first = Query(service_).dwProcessId;
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  // Waits until the process id is gone altogether, as a zombie still answers signal 0. The status
  // is deliberately not polled here: the control after the loop must find out by itself that the
  // daemon is dead.
  while (::kill(static_cast<pid_t>(first), 0) == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  // The refused control still fills the status, so the caller sees STOPPED without a separate
  // query.
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  SERVICE_STATUS_PROCESS again{};
  DWORD needed = 0;
  // Sent through the same service handle as before the kill. An answer of RUNNING, together with
  // the new process id below, shows that the control reached the new run and not the old
  // connection.
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  ASSERT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&again), sizeof again, &needed));
  EXPECT_NE(again.dwProcessId, first);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
}

}  // namespace

namespace {

// These services can all be created: a disabled start type, a missing program and a broken quote
// are noticed only when the service is started.
struct StartRefusal {
  const char* what;
  DWORD startType;
  const char16_t* image;
  DWORD error;
};

class ScmStartRefusal : public ::testing::TestWithParam<StartRefusal> {};

TEST_P(ScmStartRefusal, FailsAndStaysStopped) {
  const StartRefusal& c = GetParam();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = CreateServiceW(manager, u"Refused", nullptr, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, c.startType, SERVICE_ERROR_NORMAL,
                                     c.image, nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  EXPECT_FALSE(StartServiceW(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), c.error);
  EXPECT_EQ(Query(service).dwCurrentState, SERVICE_STOPPED);
  // A null entry among the start arguments gives ERROR_INVALID_PARAMETER and not the row's own
  // error, so the arguments are checked before the start type and the image path.
  LPCWSTR nullArg[] = {nullptr};
  EXPECT_FALSE(StartServiceW(service, 1, nullArg));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// A quoted path that names no file and a quote that is never closed give different errors, so a
// path that cannot be split into program and arguments is told apart from a missing program.
INSTANTIATE_TEST_SUITE_P(Cases, ScmStartRefusal,
                         ::testing::Values(StartRefusal{"disabled", SERVICE_DISABLED, u"/bin/true",
                                                        ERROR_SERVICE_DISABLED},
                                           StartRefusal{"missing image", SERVICE_DEMAND_START,
                                                        u"\"/nonexistent/daemon\" x",
                                                        ERROR_FILE_NOT_FOUND},
                                           StartRefusal{"unclosed quote", SERVICE_DEMAND_START,
                                                        u"\"/bin/true", ERROR_PATH_NOT_FOUND}),
                         [](const auto& info) { return tstest::ReadableName(info.param.what); });

}  // namespace
