// Round trips to another process: a bare Unix-socket ping-pong of a small message, an empty COM
// method (IJv3dActiveStream::Shutdown) and a call carrying a profile set in a VARIANT
// (IJv3dDevice::IsStreamProfileSetValid), over the generated proxies to the test server. The
// empty call is meant to stay within 1.5x the bare ping-pong at the median, in wall time and in
// the CPU time both processes spend on it (cpu_us_per_trip, cpu_us_per_call).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/profile_set.h"
#include "bench/proxy_stubs.h"
#include "bench/socket_ping_pong.h"
#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"

namespace {

using platform::ComPtr;

// The size of an empty call's request frame, roughly.
constexpr size_t kPingBytes = 48;

struct Remote {
  ComPtr<IJv3dCamera> camera;
  ComPtr<IJv3dDevice> device;
  ComPtr<IJv3dActiveStream> stream;
  VARIANT profileSet{};
};

VARIANT ProfileSet() {
  const _JvProfileInfo profiles[] = {{640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1, 0},
                                     {628, 468, 30, JV_VIDEO_FORMAT_DEPTH, 2, 0},
                                     {640, 480, 30, JV_VIDEO_FORMAT_RELATIVE_IR, 4, 0}};
  return benchsupport::ProfileSetVariant(profiles);
}

bool SetUpRemote(Remote& remote) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  if (!benchsupport::RegisterProxyStubs()) return false;
  if (!benchsupport::RegisterTestServer()) return false;
  if (FAILED(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER,
                              IID_PPV_ARGS(&remote.camera))) ||
      FAILED(remote.camera->GetDevice(0, 0, &remote.device))) {
    return false;
  }
  remote.profileSet = ProfileSet();
  return SUCCEEDED(
      remote.device->AddClient(1, 0, 0, remote.profileSet, nullptr, 0, &remote.stream));
}

Remote* g_remote = nullptr;
pid_t g_server = 0;  // the test server's process, found once it serves

// The test server of this system root: the process running TS_TEST_SERVER with our root.
pid_t FindServer(const std::string& root) {
  const std::string wanted = std::string("TESSAVIEW_ROOT=") + root;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) !=
        std::filesystem::path(TS_TEST_SERVER)) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == wanted) return static_cast<pid_t>(std::stol(name));
    }
  }
  return 0;
}

void BM_BareSocketPingPong(benchmark::State& state) {
  benchsupport::SocketPingPong(state, kPingBytes, kPingBytes);
}
BENCHMARK(BM_BareSocketPingPong)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_EmptyMethod(benchmark::State& state) {
  const benchsupport::CpuPerIteration cpu({g_server});
  for (auto _ : state) {
    if (g_remote->stream->Shutdown() != S_OK) state.SkipWithError("Shutdown failed");
  }
  cpu.Report(state, "cpu_us_per_call");
}
BENCHMARK(BM_EmptyMethod)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_ProfileSetInVariant(benchmark::State& state) {
  LONG valid = 0;
  const benchsupport::CpuPerIteration cpu({g_server});
  for (auto _ : state) {
    if (g_remote->device->IsStreamProfileSetValid(g_remote->profileSet, 1, &valid) != S_OK) {
      state.SkipWithError("IsStreamProfileSetValid failed");
    }
  }
  cpu.Report(state, "cpu_us_per_call");
}
BENCHMARK(BM_ProfileSetInVariant)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // A system root of its own, removed at the end (the test server ends with it).
  char pattern[] = "/tmp/tsbench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
  Remote remote;
  if (!SetUpRemote(remote)) {
    std::fprintf(stderr, "cannot reach the test server\n");
    return 1;
  }
  g_remote = &remote;
  g_server = FindServer(pattern);
  if (g_server == 0) {
    std::fprintf(stderr, "cannot find the test server's process\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  VariantClear(&remote.profileSet);
  remote = Remote{};
  g_remote = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return 0;
}
