// The bare Unix-socket peer the cross-process benchmarks are weighed against: each iteration sends
// `requestBytes` to a forked process and waits for its `replyBytes` answer. The counter
// cpu_us_per_trip is the CPU time of both processes per round trip (ProcessCpu).
#pragma once

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace benchsupport {

// The CPU time (user and system, all threads) process `pid` has used, in microseconds; 0 for this
// process. -1 when it cannot be read.
inline double ProcessCpuUs(pid_t pid = 0) {
  clockid_t clock = CLOCK_PROCESS_CPUTIME_ID;
  if (pid != 0 && ::clock_getcpuclockid(pid, &clock) != 0) return -1;
  timespec t{};
  if (::clock_gettime(clock, &t) != 0) return -1;
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The CPU time of this process and of `peers` while it lives, per iteration, as the counter
// `name` (left unset when a reading fails).
class CpuPerIteration {
 public:
  explicit CpuPerIteration(std::vector<pid_t> peers) : peers_(std::move(peers)) {
    start_ = Total();
  }
  void Report(benchmark::State& state, const char* name) const {
    const double end = Total();
    if (start_ < 0 || end < 0 || state.iterations() == 0) return;
    state.counters[name] = (end - start_) / static_cast<double>(state.iterations());
  }

 private:
  double Total() const {
    double total = ProcessCpuUs();
    for (pid_t peer : peers_) {
      const double used = ProcessCpuUs(peer);
      if (used < 0 || total < 0) return -1;
      total += used;
    }
    return total;
  }
  std::vector<pid_t> peers_;
  double start_ = -1;
};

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
  const CpuPerIteration cpu({peer});
  for (auto _ : state) {
    if (!SendAll(fds[0], request.data(), requestBytes) ||
        !ReceiveAll(fds[0], reply.data(), replyBytes)) {
      state.SkipWithError("the peer is gone");
      break;
    }
  }
  cpu.Report(state, "cpu_us_per_trip");
  ::close(fds[0]);
  ::waitpid(peer, nullptr, 0);
}

}  // namespace benchsupport
