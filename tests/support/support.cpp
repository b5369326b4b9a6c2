// Test clock scope, child processes and the line protocol between parent and child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>

#include "tests/support/test_support.h"
#include "tests/support/support_internal.h"

namespace tstest {
namespace {

// Created on first use because registrars in other translation units call it during static
// initialisation, in no fixed order. It is never destroyed, so it outlasts other statics.
std::map<std::string, ChildMain>& Registry() {
  static auto* registry = new std::map<std::string, ChildMain>;
  return *registry;
}

// Stays -1 unless RunChild finds a descriptor on the command line; child::Signal and
// child::WaitFor then return false at once.
int g_childSocket = -1;
std::string g_childBuffer;

// Reads lines from `fd` into `buffer` until one equals `text`.
bool ReadUntil(int fd, std::string& buffer, const std::string& text, uint64_t realMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  for (;;) {
    size_t nl;
    // Lines before the match are dropped, those after it stay for the next call: waiting for "b"
    // with "a\nb\nc\n" buffered discards "a" and leaves "c\n". Messages must therefore be awaited
    // in the order they are sent.
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      if (line == text) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Checked after the buffer, so a wait of 0 ms can still succeed on a line already received.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char chunk[256];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // 0 means that the other end has closed.
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool WriteLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  // MSG_NOSIGNAL makes a send to a dead peer return an error instead of raising SIGPIPE, which
  // would end the test process.
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The argument array is built before the fork, since allocating is not allowed between fork and
// exec. Its pointers borrow from `path` and `args`. A failed fork returns -1, which the
// ChildProcess methods treat as no process.
pid_t Spawn(const std::string& path, const std::vector<std::string>& args, int keepFd) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (keepFd >= 0) {
      // Cleared in the child's copy only, so the parent's descriptor stays close-on-exec and does
      // not leak into other programs it starts.
      const int flags = ::fcntl(keepFd, F_GETFD);
      ::fcntl(keepFd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// Different texts can give the same name ("a b" and "a-b" both become "AB"), while gtest needs
// unique names within a suite.
std::string ReadableName(std::string_view text) {
  // Of names with aliases ("a/b"), the first.
  text = text.substr(0, text.find('/'));
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A hyphen is a minus sign only before a digit and not after a letter or digit: "-1" gives
    // "Minus1", but "3-1" gives "31".
    if (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])))) {
      out += "Minus";
      ++i;
      continue;
    }
    if (!std::isalnum(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    std::string word(text.substr(i, end - i));
    // A shouted word (ZANTO_PROPERTY_GAIN) reads as one capitalised word each.
    const bool shouted = word.size() > 1 && std::none_of(word.begin(), word.end(), [](char ch) {
                           return std::islower(static_cast<unsigned char>(ch));
                         });
    // "GAIN" becomes "Gain", while "fooBar" has lower-case letters and keeps its inner capital:
    // "FooBar".
    for (size_t k = 0; k < word.size(); ++k) {
      const unsigned char ch = static_cast<unsigned char>(word[k]);
      word[k] = static_cast<char>(k == 0 ? std::toupper(ch) : shouted ? std::tolower(ch) : ch);
    }
    out += word;
    i = end;
  }
  return out.empty() ? "Empty" : out;
}

TestClockScope::TestClockScope() { platform::SetClock(&clock_); }
// Runs before clock_ is destroyed, so the platform never points at a dead clock. It restores the
// real clock, not a previously installed one, so scopes do not nest.
TestClockScope::~TestClockScope() { platform::SetClock(nullptr); }

CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe)) result.output += buffer.data();
  const int status = ::pclose(pipe);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace detail {

ChildRegistrar::ChildRegistrar(const char* name, ChildMain main) { Registry()[name] = main; }

int RunChild(int argc, char** argv) {
  // argv: exe --ts-child=<name> --ts-child-fd=<fd> args...
  const std::string name = argv[1] + std::strlen(kChildFlag);
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) {
    // The descriptor flag is taken out, so the child function sees only the arguments its caller
    // passed.
    if (std::strncmp(argv[i], kChildFdFlag, std::strlen(kChildFdFlag)) == 0) {
      g_childSocket = std::atoi(argv[i] + std::strlen(kChildFdFlag));
    } else {
      args.emplace_back(argv[i]);
    }
  }
  auto it = Registry().find(name);
  if (it == Registry().end()) {
    std::fprintf(stderr, "no child function named %s\n", name.c_str());
    return 127;
  }
  return it->second(args);
}

}  // namespace detail

// If no socket pair can be made, pid_ stays -1 and nothing is started.
ChildProcess::ChildProcess(const std::string& name, const std::vector<std::string>& args) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  // The name flag has to come first, because main looks for it in argv[1] only.
  std::vector<std::string> full{std::string(detail::kChildFlag) + name,
                                std::string(detail::kChildFdFlag) + std::to_string(fds[1])};
  full.insert(full.end(), args.begin(), args.end());
  // Running the same executable gives the child the same registered functions. The parent then
  // closes its copy of the child's end, so that the child's exit shows up as end of file.
  pid_ = Spawn("/proc/self/exe", full, fds[1]);
  ::close(fds[1]);
  socket_ = fds[0];
}

ChildProcess ChildProcess::Exec(const std::string& path, const std::vector<std::string>& args) {
  ChildProcess child;
  // No socket is passed, so Send and WaitForMessage return false for such a process.
  child.pid_ = Spawn(path, args, -1);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_),
      socket_(other.socket_),
      status_(other.status_),
      buffer_(std::move(other.buffer_)) {
  // Keeps the moved-from object's destructor from killing the process or closing the socket.
  other.pid_ = -1;
  other.socket_ = -1;
}

ChildProcess::~ChildProcess() {
  // Once status_ is set the process has been reaped and its pid may belong to another one, so it
  // must not be signalled.
  if (pid_ > 0 && !status_) Kill();
  if (socket_ >= 0) ::close(socket_);
}

bool ChildProcess::Running() { return pid_ > 0 && !WaitFor(0); }

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  while (!status_) {
    int status = 0;
    const pid_t rc = ::waitpid(pid_, &status, 0);
    if (rc == pid_) {
      status_ = DecodeStatus(status);
    } else if (rc < 0 && errno != EINTR) {
      // No status can be had any more, for instance because the process was reaped elsewhere; -1
      // ends the loop.
      status_ = -1;
    }
  }
  return *status_;
}

std::optional<int> ChildProcess::WaitFor(uint64_t realMs) {
  // A process that never started counts as ended, so Running() is false for it.
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!status_) {
    int status = 0;
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
      status_ = DecodeStatus(status);
      break;
    }
    if (rc < 0 && errno != EINTR) {
      status_ = -1;
      break;
    }
    // Comes after the first waitpid, so WaitFor(0) is a single check without sleeping.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(1000);
  }
  return status_;
}

int ChildProcess::Kill(int signal) {
  if (pid_ <= 0) return -1;
  // A process already reaped keeps its recorded exit code, and Kill returns that.
  if (!status_) ::kill(pid_, signal);
  return Wait();
}

bool ChildProcess::WaitForMessage(const std::string& text, uint64_t realMs) {
  return socket_ >= 0 && ReadUntil(socket_, buffer_, text, realMs);
}

bool ChildProcess::Send(const std::string& text) {
  return socket_ >= 0 && WriteLine(socket_, text);
}

namespace child {
bool Signal(const std::string& text) {
  return g_childSocket >= 0 && WriteLine(g_childSocket, text);
}
bool WaitFor(const std::string& text, uint64_t realMs) {
  return g_childSocket >= 0 && ReadUntil(g_childSocket, g_childBuffer, text, realMs);
}
}  // namespace child

}  // namespace tstest
