// The service module between processes: registered by its own "-Service" switch, started and
// stopped by the service control manager, unregistered by "-UnregServer".
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/winreg.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

constexpr char16_t kName[] = u"TessaviewNox";
const std::u16string kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\TessaviewNox";
const std::u16string kAppIdKey = u"AppID\\{FB60A006-5DBD-4C16-AA27-D1C44442EADF}";
const std::u16string kClassKey = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";

SERVICE_STATUS_PROCESS Query(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  return status;
}

// Polls (real time, bounded) until the service reaches `state`.
bool WaitForState(SC_HANDLE service, DWORD state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (Query(service).dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<std::string> EventTexts() {
  std::vector<std::string> texts;
  for (const platform::EventLogEntry& e : platform::ReadEventLog()) {
    if (e.source == "TessaviewNox" && !e.strings.empty()) texts.push_back(e.strings[0]);
  }
  return texts;
}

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
    ASSERT_EQ(RunDaemon("-Service"), 0);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    service_ = OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      if (Query(service_).dwCurrentState != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        WaitForState(service_, SERVICE_STOPPED);
      }
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }
  void AppendToImagePath(const std::u16string& text) {
    char16_t path[1024] = {};
    DWORD size = sizeof path;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), u"ImagePath",
                           RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | 0x10000000 /* no expansion */,
                           nullptr, path, &size),
              ERROR_SUCCESS);
    const std::u16string value = std::u16string(path) + text;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServiceKey.c_str(), 0, KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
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
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service_, SERVICE_RUNNING));
  const SERVICE_STATUS_PROCESS running = Query(service_);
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
  ASSERT_TRUE(WaitForState(service_, SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS stopped = Query(service_);
  EXPECT_EQ(stopped.dwWin32ExitCode, NO_ERROR);
  events = EventTexts();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2], "Bad service request");
  EXPECT_EQ(events.back(), "Service stopped");
}

TEST_F(ServiceProcessTest, CameraServiceThatCannotBeMadeIsAFailedStart) {
  AppendToImagePath(u" -fail-camera");
  const size_t before = EventTexts().size();
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(WaitForState(service_, SERVICE_STOPPED));
  const SERVICE_STATUS_PROCESS stopped = Query(service_);
  EXPECT_EQ(stopped.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
  EXPECT_NE(stopped.dwServiceSpecificExitCode, 0u);
  const std::vector<std::string> all = EventTexts();
  const std::vector<std::string> events(all.begin() + static_cast<long>(before), all.end());
  EXPECT_EQ(events, std::vector<std::string>{"CameraException: the camera cannot be opened"});
}

TEST_F(ServiceProcessTest, StartedByHandWhileRegisteredAsServiceFails) {
  // Not started by the manager: the dispatcher cannot connect, and the exit code says so.
  EXPECT_NE(RunDaemon(""), 0);
}

TEST_F(ServiceProcessTest, UnregServerRemovesItAll) {
  ASSERT_EQ(RunDaemon("/UNREGSERVER"), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kServiceKey));
}

}  // namespace
