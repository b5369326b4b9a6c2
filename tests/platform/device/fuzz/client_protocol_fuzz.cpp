// camsim's device protocol from the client's side: the stand-ins' client (enumeration, connection,
// feature requests) and the WinUSB stand-in over it (open, interface and pipe queries, control and
// bulk transfers) against a server whose every reply comes from the input: any status, any body,
// pushes in between, connections closed early or garbage on the wire. Every call ends with a
// result or an error; none hangs or reads past what came.
//
// Input: one byte counting the client's operations and one byte per operation, then the server's
// script: per request it receives one byte of action and its values.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "platform/device/client.h"
#include "platform/device/files.h"
#include "platform/winusb/winusb.h"
#include "platform/winusb/winusb_control.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace dev = platform::device;

namespace {

constexpr char16_t kCommandInterface[] =
    u"\\\\?\\usb#vid_7a3c&pid_0aa3&mi_04#6&1f2a3b4c&0&0004#{175695cd-30d9-4f87-8be3-5a8270f49a31}";

// A server on the system root's socket that answers from the script.
class ScriptedServer {
 public:
  ScriptedServer() {
    sockaddr_un address{};
    const socklen_t length = dev::SocketAddress(dev::SocketPath(), &address);
    ::mkdir(dev::SimulatorDir().c_str(), 0700);
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    TS_FUZZ_CHECK(listen_ >= 0);
    TS_FUZZ_CHECK(::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) == 0);
    TS_FUZZ_CHECK(::listen(listen_, 16) == 0);
    acceptor_ = std::thread([this] { Accept(); });
  }

  void Begin(tsfuzz::FuzzInput* script) {
    std::lock_guard lock(mutex_);
    script_ = script;
  }
  // Waits for every connection of the input to end.
  void End() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      script_ = nullptr;
      done.swap(connections_);
    }
    for (auto& t : done) t.join();
  }

 private:
  void Accept() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    dev::FrameHeader request{};
    std::vector<uint8_t> payload;
    while (dev::ReadFrame(fd, request, payload)) {
      std::unique_lock lock(mutex_);
      if (script_ == nullptr || script_->empty()) break;
      tsfuzz::FuzzInput& in = *script_;
      const uint8_t action = in.U8();
      if ((action & 3) == 2) break;
      if ((action & 3) == 3) {
        const auto garbage = in.Block(64);
        lock.unlock();
        ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
        break;
      }
      if ((action & 3) == 1) {
        const uint16_t kind = in.U16();
        const auto body = in.Block(4096);
        dev::WriteFrame(fd, {0, static_cast<uint16_t>(dev::FrameKind::Push), kind, 0, 0}, body);
      }
      const uint32_t status = (action & 4) ? in.U16() : 0;
      const auto body = in.Block(4096);
      const std::vector<uint8_t> copy(body.begin(), body.end());
      lock.unlock();
      dev::WriteFrame(
          fd, {0, static_cast<uint16_t>(dev::FrameKind::Reply), request.op, request.seq, status},
          copy);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  int listen_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;  // guards script_ and connections_, and the script's reading
  tsfuzz::FuzzInput* script_ = nullptr;
  std::vector<std::thread> connections_;
};

void UseDevice(tsfuzz::FuzzInput& ops) {
  HANDLE file = CreateFileW(kCommandInterface, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  if (WinUsb_Initialize(file, &usb)) {
    USB_INTERFACE_DESCRIPTOR settings{};
    if (WinUsb_QueryInterfaceSettings(usb, 0, &settings)) {
      for (UCHAR i = 0; i < settings.bNumEndpoints && i < 8; ++i) {
        WINUSB_PIPE_INFORMATION pipe{};
        WinUsb_QueryPipe(usb, 0, i, &pipe);
      }
    }
    const uint8_t what = ops.U8();
    UCHAR buffer[1024] = {};
    ULONG done = 0;
    if (what & 1) {
      WINUSB_SETUP_PACKET setup{0xA1, 3, 0, 0, 6};
      if (WinUsb_ControlTransfer(usb, setup, buffer, 6, &done, nullptr)) TS_FUZZ_CHECK(done <= 6);
      if (WinUsb_GetDescriptor(usb, 2, 0, 0, buffer, sizeof(buffer), &done))
        TS_FUZZ_CHECK(done <= sizeof(buffer));
    }
    if (what & 2) {
      UCHAR packet[24] = {20, 0, 0xAB, 0xCD, 59};
      WinUsb_WritePipe(usb, 0x01, packet, sizeof(packet), &done, nullptr);
    }
    if (what & 4) {
      if (WinUsb_ReadPipe(usb, 0x81, buffer, 100, &done, nullptr)) TS_FUZZ_CHECK(done <= 100);
    }
    WinUsb_Free(usb);
  }
  CloseHandle(file);
}

void RunOperation(tsfuzz::FuzzInput& ops) {
  switch (ops.U8() % 3) {
    case 0: {
      uint32_t error = 0;
      const auto records = dev::ListInterfaces(&error);
      if (error != 0) TS_FUZZ_CHECK(records.empty());
      break;
    }
    case 1: {
      uint32_t error = 0;
      auto connection = dev::Connection::Open(&error);
      if (!connection) break;
      connection->SetPushHandler([](dev::PushKind, std::span<const uint8_t>) {});
      const uint8_t body[] = {1, 2, 3};
      connection->CallFeature("streams", ops.U8(), body);
      connection->Call(dev::Op::CtlList, {});
      connection->Close();
      break;
    }
    default:
      UseDevice(ops);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ScriptedServer* const server = (tsfuzz::Environment(), new ScriptedServer);
  tsfuzz::FuzzInput input(data, size);
  const int count = input.U8() % 6 + 1;
  const auto opBytes = input.Bytes(static_cast<size_t>(count) * 2);
  tsfuzz::FuzzInput ops(opBytes.data(), opBytes.size());
  const auto rest = input.Rest();
  tsfuzz::FuzzInput script(rest.data(), rest.size());
  server->Begin(&script);
  for (int i = 0; i < count && !ops.empty(); ++i) RunOperation(ops);
  server->End();
  return 0;
}
