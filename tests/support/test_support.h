// Test support: every test process gets a fresh system root and the real clock (see main.cpp);
// tests install the test clock with TestClockScope, run code in a second process with
// ChildProcess and a command line with RunCommand.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/clock.h"

namespace tstest {

// Installs a platform::TestClock for the scope; the real clock comes back at its end.
class TestClockScope {
 public:
  TestClockScope();
  ~TestClockScope();
  TestClockScope(const TestClockScope&) = delete;
  TestClockScope& operator=(const TestClockScope&) = delete;

  platform::TestClock& clock() { return clock_; }
  void Advance(uint64_t ms) { clock_.Advance(ms); }
  // Waits (real time) until `count` timed waits block on the clock.
  bool WaitForPendingWaits(size_t count = 1) { return clock_.WaitForPendingWaits(count); }

 private:
  platform::TestClock clock_;
};

// A parameterised test's name from free text: the letters and digits of each word, each word
// capitalised ("refused as wrong command" -> "RefusedAsWrongCommand", "-1" -> "Minus1"); "Empty"
// for text without any. For name generators, so that test names are readable and stable.
std::string ReadableName(std::string_view text);

// What a command line printed and how it ended.
struct CommandResult {
  int code = -1;       // exit code; -1 when it could not run or a signal ended it
  std::string output;  // standard output and standard error
};

// Runs `command` in the shell with standard error joined to standard output, and waits for it.
CommandResult RunCommand(const std::string& command);

using ChildMain = int (*)(const std::vector<std::string>& args);

// A second process, with the same environment and system root. Destroying it kills the process
// (SIGKILL) if it still runs, and reaps it.
class ChildProcess {
 public:
  // Runs the function registered with TS_CHILD_MAIN(name) in a new process of this test
  // executable. Parent and child can exchange text lines: Send/WaitForMessage here, and
  // tstest::child::Signal/WaitFor in the child.
  explicit ChildProcess(const std::string& name, const std::vector<std::string>& args = {});
  // Runs another executable.
  static ChildProcess Exec(const std::string& path, const std::vector<std::string>& args = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  bool Running();
  // Exit code; 128 + signal number when a signal ended it.
  int Wait();
  // Exit code, or nothing when it still runs after `realMs`.
  std::optional<int> WaitFor(uint64_t realMs);
  // Sends the signal and reaps the process.
  int Kill(int signal = 9);
  // A line from the child equal to `text`, within `realMs` (false on time-out or end of child).
  bool WaitForMessage(const std::string& text, uint64_t realMs = 10000);
  bool Send(const std::string& text);

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::optional<int> status_;
  std::string buffer_;
};

namespace child {
// In a child started by ChildProcess: sends a line to the parent / waits for one from it.
bool Signal(const std::string& text);
bool WaitFor(const std::string& text, uint64_t realMs = 10000);
}  // namespace child

namespace detail {
struct ChildRegistrar {
  ChildRegistrar(const char* name, ChildMain main);
};
}  // namespace detail

}  // namespace tstest

// Defines a function run by ChildProcess(#name, args); its return value is the exit code.
#define TS_CHILD_MAIN(name)                                                                    \
  static int TsChildMain_##name(const std::vector<std::string>& args);                         \
  static ::tstest::detail::ChildRegistrar tsChildRegistrar_##name(#name, &TsChildMain_##name); \
  static int TsChildMain_##name([[maybe_unused]] const std::vector<std::string>& args)
