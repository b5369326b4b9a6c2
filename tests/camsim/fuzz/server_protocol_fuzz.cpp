// camsim's device protocol from the server's side: any byte stream a client sends after its
// greeting (requests of every operation with any payload, frames cut short or of another kind,
// feature requests to every handler). The server answers with well-formed frames, ends the
// connection when the client does, and serves the next client as before.
//
// Input: one byte (bit 0: a generation-1.5 camera, bit 1: open its command interface first), then
// the raw stream.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "camsim/camera.h"
#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace dev = platform::device;

namespace {

// How long the server may take to close a connection the client has finished with.
constexpr int kCloseLimitMs = 5000;

int Connect() {
  sockaddr_un address{};
  const socklen_t length = dev::SocketAddress(dev::SocketPath(), &address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  TS_FUZZ_CHECK(fd >= 0);
  TS_FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0);
  return fd;
}

bool SendRequest(int fd, dev::Op op, uint32_t seq, std::vector<uint8_t> body) {
  dev::FrameHeader h{0, static_cast<uint16_t>(dev::FrameKind::Request), static_cast<uint16_t>(op),
                     seq, 0};
  return dev::WriteFrame(fd, h, body);
}

// A reply to `seq`, skipping pushes.
dev::FrameHeader AwaitReply(int fd, uint32_t seq) {
  dev::FrameHeader h{};
  std::vector<uint8_t> payload;
  for (;;) {
    TS_FUZZ_CHECK(dev::ReadFrame(fd, h, payload));
    if (h.kind == static_cast<uint16_t>(dev::FrameKind::Reply) && h.seq == seq) return h;
  }
}

// Everything the server still sends, until it closes; each frame well-formed.
void Drain(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseLimitMs);
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    TS_FUZZ_CHECK(left.count() > 0);  // a server that never closes is a hang
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (tsfuzz::Environment(), true);
  (void)ready;
  tsfuzz::FuzzInput input(data, size);
  const uint8_t setup = input.U8();

  // A simulator of its own for each input, with one camera of the chosen generation in its default
  // state; stopping it at the end waits for every connection's threads, so nothing of one input
  // is still running in the next.
  std::error_code ignored;
  std::filesystem::remove_all(dev::SimulatorDir() + "/cameras", ignored);
  camsim::Simulator sim;
  camsim::Model& model = sim.model();
  const auto camera = model.AddCamera(
      (setup & 1) ? camsim::kProductIdsGen15[1] : camsim::kProductIdsGen10[0], nullptr);
  TS_FUZZ_CHECK(camera.has_value());

  const int fd = Connect();
  dev::WireWriter hello;
  hello.U32(dev::kProtocolMagic).U32(dev::kProtocolVersion);
  TS_FUZZ_CHECK(SendRequest(fd, dev::Op::Hello, 1, hello.Take()));
  TS_FUZZ_CHECK(AwaitReply(fd, 1).status == dev::wire_error::kSuccess);
  if (setup & 2) {
    for (const auto& record : model.Interfaces()) {
      if (record.interfaceNumber != camsim::kInterfaceHwMonitor) continue;
      dev::WireWriter open;
      open.Str(record.path);
      TS_FUZZ_CHECK(SendRequest(fd, dev::Op::Open, 2, open.Take()));
      TS_FUZZ_CHECK(AwaitReply(fd, 2).status == dev::wire_error::kSuccess);
    }
  }
  const auto stream = input.Rest();
  // The server may close first (a frame it refuses); what was not taken does not matter then.
  size_t sent = 0;
  while (sent < stream.size()) {
    const ssize_t n = ::send(fd, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  Drain(fd);
  ::close(fd);
  return 0;
}
