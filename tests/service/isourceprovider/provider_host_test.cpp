// The provider in three processes, as the platform runs it: perception_host (the manager's
// stand-in) activates the built component, which reaches TessaviewNox (run by the
// service-control stand-in) over camsim's camera. The service runs from an installed layout, so
// that the component's SDK session finds the camera module where it looks for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/service/daemon_over_camsim.h"

namespace {

// Every wait on the host's output is bounded by this much real time; a loaded machine (or
// ThreadSanitizer) slows the three processes many times, and none of these waits is what a
// test measures.
constexpr uint64_t kBoundMs = 90000;

std::string RunHost(const std::string& args) {
  tstest::CommandResult r = tstest::RunCommand(
      "timeout 120 \"" PERCEPTION_HOST "\" --component \"" TS_PROVIDER_COMPONENT "\" " + args);
  return r.output + "exit " + std::to_string(r.code) + "\n";
}

bool Has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// perception_host under --control: its output read as it comes, commands on its standard
// input. Destroying it kills a host that still runs.
class ControlledHost {
 public:
  explicit ControlledHost(const std::string& args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string command =
        "exec \"" PERCEPTION_HOST "\" --component \"" TS_PROVIDER_COMPONENT "\" --control " + args;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~ControlledHost() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ControlledHost(const ControlledHost&) = delete;
  ControlledHost& operator=(const ControlledHost&) = delete;

  // Reads until `text` appears at or after `from` in the output; its position, or npos when the
  // bound passed or the output ended first.
  size_t WaitFor(const std::string& text, size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    for (;;) {
      const size_t at = output.find(text, from);
      if (at != std::string::npos) return at;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return std::string::npos;
    }
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 &&
           ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Tells the host to stop and reads the rest of its output; the output with "exit N" appended
  // (N -1 when it did not end within the bound and was killed).
  std::string Stop() {
    Send("stop");
    ::close(input_);
    input_ = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
    }
    int code = -1;
    while (pid_ > 0 && !exited_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) code = WEXITSTATUS(status);
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        ::usleep(10000);
      }
    }
    return output + "exit " + std::to_string(code) + "\n";
  }

  std::string output;  // what the host printed so far

 private:
  // False at the end of the output or when nothing came within `ms`.
  bool ReadSome(int ms) {
    if (output_ < 0) return false;
    pollfd p{output_, POLLIN, 0};
    const int ready = ::poll(&p, 1, ms);
    if (ready < 0 && errno == EINTR) return true;
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) return false;
    output.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool exited_ = false;
};

// The daemon over camsim of each case, stopped, ended and unregistered however the case ends: a
// failed assertion ends the case's body early, and TearDown still runs.
class ProviderHostTest : public testing::Test {
 protected:
  void TearDown() override {
    const DWORD pid = daemon_.service() ? tstest::ServicePid(daemon_.service()) : 0;
    daemon_.TearDownAll();
    if (pid) {
      EXPECT_TRUE(
          tstest::Eventually([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, kBoundMs))
          << "the daemon " << pid << " outlived its stop";
    }
  }

  tstest::DaemonOverCamsim daemon_;
};

enum class Outage { Stop, Kill };

void KillDaemon(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  ASSERT_GT(status.dwProcessId, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL), 0);
}

// The service registered and running, with the proxy/stub library registered.
void StartTheService(tstest::DaemonOverCamsim& daemon) {
  daemon.Register();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(tstest::RunCommand("\"" TS_REGSVR "\" \"" TS_PS_LIBRARY "\"").code, 0);
  ASSERT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));
}

// What the provider's host printed, and where the camera's registration shows in it.
struct Arrival {
  std::string out;
  size_t registered = std::string::npos;
};

// The service started while camsim has no camera to offer, and the provider activated under the
// controlled host without one; then camsim's `event` brings a camera, which the provider
// registers, starts and reads three frames of before the host stops.
void ActivateThenBringACamera(tstest::DaemonOverCamsim& daemon, const std::string& event,
                              Arrival* arrival) {
  StartTheService(daemon);
  if (::testing::Test::HasFatalFailure()) return;
  ControlledHost host("--face-auth");
  const size_t running = host.WaitFor("running\n");
  ASSERT_NE(running, std::string::npos) << host.output;
  EXPECT_FALSE(Has(host.output.substr(0, running), "RegisterFrameProviderInfo")) << host.output;
  EXPECT_EQ(tstest::RunCommand("\"" CAMSIM_EXECUTABLE "\" " + event).code, 0);
  const size_t registered = host.WaitFor(" ms RegisterFrameProviderInfo ", running);
  ASSERT_NE(registered, std::string::npos) << host.output;
  const size_t started = host.WaitFor("\nstart ", registered);
  ASSERT_NE(started, std::string::npos) << host.output;
  // Frames come from the camera that arrived.
  ASSERT_TRUE(host.Send("frames 3"));
  EXPECT_NE(host.WaitFor(" ms frames 3\n", started), std::string::npos) << host.output;
  arrival->registered = registered;
  arrival->out = host.Stop();
}

// The service goes away while frames flow and is started again once it has stopped: the
// provider becomes unavailable, then available, and frames come again without a new Start.
void RunThroughOutage(tstest::DaemonOverCamsim& daemon, Outage outage) {
  daemon.StartCamsim();
  // Without the camera service the status monitor cannot watch it: activation fails.
  std::string out = RunHost("");
  EXPECT_TRUE(Has(out, "activation: 0x80004005")) << out;
  EXPECT_TRUE(Has(out, "exit 1")) << out;

  StartTheService(daemon);
  if (::testing::Test::HasFatalFailure()) return;

  ControlledHost host("--face-auth");
  ASSERT_NE(host.WaitFor("\nstart "), std::string::npos) << host.output;
  ASSERT_TRUE(host.Send("frames 3"));
  const size_t before = host.WaitFor(" ms frames 3\n");
  ASSERT_NE(before, std::string::npos) << host.output;
  if (outage == Outage::Stop) {
    SERVICE_STATUS status{};
    ControlService(daemon.service(), SERVICE_CONTROL_STOP, &status);
  } else {
    KillDaemon(daemon.service());
  }
  // A killed daemon reports stopped as well. It tells no client that its cameras went: the
  // provider then learns of the outage from the restart.
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_STOPPED));
  ASSERT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));
  const size_t down = host.WaitFor(" unavailable\n", before);
  ASSERT_NE(down, std::string::npos) << host.output;
  const size_t up = host.WaitFor(" available\n", down + 1);
  ASSERT_NE(up, std::string::npos) << host.output;
  ASSERT_TRUE(host.Send("frames 3"));
  EXPECT_NE(host.WaitFor(" ms frames 3\n", up), std::string::npos) << host.output;
  out = host.Stop();
  for (const char* line : {
           "activation: 0x00000000",
           "face authentication: 0x00000000, accepted",
           "providers: 1",
           "kind Infrared, profile format 62 alpha 2 640x480 duration 166667 (60 fps)",
           "format 62 640x480 duration 166667, profile format 62 alpha 2 640x480 duration 166667",
           "close: 0x00000000",
           "can unload: S_OK",
           "exit 0",
       })
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  // Unavailable once, then available again; frames came again without a new Start.
  EXPECT_EQ(out.find(" unavailable\n", down + 1), std::string::npos) << out;
  size_t starts = 0;
  for (size_t at = out.find("\nstart "); at != std::string::npos; at = out.find("\nstart ", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << out;
}

TEST_F(ProviderHostTest, WithoutACameraTheSourceRegistersWhenItComes) {
  daemon_.StartCamsim();
  // Unplugged before the service starts: a removal the service handles only after the provider's
  // activation (a busy machine) would hand the provider the camera at once.
  ASSERT_EQ(tstest::RunCommand("\"" CAMSIM_EXECUTABLE "\" unplug cam0").code, 0);
  Arrival arrival;
  ActivateThenBringACamera(daemon_, "plug cam0", &arrival);
  if (HasFatalFailure()) return;
  const std::string& out = arrival.out;
  // The camera's arrival registered exactly one provider.
  EXPECT_EQ(out.find(" ms RegisterFrameProviderInfo ", arrival.registered + 1), std::string::npos)
      << out;
  for (const char* line :
       {"activation: 0x00000000", "providers: 1", "face authentication: 0x00000000, accepted",
        "close: 0x00000000", "can unload: S_OK", "exit 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
}

// A camera the service has never seen, added while the provider runs: it is picked up when it
// arrives, without a restart of the provider.
TEST_F(ProviderHostTest, ACameraFirstSeenAfterActivationIsPickedUpWhenItArrives) {
  daemon_.StartCamsim(false);
  Arrival arrival;
  ActivateThenBringACamera(daemon_, "add 0A66", &arrival);
  if (HasFatalFailure()) return;
  for (const char* line :
       {"activation: 0x00000000", "providers: 1", "face authentication: 0x00000000, accepted",
        "close: 0x00000000", "exit 0"})
    EXPECT_TRUE(Has(arrival.out, line)) << line << "\n" << arrival.out;
}

TEST_F(ProviderHostTest, StreamsInfraredAndFollowsAServiceRestart) {
  RunThroughOutage(daemon_, Outage::Stop);
}

TEST_F(ProviderHostTest, FollowsAKilledServiceThatIsStartedAgain) {
  RunThroughOutage(daemon_, Outage::Kill);
}

}  // namespace
