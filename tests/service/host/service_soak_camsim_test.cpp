// A soak of the real service over camsim's camera with clients that misbehave beside clients
// that behave, each an SDK application in a process of its own (the SDK core and the camera
// module, as an application has them): for at least three minutes two are killed (SIGKILL) and
// started again at random, one is stopped (SIGSTOP) for 10 s and continued, an idle peer holds
// 64 connections that never say hello, and the camera is unplugged and plugged every 20 s. The
// two that behave never miss more than two frame periods in a row outside the unplugged spells.
// Afterwards the service's descriptors, threads and named objects are back at their level after
// the first cycle, its memory within 1.5 times that, and a new client streams all three streams.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/objbase.h"
#include "platform/com/thread_pool.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kAllStreams = 7;  // colour, depth, infrared
constexpr int kCycles = 9;      // of 20 s: three minutes
constexpr auto kCycle = std::chrono::seconds(20);
constexpr auto kUnplugged = std::chrono::seconds(2);  // of each cycle, at its end
// After a plug the camera enumerates again and the clients reopen it: a frame before this.
constexpr auto kRecovery = std::chrono::seconds(15);
constexpr auto kStoppedFor = std::chrono::seconds(10);
constexpr uint64_t kBoundMs = 30000;

int64_t NowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // one clock for every process of the machine
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Holds args[0] connections to the service's socket args[1] that never say hello, connecting
// again whichever the service closes. Told "drop", it lets them go (and tells "dropped"); told
// "hold", it holds them again; told "stop", it ends. The parent sends these in the order below.
TS_CHILD_MAIN(idle_peer) {
  const size_t count = std::stoul(args.at(0));
  const std::string path = args.at(1);
  std::vector<int> held;
  auto connect = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  auto keep = [&] {
    // Closed by the service (refused, or its hello time ran out): connect again.
    for (auto it = held.begin(); it != held.end();) {
      pollfd p{*it, POLLIN, 0};
      if (::poll(&p, 1, 0) == 1) {
        ::close(*it);
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    while (held.size() < count) {
      const int fd = connect();
      if (fd < 0) break;
      held.push_back(fd);
    }
  };
  bool holding = true;
  for (const char* next : {"drop", "hold", "drop", "hold", "stop"}) {
    while (!tstest::child::WaitFor(next, 200)) {
      if (holding) keep();
    }
    holding = std::strcmp(next, "hold") == 0;
    if (!holding) {
      for (int fd : held) ::close(fd);
      held.clear();
    }
    if (std::strcmp(next, "drop") == 0) tstest::child::Signal("dropped");
  }
  return 0;
}

// --- what the service holds ----------------------------------------------------------------

struct Holdings {
  size_t fds = 0;
  size_t threads = 0;
  size_t namedObjects = 0;
  uint64_t rssKb = 0;
};

size_t FilesIn(const std::filesystem::path& folder) {
  std::error_code error;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++n;
  }
  return n;
}

uint64_t StatusField(DWORD pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// The entries of the root's named-object folder (its name is in the root's lock file).
size_t NamedObjects() {
  std::ifstream lock(platform::SystemRoot() + "/.named-objects.lock");
  std::string name;
  std::getline(lock, name, '\0');
  return name.empty() ? 0 : FilesIn("/dev/shm/" + name);
}

Holdings HoldingsOf(DWORD pid) {
  Holdings h;
  h.fds = FilesIn("/proc/" + std::to_string(pid) + "/fd");
  h.threads = StatusField(pid, "Threads");
  h.rssKb = StatusField(pid, "VmRSS");
  h.namedObjects = NamedObjects();
  return h;
}

std::ostream& operator<<(std::ostream& os, const Holdings& h) {
  return os << h.fds << " descriptors, " << h.threads << " threads, " << h.namedObjects
            << " named objects, " << h.rssKb << " kB";
}

// --- the soak ------------------------------------------------------------------------------

using tstest::ServicePid;

// An SDK client process (soak_sdk_client) and the file its samples go to.
struct Client {
  std::string name;
  std::string log;
  std::optional<tstest::ChildProcess> process;

  void Start() {
    process.emplace(tstest::ChildProcess::Exec(TS_SOAK_CLIENT,
                                               {CAMERA_MODULE, std::to_string(kAllStreams), log}));
  }
  // Ends it as a user would (SIGTERM); its exit code, -1 when it does not end in time.
  int Stop() {
    ::kill(process->Pid(), SIGTERM);
    const std::optional<int> code = process->WaitFor(kBoundMs);
    return code ? *code : -1;
  }
};

struct Sample {
  int64_t at;     // ms, CLOCK_MONOTONIC
  int64_t stamp;  // 100 ns, the camera's
  double periodMs;
  int present;  // the streams it holds
};

struct Samples {
  std::vector<Sample> read;
  std::vector<int64_t> failed;  // when
};

Samples ReadLog(const std::string& path) {
  Samples out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    if (line.rfind("failed ", 0) == 0) {
      std::string word;
      int64_t at = 0;
      fields >> word >> at;
      out.failed.push_back(at);
      continue;
    }
    Sample s{};
    fields >> s.at >> s.stamp >> s.periodMs >> s.present;
    if (fields) out.read.push_back(s);
  }
  return out;
}

// The first sample of the log at or after `from` (ms) that holds every stream, or -1.
int64_t FirstSampleFrom(const std::string& path, int64_t from) {
  for (const Sample& s : ReadLog(path).read) {
    if (s.at >= from && (s.present & kAllStreams) == kAllStreams) return s.at;
  }
  return -1;
}

// An unplugged spell: from the unplug until the client read again after the plug.
struct Spell {
  int64_t from, to;
};

// A behaving client's misses of more than two frame periods in a row, and its failed reads,
// outside the unplugged spells (as it saw them); empty when there are none.
std::string MissesOutside(const Samples& samples, const std::vector<Spell>& spells) {
  auto inSpell = [&](int64_t from, int64_t to) {
    for (const Spell& s : spells) {
      if (from <= s.to && to >= s.from) return true;
    }
    return false;
  };
  std::ostringstream misses;
  for (int64_t at : samples.failed) {
    if (!inSpell(at, at)) misses << "a read failed at " << at << " ms\n";
  }
  for (size_t i = 1; i < samples.read.size(); ++i) {
    const Sample& a = samples.read[i - 1];
    const Sample& b = samples.read[i];
    if (b.periodMs <= 0 || b.stamp <= a.stamp || inSpell(a.at, b.at)) continue;
    const double missed = (b.stamp - a.stamp) / 1e4 / b.periodMs - 1;
    if (missed > 2.5) {
      misses << missed << " periods missed between " << a.at << " and " << b.at << " ms\n";
    }
  }
  if (samples.read.empty()) misses << "no samples\n";
  return misses.str();
}

class ServiceSoakTest : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    daemon_.TearDownAll();
  }
  std::string LogPath(const std::string& name) {
    return platform::SystemRoot() + "/soak-" + name + ".log";
  }
  // Until every client read after `from` (ms): false when one does not within kRecovery.
  bool AllReadAfter(std::vector<Client>& clients, int64_t from, std::vector<int64_t>* firsts) {
    const int64_t until = NowMs() + std::chrono::milliseconds(kRecovery).count();
    if (firsts) firsts->assign(clients.size(), -1);
    for (size_t i = 0; i < clients.size(); ++i) {
      int64_t first = -1;
      while ((first = FirstSampleFrom(clients[i].log, from)) < 0 && NowMs() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (first < 0) return false;
      if (firsts) (*firsts)[i] = first;
    }
    return true;
  }

  tstest::DaemonOverCamsim daemon_;
};

// The soak's timing holds in the normal build only: under the sanitizers the service and its
// clients run several times slower, a camera frame period is no longer a bound they keep, and
// three minutes of streaming in each sanitizer build would not fit CI's time. CI runs it in the
// normal build (labelled long).
TEST_F(ServiceSoakTest, ClientsThatBehaveStreamOnBesideClientsThatDoNot) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the soak's timing holds in the normal build only";
#endif
  enum { kSteady1, kSteady2, kKilled1, kKilled2, kStopped, kClients };
  std::vector<Client> clients;
  for (const char* name : {"steady-1", "steady-2", "killed-1", "killed-2", "stopped"}) {
    clients.push_back({name, LogPath(name), std::nullopt});
  }
  const int64_t started = NowMs();
  for (Client& c : clients) c.Start();  // the first activation starts the service
  ASSERT_TRUE(AllReadAfter(clients, started, nullptr));
  const DWORD pid = ServicePid(daemon_.service());
  ASSERT_NE(pid, 0u);
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_Jv3dCamera, clsid, 39);
  const std::string socket =
      platform::SystemRoot() + "/com/" + platform::Utf16ToUtf8(clsid) + ".sock";
  tstest::ChildProcess idle("idle_peer",
                            {std::to_string(platform::com::kMaxServerConnections), socket});

  // What the service holds with every client streaming and the idle peer's connections gone.
  auto holdings = [&](const char* when) {
    idle.Send("drop");
    EXPECT_TRUE(idle.WaitForMessage("dropped", kBoundMs)) << when;
    // The service closes what the peer let go as it reads the ends: until its count stays.
    Holdings h = HoldingsOf(pid), again;
    for (int look = 0; look < 100; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      again = HoldingsOf(pid);
      if (again.fds == h.fds) break;
      h = again;
    }
    idle.Send("hold");
    return again;
  };

  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> killAfterMs(3000, 12000);
  std::vector<Spell> spells[kClients];
  Holdings first;
  auto now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point nextKill[2] = {
      now() + std::chrono::milliseconds(killAfterMs(random)),
      now() + std::chrono::milliseconds(killAfterMs(random))};
  const auto soakStart = now();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    const auto cycleStart = now();
    const auto unplugAt = cycleStart + kCycle - kUnplugged;
    const bool stopsThisCycle = cycle % 3 == 1;
    bool stopped = false;
    while (now() < unplugAt) {
      const auto t = now();
      // The stopped client: stopped 2 s into the cycle for 10 s, then continued.
      if (stopsThisCycle && !stopped && t >= cycleStart + std::chrono::seconds(2) &&
          t < cycleStart + std::chrono::seconds(2) + kStoppedFor) {
        ASSERT_EQ(::kill(clients[kStopped].process->Pid(), SIGSTOP), 0);
        stopped = true;
      }
      if (stopped && t >= cycleStart + std::chrono::seconds(2) + kStoppedFor) {
        ASSERT_EQ(::kill(clients[kStopped].process->Pid(), SIGCONT), 0);
        stopped = false;
      }
      for (int k = 0; k < 2; ++k) {
        if (t < nextKill[k]) continue;
        Client& victim = clients[kKilled1 + k];
        victim.process->Kill(SIGKILL);
        victim.Start();
        nextKill[k] = t + std::chrono::milliseconds(killAfterMs(random));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stopped) ::kill(clients[kStopped].process->Pid(), SIGCONT);
    const int64_t unplugged = NowMs();
    tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "unplug cam0");
    std::this_thread::sleep_until(unplugAt + kUnplugged);
    tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "plug cam0");
    const int64_t plugged = NowMs();
    std::vector<int64_t> firsts;
    ASSERT_TRUE(AllReadAfter(clients, plugged, &firsts)) << "cycle " << cycle;
    for (int i = 0; i < kClients; ++i) spells[i].push_back({unplugged, firsts[i]});
    if (cycle == 0) first = holdings("after the first cycle");
    // Kills wait while the level is taken: their clock runs on from here.
    for (auto& k : nextKill) k = std::max(k, now());
  }
  EXPECT_GE(now() - soakStart, std::chrono::minutes(3));
  // The same composition as after the first cycle: the killed clients started and reading.
  for (int k = 0; k < 2; ++k) {
    clients[kKilled1 + k].process->Kill(SIGKILL);
    clients[kKilled1 + k].Start();
  }
  ASSERT_TRUE(AllReadAfter(clients, NowMs(), nullptr));
  const Holdings last = holdings("at the end");
  idle.Send("stop");
  EXPECT_EQ(idle.WaitFor(kBoundMs), std::optional<int>(0));
  for (Client& c : clients) EXPECT_EQ(c.Stop(), 0) << c.name;
  for (int i : {kSteady1, kSteady2}) {
    EXPECT_EQ(MissesOutside(ReadLog(clients[i].log), spells[i]), "") << clients[i].name;
  }
  EXPECT_LE(last.fds, first.fds) << last << "; after the first cycle " << first;
  EXPECT_LE(last.threads, first.threads + platform::com::kMaxIdlePoolThreads)
      << last << "; after the first cycle " << first;
  EXPECT_LE(last.namedObjects, first.namedObjects) << last << "; after the first cycle " << first;
  EXPECT_LE(last.rssKb * 2, first.rssKb * 3) << last << "; after the first cycle " << first;

  // A new client streams all three streams.
  std::vector<Client> fresh;
  fresh.push_back({"fresh", LogPath("fresh"), std::nullopt});
  const int64_t freshStart = NowMs();
  fresh[0].Start();
  EXPECT_TRUE(AllReadAfter(fresh, freshStart, nullptr))
      << "a new client got no sample of all three";
  EXPECT_EQ(fresh[0].Stop(), 0);
}

}  // namespace
