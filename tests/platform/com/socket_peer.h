// The far end of a connection's socket pair, speaking frames by hand: for tests that play a
// peer the connection under test cannot trust (silent, slow, or gone). Every read waits at most
// 10 s (real time), a hang guard.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/com/frame.h"

namespace tstest {

class SocketPeer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  ~SocketPeer() { Close(); }
  SocketPeer(const SocketPeer&) = delete;
  SocketPeer& operator=(const SocketPeer&) = delete;

  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const platform::com::rpc::Frame& frame, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> bytes;
    platform::com::rpc::EncodeFrame(frame, body, bytes);
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Says hello to a server connection and reads its answer.
  bool Greet() {
    platform::com::rpc::Frame hello;
    hello.kind = platform::com::rpc::FrameKind::kHello;
    hello.callId = 1;
    hello.version = platform::com::rpc::kProtocolVersion;
    if (!Send(hello, {})) return false;
    const auto answer = Read();
    return answer && answer->kind == platform::com::rpc::FrameKind::kReply;
  }
  // Answers the call `callId` with `body` (an HRESULT first).
  bool Answer(uint64_t callId, const std::vector<uint8_t>& body = {0, 0, 0, 0}) {
    platform::com::rpc::Frame answer;
    answer.callId = callId;
    return Send(answer, body);
  }
  // The next frame (its body stays valid until the next read), or nothing.
  std::optional<platform::com::rpc::Frame> Read() {
    auto read = [this](void* data, size_t size) {
      auto* p = static_cast<uint8_t*>(data);
      while (size > 0) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 10000) != 1) return false;  // a hang guard
        const ssize_t n = ::recv(fd_, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
      }
      return true;
    };
    platform::com::rpc::Frame frame;
    if (FAILED(platform::com::rpc::ReadFrame(read, platform::com::rpc::kMaxFrameBytes, bytes_)) ||
        FAILED(platform::com::rpc::DecodeFrame(bytes_.data(), bytes_.size(), frame))) {
      return std::nullopt;
    }
    return frame;
  }
  // True when the other end closes within 10 s (real time); what it sent first is dropped.
  bool Ended() {
    uint8_t sink[4096];
    for (;;) {
      pollfd entry{fd_, POLLIN, 0};
      if (::poll(&entry, 1, 10000) != 1) return false;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int fd_;
  std::vector<uint8_t> bytes_;
};

}  // namespace tstest
