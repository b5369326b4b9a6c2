// The frame relay to a client process: one frame of three planes (colour, depth, infrared) from
// the scripted capture device through the active stream's buffer callback, over the generated
// proxy, to the client's IJv3dBufferCb with the pool buffer object and the metadata record; beside
// a bare Unix-socket ping-pong of about the same bytes. The relay is meant to stay within three
// times the ping-pong at the median.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/service/serve_camera_class.h"
#include "bench/socket_ping_pong.h"
#include "platform/com/objbase.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "service/com/camera_platform.h"
#include "service/host/platform.h"
#include "service/com/jv3d_camera.h"
#include "tests/service/fake_capture_device.h"

extern char** environ;

namespace {

// The relay's request: the buffer reference and the metadata with three 32-byte plane records
// in their VARIANTs, roughly.
constexpr size_t kRelayBytes = 256;

const std::vector<tstest::FramePlane> kPlanes = {
    {QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 4, 4, 2, 1},
    {QVRCapture::STREAM_TYPE_DEPTH, QVRImage::PIXEL_FORMAT_DEPTH, 4, 4, 2, 2},
    {QVRCapture::STREAM_TYPE_IR, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, 4, 4, 1, 3}};

std::shared_ptr<tstest::FakeCaptureDevice> g_device;

void BM_BareSocketPingPong(benchmark::State& state) {
  benchsupport::SocketPingPong(state, kRelayBytes, kRelayBytes);
}
BENCHMARK(BM_BareSocketPingPong)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_FrameRelay(benchmark::State& state) {
  uint32_t frame = 0;
  for (auto _ : state) {
    if (g_device->PushFrame(kPlanes, ++frame) != 1) {
      state.SkipWithError("the client was not reached");
      break;
    }
  }
}
BENCHMARK(BM_FrameRelay)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/tsbench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  ::setenv("TESSAVIEW_ROOT", pattern, 1);
  auto* registry = new nox::DeviceRegistry<tstest::FakeCaptureDevice>();
  g_device = std::make_shared<tstest::FakeCaptureDevice>(nox::kFrameHeaderSize + 4096, 8);
  registry->AddDevice(g_device);
  if (!ServeCameraClass(registry)) {
    std::fprintf(stderr, "cannot serve the camera class\n");
    return 1;
  }
  int toClient[2], fromClient[2];
  if (::pipe(toClient) != 0 || ::pipe(fromClient) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toClient[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromClient[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, toClient[1]);
  posix_spawn_file_actions_addclose(&actions, fromClient[0]);
  char client[] = TS_FRAME_CLIENT;
  char* clientArgv[] = {client, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, client, &actions, nullptr, clientArgv, environ) != 0) return 1;
  ::close(toClient[0]);
  ::close(fromClient[1]);
  pollfd ready{fromClient[0], POLLIN, 0};
  char c = 0;
  if (::poll(&ready, 1, 20000) != 1 || ::read(fromClient[0], &c, 1) != 1 || c != 'r') {
    std::fprintf(stderr, "the client did not start streaming\n");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ::close(toClient[1]);  // the client ends its stream and goes
  ::waitpid(pid, nullptr, 0);
  platform::RemoveAllNamedObjects();
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  std::_Exit(0);  // call threads may still run: no static destruction under them
}
