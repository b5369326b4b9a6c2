// Device and power events reach a running service's handler as controls 11 and 13, from camsim's
// plug, unplug, suspend and resume; no caller can send them, by the manager or on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camsim/bus.h"
#include "camsim/simulator.h"
#include "platform/device/dbt.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

constexpr char16_t kName[] = u"TestService";
constexpr uint64_t kBoundMs = 10000;  // hang guard of every wait on the daemon
constexpr const char* kVideoClass = "{6994ad05-93ef-11d0-a3cc-00a0c9223196}";

std::vector<std::string> Controls() {
  std::ifstream in(platform::SystemRoot() + "/controls.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Polls (real time, bounded) until the daemon recorded `count` controls.
std::vector<std::string> WaitForControls(size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  std::vector<std::string> lines = Controls();
  while (lines.size() < count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    lines = Controls();
  }
  return lines;
}

std::string Line(DWORD control, WPARAM type) {
  return std::to_string(control) + " " + std::to_string(type);
}

bool IsVideoEvent(const std::string& line, WPARAM type, const char* mi) {
  return line.rfind(Line(SERVICE_CONTROL_DEVICEEVENT, type) + " ", 0) == 0 &&
         line.find(kVideoClass) != std::string::npos && line.find(mi) != std::string::npos;
}

// Lines `at` and `at + 1` are the colour and the depth interface of the video class, in either
// order (camsim removes in reverse).
bool IsVideoPair(const std::vector<std::string>& lines, size_t at, WPARAM type) {
  return lines.size() >= at + 2 &&
         ((IsVideoEvent(lines[at], type, "mi_00") && IsVideoEvent(lines[at + 1], type, "mi_02")) ||
          (IsVideoEvent(lines[at], type, "mi_02") && IsVideoEvent(lines[at + 1], type, "mi_00")));
}

// A camera in an in-process camsim and the test daemon, started as a service recording what its
// handler gets.
class ServiceEvents : public ::testing::Test {
 protected:
  void Start(const std::string& mode) {
    camera_ = sim_.AddCamera(0x0AA3);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    const std::u16string path =
        u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\" " + platform::Utf8ToUtf16(mode);
    service_ = CreateServiceW(manager_, kName, nullptr, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs);
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
  }

  camsim::Simulator sim_;
  std::string camera_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceEvents, UnplugPlugSuspendAndResumeReachTheHandlerInOrder) {
  Start("events");
  sim_.Unplug(camera_);
  std::vector<std::string> lines = WaitForControls(2);
  ASSERT_EQ(lines.size(), 2u);
  // The colour and depth interfaces of the video class, nothing of the other classes.
  EXPECT_TRUE(IsVideoPair(lines, 0, DBT_DEVICEREMOVECOMPLETE)) << lines[0];
  sim_.Plug(camera_);
  lines = WaitForControls(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsVideoPair(lines, 2, DBT_DEVICEARRIVAL)) << lines[2];

  camsim::bus::Broadcast(sim_.model(), {camsim::bus::kSuspend});
  camsim::bus::Broadcast(sim_.model(), {camsim::bus::kResumeAutomatic});
  lines = WaitForControls(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], Line(SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND));
  EXPECT_EQ(lines[5], Line(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC));
}

TEST_F(ServiceEvents, PowerEventsGoOnlyToAServiceThatAcceptsThem) {
  Start("events nopower");
  camsim::bus::Broadcast(sim_.model(), {camsim::bus::kSuspend, camsim::bus::kResumeAutomatic});
  // A device event after the broadcast bounds the wait: it comes after any power event would.
  sim_.Unplug(camera_);
  const std::vector<std::string> lines = WaitForControls(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(IsVideoPair(lines, 0, DBT_DEVICEREMOVECOMPLETE)) << lines[0];
}

// Sends one raw request to the service's control socket; true when a reply came.
bool SendRaw(const std::vector<uint8_t>& request) {
  const std::string path = platform::scm::ServiceFile(kName, ".sock");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  timeval bound{static_cast<time_t>(kBoundMs / 1000), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  bool replied = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    uint8_t reply[64];
    replied = ::recv(fd, reply, sizeof reply, 0) > 0;
  }
  ::close(fd);
  return replied;
}

std::vector<uint8_t> Request(uint32_t magic, uint32_t control) {
  std::vector<uint8_t> bytes(8);
  std::memcpy(bytes.data(), &magic, 4);
  std::memcpy(bytes.data() + 4, &control, 4);
  return bytes;
}

TEST_F(ServiceEvents, TheWireCarriesNoEventOrShutdownControls) {
  Start("events");
  for (uint32_t control : {static_cast<uint32_t>(SERVICE_CONTROL_SHUTDOWN),
                           static_cast<uint32_t>(SERVICE_CONTROL_DEVICEEVENT),
                           static_cast<uint32_t>(SERVICE_CONTROL_POWEREVENT), 0u, 256u}) {
    EXPECT_FALSE(SendRaw(Request(platform::scm::kControlMagic, control))) << control;
  }
  EXPECT_FALSE(SendRaw(Request(0, SERVICE_CONTROL_INTERROGATE)));
  // The same connection carrying an allowed control is answered, and only it is recorded.
  EXPECT_TRUE(SendRaw(Request(platform::scm::kControlMagic, SERVICE_CONTROL_INTERROGATE)));
  EXPECT_EQ(Controls(), std::vector<std::string>{Line(SERVICE_CONTROL_INTERROGATE, 0)});
}

}  // namespace
