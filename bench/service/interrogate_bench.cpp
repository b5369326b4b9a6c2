// An interrogate control's round trip to the running camera service (the module over an absent
// camera, started by the service control manager) from this process, beside a bare one-byte
// ping-pong over a Unix socket pair with a child process: the control path should cost at most
// about three ping-pongs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/socket_ping_pong.h"
#include "bench/service/own_system_root.h"
#include "platform/scm/winsvc.h"

namespace {

// The service, registered by its own switch and started once for the whole run.
class RunningService {
 public:
  RunningService() {
    const std::string command = std::string("\"") + TS_SERVICE_DAEMON + "\" -Service";
    if (std::system(command.c_str()) != 0) return;
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = manager_ ? OpenServiceW(manager_, u"TessaviewNox", SERVICE_ALL_ACCESS) : nullptr;
    if (!service_ || !StartServiceW(service_, 0, nullptr)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    SERVICE_STATUS status{};
    while (std::chrono::steady_clock::now() < end) {
      if (QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_RUNNING) {
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~RunningService() {
    SERVICE_STATUS status{};
    if (running_) ControlService(service_, SERVICE_CONTROL_STOP, &status);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (running_ && std::chrono::steady_clock::now() < end &&
           QueryServiceStatus(service_, &status) && status.dwCurrentState != SERVICE_STOPPED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (service_) CloseServiceHandle(service_);
    if (manager_) CloseServiceHandle(manager_);
  }
  SC_HANDLE Handle() const { return running_ ? service_ : nullptr; }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  bool running_ = false;
};

void BM_InterrogateRoundTrip(benchmark::State& state) {
  static RunningService service;
  if (!service.Handle()) {
    state.SkipWithError("the service did not start");
    return;
  }
  SERVICE_STATUS status{};
  for (auto _ : state) {
    if (!ControlService(service.Handle(), SERVICE_CONTROL_INTERROGATE, &status)) {
      state.SkipWithError("interrogate failed");
      break;
    }
    benchmark::DoNotOptimize(status.dwCurrentState);
  }
}
BENCHMARK(BM_InterrogateRoundTrip)->UseRealTime();

void BM_UnixSocketPingPong(benchmark::State& state) { benchsupport::SocketPingPong(state, 1, 1); }
BENCHMARK(BM_UnixSocketPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
