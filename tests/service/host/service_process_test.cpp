// The service module between processes: registered by its own "-Service" switch, started and
// stopped by the service control manager, unregistered by "-UnregServer".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/eventlog/eventlog.h"
#include "platform/registry/winreg.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"
#include "tests/idl/com_registration.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

// Runs the daemon executable with its command-line switches and checks the effects from outside:
// registry keys, the state the service manager reports, and the event log. The fixture registers
// the service before each test and opens the handles the tests use, then stops whatever still
// runs. Starts come by three routes: the service manager, a direct launch with systemd's
// environment, and a COM activation. Event checks rely on the log's order, so they read it only
// after the awaited state is reached.
constexpr char16_t kName[] = u"TessaviewNox";
const std::u16string kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\TessaviewNox";
const std::u16string kAppIdKey = u"AppID\\{FB60A006-5DBD-4C16-AA27-D1C44442EADF}";
const std::u16string kClassKey = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";

// On failure the zeroed struct comes back; its state 0 equals no SERVICE_* state, so the callers'
// comparisons fail too.
SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  return status;
}

// Keeps the first string of each entry from this service, in log order. The log may hold entries
// from earlier runs, so callers look at its end or skip a count taken before.
std::vector<std::string> EventTexts() {
  std::vector<std::string> texts;
  for (const platform::EventLogEntry& e : platform::ReadEventLog()) {
    if (e.source == "TessaviewNox" && !e.strings.empty()) texts.push_back(e.strings[0]);
  }
  return texts;
}

// Any failure to open counts as absent, not just a missing key.
bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

int RunDaemon(const std::string& arguments) {
  return tstest::RunCommand(std::string("\"") + TS_SERVICE_DAEMON + "\" " + arguments).code;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to come first, since OpenServiceW finds only a registered service.
    ASSERT_EQ(RunDaemon("-Service"), 0);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    service_ = OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT ended SetUp early, so either handle may still be null.
    if (service_) {
      SERVICE_STATUS status{};
      // A test may end with the service running, as the activation test can; waiting for the stop
      // keeps that process out of the next test.
      if (Query(service_).dwCurrentState != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        tstest::WaitForServiceState(service_, SERVICE_STOPPED);
      }
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  // Call it before StartServiceW, so that the start sees the longer command line.
  void AppendToImagePath(const std::u16string& text) {
    char16_t path[1024] = {};
    // In bytes, not characters: 2048 for the 1024 elements.
    DWORD size = sizeof path;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), u"ImagePath",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | 0x10000000 /* no expansion */,
                           nullptr, path, &size),
              ERROR_SUCCESS);
    const std::u16string value = std::u16string(path) + text;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    // The size is in bytes and includes the terminator: a 40-character path plus the 13 of "
    // -fail-camera" gives (53 + 1) * 2 = 108. EXPECT rather than ASSERT lets the key be closed
    // after a failure.
    EXPECT_EQ(
        RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
        ERROR_SUCCESS);
    RegCloseKey(key);
  }

  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceProcessTest, ServiceSwitchRegistersTheServiceTheClassAndTheAppId) {
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + u"\\LocalServer32"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceProcessTest, StartRunsAndStopWritesServiceStoppedBeforeStopped) {
  // Success means only that the start was accepted, hence the wait for the running state.
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING));
  const SERVICE_STATUS_PROCESS running = Query(service_);
  // An exact comparison: an extra accepted control fails it as much as a missing one.
  EXPECT_EQ(running.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT);
  EXPECT_NE(running.dwProcessId, 0u);
  std::vector<std::string> events = EventTexts();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "Service started/resumed");

  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // A user-defined control the module does not know.
  ASSERT_TRUE(ControlService(service_, 128, &status));
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS stopped = Query(service_);
  EXPECT_EQ(stopped.dwWin32ExitCode, NO_ERROR);
  // Read once the stopped state is visible and without a further wait, so the stop entry must be
  // written before that state is reported.
  events = EventTexts();
  // One start, one unknown control and one stop make at least three entries, which also keeps the
  // index below in range.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2], "Bad service request");
  EXPECT_EQ(events.back(), "Service stopped");
}

TEST_F(ServiceProcessTest, CameraServiceThatCannotBeMadeIsAFailedStart) {
  AppendToImagePath(u" -fail-camera");
  // Marks where this start's entries begin, so older ones do not count.
  const size_t before = EventTexts().size();
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS stopped = Query(service_);
  // This code tells the reader to look in dwServiceSpecificExitCode for the real error, which
  // therefore must not be 0.
  EXPECT_EQ(stopped.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_NE(stopped.dwServiceSpecificExitCode, 0u);
  const std::vector<std::string> all = EventTexts();
  const std::vector<std::string> events(all.begin() + static_cast<long>(before), all.end());
  // The whole list is compared, so a started or stopped entry beside the exception would fail the
  // test.
  EXPECT_EQ(events, std::vector<std::string>{"CameraException: the camera cannot be opened"});
}

TEST_F(ServiceProcessTest, StartedByHandWhileRegisteredAsServiceFails) {
  // Not started by the manager: the dispatcher cannot connect, and the exit code says so.
  EXPECT_NE(RunDaemon(""), 0);
}

TEST_F(ServiceProcessTest, UnregServerRemovesItAll) {
  // Slash and capitals here, where registration uses a dash and mixed case: the daemon has to
  // accept this spelling as well.
  ASSERT_EQ(RunDaemon("/UNREGSERVER"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
}

// As systemd runs it: in the foreground for the service, readiness on NOTIFY_SOCKET, SIGTERM
// as the stop.
TEST_F(ServiceProcessTest, UnderSystemdReportsReadyAndStopsOnSigterm) {
  // The process id keeps test processes running at once from sharing a socket file.
  const std::string socketPath = std::filesystem::temp_directory_path() /
                                 ("nox_notify_" + std::to_string(::getpid()) + ".sock");
  ::unlink(socketPath.c_str());
  // Datagrams keep message borders, so one recv returns one whole notification.
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  // Bound before the daemon starts, so its first notification finds a receiver.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Limits each recv to 20 s; a silent daemon then fails the test instead of hanging it.
  timeval bound{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

  ::setenv("NOTIFY_SOCKET", socketPath.c_str(), 1);
  ::setenv("TS_SCM_SERVICE", "TessaviewNox", 1);
  // The child inherits both variables, which are removed right afterwards so that later children
  // do not get them.
  tstest::ChildProcess daemon = tstest::ChildProcess::Exec(TS_SERVICE_DAEMON);
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("TS_SCM_SERVICE");

  char state[64] = {};
  const ssize_t got = ::recv(fd, state, sizeof state - 1, 0);
  ASSERT_GT(got, 0) << "no readiness within the bound";
  EXPECT_EQ(std::string(state, static_cast<size_t>(got)), "READY=1");
  // Checked without waiting: the running state must be reported before READY=1 is sent.
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_RUNNING);

  ::kill(daemon.Pid(), SIGTERM);
  const ssize_t stopping = ::recv(fd, state, sizeof state - 1, 0);
  ASSERT_GT(stopping, 0);
  EXPECT_EQ(std::string(state, static_cast<size_t>(stopping)), "STOPPING=1");
  const std::optional<int> code = daemon.WaitFor(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // The process has ended by now, so the stopped state must already be recorded.
  EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(EventTexts().back(), "Service stopped");
  ::close(fd);
  ::unlink(socketPath.c_str());
}

using remote::RegisterProxyStubs;

// A client's activation starts the registered service and reaches its camera object, which
// answers from the service's registry: set by the started service, empty with the camera absent.
TEST_F(ServiceProcessTest, ClientActivationStartsTheServiceAndReachesTheCameraObject) {
  // Calls on the camera cross a process border, so its interfaces need their proxies registered
  // before the activation.
  ASSERT_EQ(RegisterProxyStubs(), S_OK);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  {
    // The inner scope releases the interface pointers before CoUninitialize.
    platform::ComPtr<IJv3dCamera> camera;
    ASSERT_EQ(
        CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_IJv3dCamera, &camera),
        S_OK);
    // No wait here either: the activation may return only once the service runs.
    EXPECT_EQ(Query(service_).dwCurrentState, SERVICE_RUNNING);
    // Starts at -1, so the 0 expected below has to come from the call.
    INT count = -1;
    EXPECT_EQ(camera->QueryDeviceNum(0, &count), S_OK);
    EXPECT_EQ(count, 0);
    platform::ComPtr<IJv3dDevice> device;
    EXPECT_EQ(camera->GetDevice(0, 0, &device), E_FAIL);
    platform::ComPtr<IUnknown> other;
    EXPECT_EQ(camera->QueryInterface(IID_IJv3dDevice, &other), E_NOINTERFACE);
  }
  CoUninitialize();
}

}  // namespace
