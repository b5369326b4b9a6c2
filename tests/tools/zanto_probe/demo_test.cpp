// The main job's script as a user runs it from a terminal: Ctrl-C (SIGINT to the foreground
// process group) while the hardware library's probe runs stops the probe and the demo at once,
// and camsim with them; a camera an earlier run left in the system root is not the one it probes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/device/client.h"

namespace {

class Demo {
 public:
  Demo() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);  // its own group, as a terminal gives a command it runs in the foreground
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::close(fds[0]);
      ::close(fds[1]);
      ::execl("/bin/bash", "bash", DEMO_SCRIPT, BUILD_DIR, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~Demo() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads output until `text` appeared, for at most `ms` of real time.
  bool WaitForOutput(const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // Exit status once the demo ended within `ms`, -1 otherwise; reads its output to the end.
  int WaitForEnd(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        while (ReadSome(100)) {
        }
        return *status_;
      }
      ReadSome(10);
    }
    return -1;
  }
  void Interrupt() { ::kill(-pid_, SIGINT); }
  const std::string& output() const { return output_; }

 private:
  bool ReadSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// The zanto_probe processes of this test's system root.
std::vector<pid_t> ProbeProcesses() {
  std::vector<pid_t> found;
  const std::string root = std::string("TESSAVIEW_ROOT=") + std::getenv("TESSAVIEW_ROOT");
  const std::string exe = std::string(BUILD_DIR) + "/bin/zanto_probe";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) != std::filesystem::path(exe))
      continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(env)), {});
    if (text.find(root + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

TEST(Demo, CtrlCWhileTheProbeRunsStopsTheProbeTheDemoAndCamsim) {
  Demo demo;
  ASSERT_TRUE(demo.WaitForOutput("== zanto_probe", 60000)) << demo.output();
  // Ctrl-C once the hardware library's probe really runs (it streams for a second).
  bool running = false;
  for (int i = 0; i < 500 && !running; ++i) {
    running = !ProbeProcesses().empty();
    if (!running) ::usleep(2000);
  }
  ASSERT_TRUE(running) << demo.output();
  demo.Interrupt();
  const int status = demo.WaitForEnd(3000);
  EXPECT_EQ(status, 130) << demo.output();
  EXPECT_EQ(demo.output().find("Camera closed"), std::string::npos)
      << "the probe ran on after Ctrl-C:\n"
      << demo.output();
  EXPECT_EQ(platform::device::Connection::Open(), nullptr) << "camsim still serves";
  EXPECT_TRUE(ProbeProcesses().empty()) << "the probe outlived the demo";
}

// The firmware tool's demo leaves a generation-1.0 camera burned to firmware 3.7.1.0 in the root;
// a later run of this demo still probes a new camera of its own.
TEST(Demo, ACameraAnEarlierRunLeftIsReplacedByANewOne) {
  const std::string camsim = std::string(BUILD_DIR) + "/bin/camsim";
  const std::string leave =
      camsim + " start --cameras 0 >/dev/null && " + camsim + " add 0A66 >/dev/null && " + camsim +
      " state cam0 firmware_version 3.7.1.0 >/dev/null && " + camsim + " stop >/dev/null";
  ASSERT_EQ(0, std::system(leave.c_str()));
  Demo demo;
  ASSERT_TRUE(demo.WaitForOutput("== camsim_probe", 60000)) << demo.output();
  const std::string listed = demo.output().substr(0, demo.output().find("== camsim_probe"));
  EXPECT_NE(listed.find("pid=0AA3"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("pid=0A66"), std::string::npos) << listed;
  demo.Interrupt();
  EXPECT_EQ(demo.WaitForEnd(10000), 130) << demo.output();
  EXPECT_EQ(platform::device::Connection::Open(), nullptr) << "camsim still serves";
}

}  // namespace
