// The bare Unix-socket peer the cross-process benchmarks are weighed against: each iteration sends
// `requestBytes` to a forked process and waits for its `replyBytes` answer.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace benchsupport {

// Whole transfers over a stream socket: false once the peer is gone.
inline bool SendAll(int fd, const char* data, size_t bytes) {
  for (size_t sent = 0; sent < bytes;) {
    const ssize_t n = ::send(fd, data + sent, bytes - sent, 0);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
inline bool ReceiveAll(int fd, char* data, size_t bytes) {
  for (size_t got = 0; got < bytes;) {
    const ssize_t n = ::recv(fd, data + got, bytes - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

inline void SocketPingPong(benchmark::State& state, size_t requestBytes, size_t replyBytes) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  const pid_t peer = ::fork();
  if (peer == 0) {
    ::close(fds[0]);
    std::vector<char> request(requestBytes), reply(replyBytes, 1);
    while (ReceiveAll(fds[1], request.data(), requestBytes) &&
           SendAll(fds[1], reply.data(), replyBytes)) {
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::vector<char> request(requestBytes, 7), reply(replyBytes);
  for (auto _ : state) {
    if (!SendAll(fds[0], request.data(), requestBytes) ||
        !ReceiveAll(fds[0], reply.data(), replyBytes)) {
      state.SkipWithError("the peer is gone");
      break;
    }
  }
  ::close(fds[0]);
  ::waitpid(peer, nullptr, 0);
}

}  // namespace benchsupport
