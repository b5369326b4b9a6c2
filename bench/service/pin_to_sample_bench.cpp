// One colour frame from the service's stream pin to the applications' samples, per client: this
// process is the service (its capture device over the scripted camera, its COM camera class),
// and 1 or 5 client processes (pin_to_sample_client) stream 640 x 480 colour through the SDK core
// and the camera module. The pin offers each frame to its clients in turn, and each client's
// callback imports the frame into its pending read (the module's calls back to the service to
// lock the buffer, find and map its pool, and unlock it) before it returns: the pin's image
// callback returns once every client has its frame. Our side is that callback's time divided by
// the clients; the peer is the budget the frame may cost a client, a memcpy of the frame and six
// bare Unix-socket ping-pongs of 48 bytes (four calls at 1.5x each), run alternately with ours
// in each iteration as in the Versus form (bench/primitives/versus.h): ours_us, budget_us and
// ratio (ours / budget, aimed at most 1). service_cpu_us is the CPU this process (the service)
// spends per frame, its part of the peer's runs left out.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/primitives/versus.h"
#include "bench/service/serve_camera_class.h"
#include "bench/socket_ping_pong.h"
#include "core/logging/log_utils.h"
#include "platform/com/objbase.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "service/com/camera_platform.h"
#include "service/com/jv3d_camera.h"
#include "service/host/platform.h"
#include "service/libnox/capture_device.h"
#include "service/libnox/stream_pin_manager.h"
#include "tests/service/fake_camera.h"

extern char** environ;

namespace {

constexpr size_t kFrameBytes = 640 * 480 * 2;
constexpr size_t kPingBytes = 48;
constexpr int kPingsPerBudget = 6;
constexpr auto kStartBound = std::chrono::seconds(30);

// The camera of the scripted device: no projection, the service's own stream-pin manager.
class BenchCamera final : public nox::ICamera {
 public:
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override { return nullptr; }
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
  std::shared_ptr<nox::IHardwareWrapper> AllCamerasExist() override { return nullptr; }
  bool IsCameraDevicePath(std::u16string) override { return false; }
  const GUID& QueryServiceClassId() override { return id_; }
  uint32_t QueryImplementationId() override { return 0; }
  nox::ProfileSets CompleteProfiles(nox::DeviceProfiles) override { return {}; }
  std::unique_ptr<nox::StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<nox::ICameraWrapper>& camera) override {
    return std::make_unique<nox::ZantoStreamPinManager>(camera);
  }
  int ReservedQuery() override { return 0; }
  bool SupportsPlatformCamera() override { return false; }

 private:
  GUID id_{};
};

std::shared_ptr<tstest::FakeCamera> g_camera;

// One client process, with a pipe to its standard input (closing it ends the client) and one
// from its standard output.
struct Client {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

// Waits up to `bound` for the byte `want` from the client; false on anything else.
bool Expect(const Client& client, char want, std::chrono::milliseconds bound) {
  pollfd ready{client.output, POLLIN, 0};
  char c = 0;
  return ::poll(&ready, 1, static_cast<int>(bound.count())) == 1 &&
         ::read(client.output, &c, 1) == 1 && c == want;
}

Client StartClient() {
  Client client;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return client;
  if (::pipe2(out, O_CLOEXEC) != 0) return client;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  char program[] = TS_PIN_CLIENT;
  char module[] = TS_MODULE;
  char* argv[] = {program, module, nullptr};
  const bool spawned = posix_spawn(&client.pid, program, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  client.input = in[1];
  client.output = out[0];
  if (!spawned) client.pid = -1;
  return client;
}

// Ends the clients; the fewest frames one of them read (-1 when one did not say).
long StopClients(std::vector<Client>& clients) {
  for (Client& client : clients) ::close(client.input);
  long fewest = -1;
  bool told = !clients.empty();
  for (Client& client : clients) {
    std::string text;
    char buffer[32];
    ssize_t n;
    while ((n = ::read(client.output, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    ::close(client.output);
    if (client.pid > 0) ::waitpid(client.pid, nullptr, 0);
    char* end = nullptr;
    const long frames = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || (end && *end)) {
      told = false;
    } else if (fewest < 0 || frames < fewest) {
      fewest = frames;
    }
  }
  clients.clear();
  return told ? fewest : -1;
}

// The camera's live colour stream: the pin that serves the clients.
std::shared_ptr<tstest::FakeStream> ColourStream() {
  auto live = g_camera->LiveStreams(QVRCapture::STREAM_TYPE_COLOR);
  return live.empty() ? nullptr : live.back();
}

double ThreadCpuUs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Starts `count` clients and delivers frames until each has had one; the stream, or null.
std::shared_ptr<tstest::FakeStream> StartStreaming(int count, std::vector<Client>& clients) {
  const auto end = std::chrono::steady_clock::now() + kStartBound;
  for (int i = 0; i < count; ++i) {
    clients.push_back(StartClient());
    if (clients.back().pid < 0 || !Expect(clients.back(), 'r', std::chrono::seconds(20))) {
      return nullptr;
    }
  }
  std::vector<bool> fed(clients.size(), false);
  size_t waiting = clients.size();
  while (waiting > 0 && std::chrono::steady_clock::now() < end) {
    std::shared_ptr<tstest::FakeStream> stream = ColourStream();
    if (!stream || !stream->DeliverFrame(1, false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    for (size_t i = 0; i < clients.size(); ++i) {
      if (!fed[i] && Expect(clients[i], 'f', std::chrono::milliseconds(0))) {
        fed[i] = true;
        --waiting;
      }
    }
  }
  return waiting == 0 ? ColourStream() : nullptr;
}

// Arguments: the client processes (1 or 5).
void BM_PinToSampleVersusBudget(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<Client> clients;
  std::shared_ptr<tstest::FakeStream> stream = StartStreaming(count, clients);
  if (!stream) {
    StopClients(clients);
    state.SkipWithError("the clients did not all start streaming");
    return;
  }
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    StopClients(clients);
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t peer = ::fork();
  if (peer == 0) {
    ::close(fds[0]);
    std::vector<char> request(kPingBytes), reply(kPingBytes, 1);
    while (benchsupport::ReceiveAll(fds[1], request.data(), kPingBytes) &&
           benchsupport::SendAll(fds[1], reply.data(), kPingBytes)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<char> request(kPingBytes, 7), reply(kPingBytes);
  primitives_bench::Frames frames(kFrameBytes, 7, 1);
  std::vector<uint8_t> target(kFrameBytes);

  using Clock = std::chrono::steady_clock;
  std::vector<double> ours, budget;
  double peerCpu = 0;  // this thread's CPU in the peer's runs
  bool failed = false;
  bool oursFirst = true;
  const double cpuStart = benchsupport::ProcessCpuUs();
  for (auto _ : state) {
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      const double cpu = runOurs ? 0 : ThreadCpuUs();
      const auto start = Clock::now();
      if (runOurs) {
        failed = !stream->DeliverFrame(2, false) || failed;
      } else {
        std::memcpy(target.data(), frames.peer(0), kFrameBytes);
        benchmark::DoNotOptimize(target.data());
        for (int i = 0; i < kPingsPerBudget; ++i) {
          if (!benchsupport::SendAll(fds[0], request.data(), kPingBytes) ||
              !benchsupport::ReceiveAll(fds[0], reply.data(), kPingBytes)) {
            failed = true;
          }
        }
      }
      t[runOurs ? 0 : 1] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (!runOurs) peerCpu += ThreadCpuUs() - cpu;
    }
    ours.push_back(t[0] / count);
    budget.push_back(t[1]);
    oursFirst = !oursFirst;
    state.SetIterationTime((t[0] + t[1]) * 1e-6);
  }
  const double serviceCpu = benchsupport::ProcessCpuUs() - cpuStart - peerCpu;
  ::close(fds[0]);
  ::waitpid(peer, nullptr, 0);
  stream.reset();
  const long fewest = StopClients(clients);
  // The pin goes once its clients have: the next run starts from no stream.
  const auto end = Clock::now() + kStartBound;
  while (ColourStream() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (failed) {
    state.SkipWithError("a frame or a ping-pong failed");
    return;
  }
  if (!ours.empty()) {
    const double mo = primitives_bench::Median(ours), mb = primitives_bench::Median(budget);
    state.counters["ours_us"] = mo;
    state.counters["budget_us"] = mb;
    state.counters["ratio"] = mo / mb;
    state.counters["service_cpu_us"] = serviceCpu / static_cast<double>(state.iterations());
    // Frames the client that read the fewest read, of those offered: below 1 a client missed
    // some (not answered in time, so skipped until it answered).
    state.counters["frames_read"] =
        static_cast<double>(fewest) / static_cast<double>(state.iterations());
  }
  state.SetLabel(std::to_string(count) + (count == 1 ? " client" : " clients"));
}
BENCHMARK(BM_PinToSampleVersusBudget)->Arg(1)->Arg(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/tsbench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
  // The service's usual state: the module's logger at INFO (the pins trace each frame below).
  static tssdk::LoggerDebugView info(qvrlog::kInfo);
  tssdk::g_logUtil.logger = &info;
  g_camera = std::make_shared<tstest::FakeCamera>();
  auto device = std::make_shared<nox::CaptureDevice>(g_camera, std::make_shared<BenchCamera>());
  auto* registry = new nox::DeviceRegistry<nox::CaptureDevice>();
  registry->AddDevice(device);
  if (!ServeCameraClass(registry)) {
    std::fprintf(stderr, "cannot serve the camera class\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  platform::RemoveAllNamedObjects();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  std::_Exit(0);  // call threads may still run: no static destruction under them
}
