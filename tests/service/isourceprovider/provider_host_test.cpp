// The provider in three processes, as the platform runs it: perception_host (the manager's
// stand-in) activates the built component, which reaches TessaviewNox (run by the
// service-control stand-in) over camsim's camera. The service runs from an installed layout, so
// that the component's SDK session finds the camera module where it looks for it.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tests/service/daemon_over_camsim.h"

namespace {

std::string RunHost(const std::string& args) {
  tstest::CommandResult r = tstest::RunCommand(
      "timeout 120 \"" PERCEPTION_HOST "\" --component \"" TS_PROVIDER_COMPONENT "\" " + args);
  return r.output + "exit " + std::to_string(r.code) + "\n";
}

bool Has(const std::string& out, const std::string& text) {
  return out.find(text) != std::string::npos;
}

// How the service goes away 2 s into the run; it is started again 2 s later.
enum class Outage { Stop, Kill };

void KillDaemon(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                   reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
  ASSERT_GT(status.dwProcessId, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL), 0);
}

void RunThroughOutage(Outage outage) {
  tstest::DaemonOverCamsim daemon;
  daemon.StartCamsim();
  // Without the camera service the status monitor cannot watch it: activation fails.
  std::string out = RunHost("");
  EXPECT_TRUE(Has(out, "activation: 0x80004005")) << out;
  EXPECT_TRUE(Has(out, "exit 1")) << out;

  daemon.Register();
  ASSERT_EQ(tstest::RunCommand("\"" TS_REGSVR "\" \"" TS_PS_LIBRARY "\"").code, 0);
  ASSERT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));

  std::thread restart([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (outage == Outage::Stop) {
      SERVICE_STATUS status{};
      ControlService(daemon.service(), SERVICE_CONTROL_STOP, &status);
    } else {
      KillDaemon(daemon.service());
    }
    // A killed daemon reports stopped as well.
    EXPECT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_STOPPED));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
    EXPECT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));
  });
  out = RunHost("--face-auth --seconds 9");
  restart.join();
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
  const size_t down = out.find(" unavailable\n");
  ASSERT_NE(down, std::string::npos) << out;
  EXPECT_EQ(out.find(" unavailable\n", down + 1), std::string::npos) << out;
  EXPECT_NE(out.find(" available\n", down), std::string::npos) << out;
  size_t starts = 0;
  for (size_t at = out.find("\nstart "); at != std::string::npos; at = out.find("\nstart ", at + 1))
    ++starts;
  EXPECT_EQ(starts, 1u) << out;
  const size_t frames = out.find("frames: ");
  ASSERT_NE(frames, std::string::npos) << out;
  EXPECT_GT(std::stoi(out.substr(frames + 8)), 0) << out;
  // Frames on both sides of the outage, whatever the rate the machine allows (ThreadSanitizer
  // slows the service many times): the longest step between stamps spans the 2 s without it.
  long long shortest = 0, mean = 0, longest = 0;
  const size_t spacing = out.find("stamp spacing (100 ns): ");
  ASSERT_NE(spacing, std::string::npos) << out;
  ASSERT_EQ(
      std::sscanf(out.c_str() + spacing, "stamp spacing (100 ns): min %lld, mean %lld, max %lld",
                  &shortest, &mean, &longest),
      3)
      << out;
  EXPECT_GE(longest, 20000000) << out;
  daemon.TearDownAll();
}

TEST(ProviderHostTest, WithoutACameraTheSourceRegistersWhenItComes) {
  tstest::DaemonOverCamsim daemon;
  daemon.StartCamsim();
  // Unplugged before the service starts: a removal the service handles only after the provider's
  // activation (a busy machine) would hand the provider the camera at once.
  ASSERT_EQ(tstest::RunCommand("\"" CAMSIM_EXECUTABLE "\" unplug cam0").code, 0);
  daemon.Register();
  ASSERT_EQ(tstest::RunCommand("\"" TS_REGSVR "\" \"" TS_PS_LIBRARY "\"").code, 0);
  ASSERT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));
  std::thread plug([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(tstest::RunCommand("\"" CAMSIM_EXECUTABLE "\" plug cam0").code, 0);
  });
  const std::string out = RunHost("--face-auth --seconds 6");
  plug.join();
  // Activated without a provider; the camera's arrival registers exactly one.
  const size_t registered = out.find(" ms RegisterFrameProviderInfo ");
  ASSERT_NE(registered, std::string::npos) << out;
  EXPECT_GE(std::stoi(out.substr(out.rfind('+', registered) + 1)), 1000) << out;
  EXPECT_EQ(out.find(" ms RegisterFrameProviderInfo ", registered + 1), std::string::npos) << out;
  for (const char* line :
       {"activation: 0x00000000", "providers: 1", "face authentication: 0x00000000, accepted",
        "close: 0x00000000", "can unload: S_OK", "exit 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  // Frames came from the camera that arrived; how many depends on the machine's speed.
  const size_t frames = out.find("frames: ");
  ASSERT_NE(frames, std::string::npos) << out;
  EXPECT_GT(std::stoi(out.substr(frames + 8)), 0) << out;
  daemon.TearDownAll();
}

// A camera the service has never seen, added while the provider runs: it is picked up when it
// arrives, without a restart of the provider.
TEST(ProviderHostTest, ACameraFirstSeenAfterActivationIsPickedUpWhenItArrives) {
  tstest::DaemonOverCamsim daemon;
  daemon.StartCamsim(false);
  daemon.Register();
  ASSERT_EQ(tstest::RunCommand("\"" TS_REGSVR "\" \"" TS_PS_LIBRARY "\"").code, 0);
  ASSERT_TRUE(StartServiceW(daemon.service(), 0, nullptr));
  ASSERT_TRUE(tstest::WaitForServiceState(daemon.service(), SERVICE_RUNNING));
  std::thread add([] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(tstest::RunCommand("\"" CAMSIM_EXECUTABLE "\" add 0A66").code, 0);
  });
  const std::string out = RunHost("--face-auth --seconds 7");
  add.join();
  const size_t registered = out.find(" ms RegisterFrameProviderInfo ");
  EXPECT_NE(registered, std::string::npos) << out;
  if (registered != std::string::npos) {
    EXPECT_GE(std::stoi(out.substr(out.rfind('+', registered) + 1)), 1000) << out;
  }
  for (const char* line :
       {"activation: 0x00000000", "providers: 1", "face authentication: 0x00000000, accepted",
        "close: 0x00000000", "exit 0"})
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  const size_t frames = out.find("frames: ");
  EXPECT_NE(frames, std::string::npos) << out;
  if (frames != std::string::npos) {
    EXPECT_GT(std::stoi(out.substr(frames + 8)), 0) << out;
  }
  daemon.TearDownAll();
}

TEST(ProviderHostTest, StreamsInfraredAndFollowsAServiceRestart) { RunThroughOutage(Outage::Stop); }

TEST(ProviderHostTest, FollowsAKilledServiceThatIsStartedAgain) { RunThroughOutage(Outage::Kill); }

}  // namespace
