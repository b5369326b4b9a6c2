// The real daemon over camsim's camera, between processes: TessaviewNox registered by its own
// "-Service" switch and started by a client's activation through the service control manager;
// nox_probe, a client process through TessaviewNoxPS, lists the camera, reads its name, device
// record, profiles and brightness, and streams depth and colour for a second, finding each frame
// in the pool it maps by name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/scm/winsvc.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr char16_t kName[] = u"TessaviewNox";

DWORD State(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                            sizeof status, &needed)) {
    return 0;
  }
  return status.dwCurrentState;
}

// Polls (real time, bounded) until the service reaches `state`.
bool WaitForState(SC_HANDLE service, DWORD state) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end) {
    if (State(service) == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

bool HasLine(const std::string& output, const std::string& prefix) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class ServiceCamsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    ASSERT_EQ(tstest::RunCommand(std::string("\"") + TS_SERVICE_EXECUTABLE + "\" -Service").code,
              0);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    service_ = OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS);
    ASSERT_NE(service_, nullptr);
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      if (State(service_) != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        EXPECT_TRUE(WaitForState(service_, SERVICE_STOPPED));
      }
      CloseServiceHandle(service_);
    }
    if (manager_) CloseServiceHandle(manager_);
    tstest::RunCommand(std::string("\"") + TS_SERVICE_EXECUTABLE + "\" -UnregServer");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  std::unique_ptr<tstest::ChildProcess> camsim_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceCamsimTest, ClientProcessListsReadsAndStreamsTheCameraThroughTheService) {
  // The probe's own waits are bounded; the timeout guards against a hang all the same. Under
  // ThreadSanitizer the service runs many times slower, and a second of streaming can end before
  // its first colour frame: the probe streams longer there.
#if defined(__SANITIZE_THREAD__)
  const std::string streamMs = "8000";
#else
  const std::string streamMs = "1000";
#endif
  const tstest::CommandResult r =
      tstest::RunCommand(std::string("timeout 60 \"") + TS_NOX_PROBE + "\" --ms " + streamMs +
                         " --ps \"" + TS_PS_LIBRARY + "\"");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(State(service_), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(HasLine(r.output, "cameras: 1")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "name: Kolva(R) Tessaview(TM) 3D Camera")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "device: serial ")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "profile: stream 1 640x480 at 30 fps, YUY2")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "profile: stream 2 640x480 at 30 fps, DEPTH")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "brightness set to 1, reads 1")) << r.output;
  const size_t at = r.output.find("client 1: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  int colour = 0;
  int depth = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at, "client 1: %d colour and %d depth", &colour, &depth),
            2)
      << r.output;
  EXPECT_GT(colour, 0);
  EXPECT_GT(depth, 0);
  const size_t line = r.output.find('\n', at);
  EXPECT_NE(r.output.substr(at, line - at).find("; 0 not found"), std::string::npos) << r.output;
}

}  // namespace
