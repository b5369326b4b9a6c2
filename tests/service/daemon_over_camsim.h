// The real TessaviewNox, registered as a service, over a camsim process with one generation-1.0
// camera, for tests that reach it from outside as clients. Includers define
// TS_SERVICE_EXECUTABLE and CAMSIM_EXECUTABLE.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/scm/winsvc.h"
#include "tests/support/camsim_process.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace tstest {

class DaemonOverCamsim {
 public:
  static constexpr char16_t kName[] = u"TessaviewNox";

  // camsim with its camera (or none yet); the daemon is not registered yet. Cameras persist in
  // the system root, which the cases of one test process share: those an earlier case added
  // (and left, as a camera stays plugged) are removed first, so each case starts with its own.
  void StartCamsim(bool withCamera = true) {
    std::error_code ignored;
    std::filesystem::remove_all(platform::device::SimulatorDir() + "/cameras", ignored);
    camsim_ = std::make_unique<ChildProcess>(StartCamsimServer(CAMSIM_EXECUTABLE));
    if (withCamera) AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
  }

  // Registers the daemon as a service and opens it (not started).
  void Register() {
    ASSERT_EQ(RunCommand(std::string("\"") + TS_SERVICE_EXECUTABLE + "\" -Service").code, 0);
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    service_ = OpenServiceW(manager_, kName, SERVICE_ALL_ACCESS);
    ASSERT_NE(service_, nullptr);
  }

  // Stops a running service within the bound and closes its handle.
  void StopService(uint64_t boundMs = 20000) {
    if (!service_) return;
    SERVICE_STATUS status{};
    if (ServiceState(service_) != SERVICE_STOPPED) {
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      EXPECT_TRUE(WaitForServiceState(service_, SERVICE_STOPPED, boundMs));
    }
    CloseServiceHandle(service_);
    service_ = nullptr;
  }

  // Everything Register and StartCamsim set up, gone again. After a failure the daemon's and
  // camsim's output goes to the test's output: a failure seen only on another machine is
  // explained by what the daemon wrote.
  void TearDownAll(uint64_t boundMs = 20000) {
    StopService(boundMs);
    if (::testing::Test::HasFailure()) PrintLogs();
    if (manager_) CloseServiceHandle(manager_);
    manager_ = nullptr;
    RunCommand(std::string("\"") + TS_SERVICE_EXECUTABLE + "\" -UnregServer");
    RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  SC_HANDLE service() const { return service_; }

 private:
  static void PrintLogs() {
    namespace fs = std::filesystem;
    const fs::path root = std::getenv("TESSAVIEW_ROOT") ? std::getenv("TESSAVIEW_ROOT") : "";
    std::error_code error;
    std::vector<fs::path> logs;
    for (const auto& entry : fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, error)) {
      if (entry.path().extension() == ".log") logs.push_back(entry.path());
    }
    for (const fs::path& log : logs) {
      std::ifstream in(log);
      std::deque<std::string> tail;  // the last lines are the ones that tell
      for (std::string line; std::getline(in, line);) {
        tail.push_back(line);
        if (tail.size() > 80) tail.pop_front();
      }
      std::fprintf(stderr, "--- %s (last %zu lines)\n", log.c_str(), tail.size());
      for (const std::string& line : tail) std::fprintf(stderr, "%s\n", line.c_str());
    }
  }

  std::unique_ptr<ChildProcess> camsim_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

}  // namespace tstest
