// Class objects registered for local-server activation: the endpoint opens only while the class
// is registered and not suspended, with the camera group's modes, and another process reaches it.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/frame.h"
#include "platform/com/objbase.h"
#include "platform/com/peer_access.h"
#include "platform/com/thread_pool.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/strings.h"
#include "tests/support/test_support.h"

namespace {

namespace rpc = platform::com::rpc;
using platform::ComObject;
using platform::ComPtr;

constexpr CLSID kClass = platform::GuidFromText("7D2E4F60-1A3B-4C5D-8E9F-A0B1C2D3E4F5");

class Plain final : public ComObject<Plain, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto object = ComPtr<IClassFactory>::Attach(new Plain);  // any object will do
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

std::string SocketPath() {
  OLECHAR text[39];
  StringFromGUID2(kClass, text, 39);
  return platform::SystemRoot() + "/com/" + platform::Utf16ToUtf8(text) + ".sock";
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Activates the class once; the exit code tells the result.
TS_CHILD_MAIN(activate_once) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  if (hr == S_OK) return 0;
  return hr == REGDB_E_CLASSNOTREG ? 2 : 3;
}

int ActivateFromAnotherProcess() { return tstest::ChildProcess("activate_once").Wait(); }

TEST(LocalServer, EndpointFollowsRegistrationSuspensionAndRevocation) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  auto factory = ComPtr<IClassFactory>::Attach(new Plain);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie),
            S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);  // not served yet, and no server registered

  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  ASSERT_TRUE(Exists(SocketPath()));
  struct stat info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  EXPECT_EQ(info.st_gid, platform::CameraGroup());
  ASSERT_EQ(::stat((platform::SystemRoot() + "/com").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01770u);
  EXPECT_EQ(ActivateFromAnotherProcess(), 0);

  ASSERT_EQ(CoSuspendClassObjects(), S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);
  ASSERT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(ActivateFromAnotherProcess(), 0);

  // The last server-process reference suspends the class objects.
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_FALSE(Exists(SocketPath()));
  ASSERT_EQ(CoResumeClassObjects(), S_OK);

  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(ActivateFromAnotherProcess(), 2);
  // In-process-only registrations are not served to other processes.
  ASSERT_EQ(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  EXPECT_FALSE(Exists(SocketPath()));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  CoUninitialize();
}

// Becomes user args[0] with primary group args[1] and the supplementary groups args[2..] (none
// when there are no more), then activates the class: the exit code tells the result.
TS_CHILD_MAIN(activate_as) {
  const auto uid = static_cast<uid_t>(std::stoul(args.at(0)));
  const auto gid = static_cast<gid_t>(std::stoul(args.at(1)));
  std::vector<gid_t> groups;
  for (size_t i = 2; i < args.size(); ++i)
    groups.push_back(static_cast<gid_t>(std::stoul(args[i])));
  if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
    return 10;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 11;
  ComPtr<IUnknown> object;
  HRESULT hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
  if (hr == S_OK) return 0;
  return hr == E_ACCESSDENIED ? 20 : 21;
}

struct PeerGroups {
  const char* what;
  bool primaryIsCamera;      // the peer's primary group is the camera group
  bool supplementaryCamera;  // the camera group is among its supplementary groups
  int expected;              // activate_as's exit code
};
void PrintTo(const PeerGroups& c, std::ostream* os) { *os << c.what; }

// A server of this process serves the class; the path to its socket is open to everyone, so only
// the server's credential check decides.
class PeerCredentials : public testing::TestWithParam<PeerGroups> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the test drops a child process to another user and group";
    }
    nobody_ = getpwnam("nobody");
    camera_ = getgrnam("video");
    if (!nobody_ || !camera_) GTEST_SKIP() << "needs the user nobody and the group video";
    ASSERT_NE(nobody_->pw_gid, camera_->gr_gid);
    ::setenv("TESSAVIEW_CAMERA_GROUP", "video", 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    factory_ = ComPtr<IClassFactory>::Attach(new Plain);
    ASSERT_EQ(CoRegisterClassObject(kClass, factory_.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie_),
              S_OK);
    ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((platform::SystemRoot() + "/com").c_str(), 01771), 0);
    ASSERT_EQ(::chmod(SocketPath().c_str(), 0666), 0);
  }
  void TearDown() override {
    if (cookie_) CoRevokeClassObject(cookie_);
    if (factory_) CoUninitialize();
    ::unsetenv("TESSAVIEW_CAMERA_GROUP");
  }

  passwd* nobody_ = nullptr;
  group* camera_ = nullptr;
  ComPtr<IClassFactory> factory_;
  DWORD cookie_ = 0;
};

TEST_P(PeerCredentials, CameraGroupCountsByThePeersOwnGroups) {
  const PeerGroups& c = GetParam();
  const gid_t camera = camera_->gr_gid;
  std::vector<std::string> args = {std::to_string(nobody_->pw_uid),
                                   std::to_string(c.primaryIsCamera ? camera : nobody_->pw_gid)};
  if (c.supplementaryCamera) args.push_back(std::to_string(camera));
  EXPECT_EQ(tstest::ChildProcess("activate_as", args).Wait(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PeerCredentials,
    testing::Values(PeerGroups{"outside the group", false, false, 20},
                    PeerGroups{"primary group", true, false, 0},
                    // As systemd's SupplementaryGroups= or setpriv --groups give it.
                    PeerGroups{"supplementary group only", false, true, 0}),
    [](const testing::TestParamInfo<PeerGroups>& info) {
      return tstest::ReadableName(info.param.what);
    });

// --- The server's bounds -----------------------------------------------------------------------

// The threads of process `pid` now (0 when it has gone).
size_t ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// Serves the class until told "stop". With args[0] "task-limit" it first becomes a user of its
// own (in the camera group), whose tasks are limited to its threads now and args[1] more.
TS_CHILD_MAIN(serve_class) {
  if (!args.empty() && args[0] == "task-limit") {
    const auto uid = static_cast<uid_t>(2000000000u + static_cast<unsigned>(getpid()));
    const gid_t gid = platform::CameraGroup();
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 10;
    const rlim_t tasks = ThreadsOf(getpid()) + std::stoul(args.at(1));
    const rlimit limit{tasks, tasks};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 11;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 12;
  auto factory = ComPtr<IClassFactory>::Attach(new Plain);
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(kClass, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie))) {
    return 13;
  }
  tstest::child::Signal("serving");
  tstest::child::WaitFor("stop", 120000);
  CoRevokeClassObject(cookie);
  CoUninitialize();
  return 0;
}

// A connection to the class's socket that speaks frames by hand; closed at its end.
class RawPeer {
 public:
  RawPeer() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = SocketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawPeer(RawPeer&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  RawPeer& operator=(RawPeer&&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  bool SendHello() {
    rpc::Frame hello;
    hello.kind = rpc::FrameKind::kHello;
    hello.callId = 1;
    hello.version = rpc::kProtocolVersion;
    std::vector<uint8_t> bytes;
    rpc::EncodeFrame(hello, {}, bytes);
    return Send(bytes);
  }
  // The HRESULT of the next reply (or refusal) from the server within 10 s (real time); nothing
  // when the connection ends or the time passes first.
  std::optional<HRESULT> ReadReply() {
    std::vector<uint8_t> frame;
    auto read = [this](void* data, size_t size) {
      auto* p = static_cast<uint8_t*>(data);
      while (size > 0) {
        if (!Readable()) return false;
        const ssize_t n = ::recv(fd_, p, size, 0);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
      }
      return true;
    };
    rpc::Frame reply;
    if (FAILED(rpc::ReadFrame(read, rpc::kMaxFrameBytes, frame)) ||
        FAILED(rpc::DecodeFrame(frame.data(), frame.size(), reply)) ||
        reply.kind != rpc::FrameKind::kReply || reply.bodySize < sizeof(int32_t)) {
      return std::nullopt;
    }
    int32_t hr = 0;
    std::memcpy(&hr, reply.body, sizeof hr);
    return hr;
  }
  // Sends `frame` over and over without reading, until the server has taken no bytes for
  // `quietMs` (real time): then it no longer reads this connection. The copies sent.
  size_t Flood(const std::vector<uint8_t>& frame, int quietMs) {
    size_t sent = 0;
    for (;;) {
      const ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(frame.size())) {
        ++sent;
        continue;
      }
      if (n > 0) return sent;  // cut short: the stream is no longer whole, stop here
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return sent;
      pollfd room{fd_, POLLOUT, 0};
      if (::poll(&room, 1, quietMs) != 1) return sent;
    }
  }
  // True when the server ends the connection within 10 s (real time), reading what it sent.
  bool EndedByServer() {
    uint8_t sink[256];
    for (int reads = 0; reads < 64; ++reads) {
      if (!Readable()) return false;
      const ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  bool Readable() {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 10000) == 1;  // a hang guard
  }
  int fd_ = -1;
};

// Holds args[0] connections to the class until told "stop". With args[1] "hello" each says
// hello first and the reply tells whether it was taken; "held N" then tells how many were.
// Without, they say nothing ("held").
TS_CHILD_MAIN(hold_connections) {
  const int count = std::stoi(args.at(0));
  const bool hello = args.size() > 1 && args[1] == "hello";
  std::vector<RawPeer> peers;
  int taken = 0;
  for (int i = 0; i < count; ++i) {
    peers.emplace_back();
    if (!peers.back().connected()) return 1;
    if (hello && peers.back().SendHello() &&
        peers.back().ReadReply() == std::optional<HRESULT>(S_OK)) {
      ++taken;
    }
  }
  tstest::child::Signal(hello ? "held " + std::to_string(taken) : "held");
  tstest::child::WaitFor("stop", 120000);
  return 0;
}

// A frame's length prefix and common header of `kind`, announcing `length` bytes after the
// prefix: what a peer sends when it announces a frame and then sends no more.
std::vector<uint8_t> Announce(rpc::FrameKind kind, uint32_t length) {
  std::vector<uint8_t> bytes(rpc::kLengthBytes + rpc::kCommonHeaderBytes, 0);
  std::memcpy(bytes.data(), &length, sizeof length);
  bytes[rpc::kLengthBytes] = static_cast<uint8_t>(kind);
  bytes[rpc::kLengthBytes + 4] = 7;  // call id
  return bytes;
}

// A server process of the class (another process, so that its threads can be counted).
class ServerBounds : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& args = {}) {
    server_.emplace("serve_class", args);
    ASSERT_TRUE(server_->WaitForMessage("serving"));
    baseThreads_ = ThreadsOf(server_->Pid());
  }
  void TearDown() override {
    if (server_ && server_->Running()) {
      server_->Send("stop");
      EXPECT_EQ(server_->Wait(), 0);
    }
  }
  // Activates the class from this process, trying again only past a connection this process
  // kept to an earlier test's server (it fails once, when first used).
  HRESULT Activate() {
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ComPtr<IUnknown> object;
      hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
      if (hr != rpc::kServerUnavailable) return hr;
    }
    return hr;
  }
  // Activates the class from this process, trying again (bounded) while the server is busy.
  HRESULT ActivateWhenServed() {
    HRESULT hr = E_FAIL;
    for (int attempt = 0; attempt < 500; ++attempt) {
      ComPtr<IUnknown> object;
      hr = CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&object));
      // A connection this process kept to an earlier test's server fails once, when first used.
      if (hr != platform::com::kServerTooBusy && hr != rpc::kServerUnavailable) return hr;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return hr;
  }
  // Polls (real time, bounded) until the server has at most `threads` threads.
  bool ThreadsFallTo(size_t threads) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (ThreadsOf(server_->Pid()) <= threads) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::optional<tstest::ChildProcess> server_;
  size_t baseThreads_ = 0;
};

TEST_F(ServerBounds, IdleConnectionsBeyondTheBoundAreRefusedAndTheirThreadsGoWithThem) {
  Start();
  // Peers of their share each, one after the other, until one more would pass the bound.
  using platform::com::kMaxConnectionsPerPeer;
  using platform::com::kMaxServerConnections;
  std::vector<tstest::ChildProcess> holders;
  size_t taken = 0;
  for (size_t i = 0; i <= kMaxServerConnections / kMaxConnectionsPerPeer; ++i) {
    holders.emplace_back("hold_connections",
                         std::vector<std::string>{std::to_string(kMaxConnectionsPerPeer), "hello"});
    const size_t left = kMaxServerConnections - taken;
    const size_t expected = std::min(left, kMaxConnectionsPerPeer);
    ASSERT_TRUE(holders.back().WaitForMessage("held " + std::to_string(expected))) << i;
    taken += expected;
  }
  // Refused as it is taken: its hello may find the connection closed, the refusal still comes.
  RawPeer probe;
  probe.SendHello();
  EXPECT_EQ(probe.ReadReply(), std::optional<HRESULT>(platform::com::kServerTooBusy));
  for (auto& holder : holders) holder.Send("stop");
  for (auto& holder : holders) EXPECT_EQ(holder.Wait(), 0);
  EXPECT_TRUE(ThreadsFallTo(baseThreads_ + platform::com::kMaxIdlePoolThreads))
      << ThreadsOf(server_->Pid()) << " threads, " << baseThreads_ << " before the connections";
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(ActivateWhenServed(), S_OK);
  CoUninitialize();
}

// One process holding as many connections as the server serves, none of which says hello,
// takes only its share: another process is served meanwhile.
TEST_F(ServerBounds, OnePeerHoldingEveryConnectionLocksNoOtherOut) {
  Start();
  tstest::ChildProcess holder(
      "hold_connections",
      std::vector<std::string>{std::to_string(platform::com::kMaxServerConnections)});
  ASSERT_TRUE(holder.WaitForMessage("held"));
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(Activate(), S_OK);
  CoUninitialize();
  holder.Send("stop");
  EXPECT_EQ(holder.Wait(), 0);
}

// A peer sends calls and reads none of the replies: the server's replies to it block, and it
// holds the threads of its own connection, no more; other clients are served.
TEST_F(ServerBounds, APeerThatReadsNoRepliesHoldsOnlyTheThreadsOfItsConnection) {
  Start();
  RawPeer flood;
  ASSERT_TRUE(flood.SendHello());
  ASSERT_EQ(flood.ReadReply(), std::optional<HRESULT>(S_OK));
  rpc::Frame query;
  query.kind = rpc::FrameKind::kQueryInterface;
  query.callId = 2;
  query.objectId = 9999;  // none: each is answered with a failure at once
  std::vector<uint8_t> frame;
  rpc::EncodeFrame(query, {}, frame);
  EXPECT_GT(flood.Flood(frame, 1000), platform::com::kMaxCallsPerConnection);
  // Its calls in service, the reader refusing the next, and the reader watch.
  EXPECT_LE(ThreadsOf(server_->Pid()), baseThreads_ + platform::com::kMaxCallsPerConnection + 3);
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(Activate(), S_OK);
  CoUninitialize();
}

TEST_F(ServerBounds, UnderATaskLimitConnectionsWithoutAThreadAreRefusedAndTheServerLives) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: the server runs as a user of its own, whose tasks are limited";
  }
  // The server makes its endpoint in the root as that user, of the camera group.
  ASSERT_EQ(
      ::chown(platform::SystemRoot().c_str(), static_cast<uid_t>(-1), platform::CameraGroup()), 0);
  ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0770), 0);
  // As a service's TasksMax gives it: room for far fewer threads than the connection bound.
  Start({"task-limit", "12"});
  std::vector<RawPeer> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back();
    ASSERT_TRUE(idle.back().connected()) << "connection " << i << ": the server went";
  }
  // Refused as it is taken: its hello may find the connection closed, the refusal still comes.
  RawPeer probe;
  probe.SendHello();
  EXPECT_EQ(probe.ReadReply(), std::optional<HRESULT>(platform::com::kServerTooBusy));
  EXPECT_TRUE(server_->Running());
  idle.clear();
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(ActivateWhenServed(), S_OK);
  CoUninitialize();
  EXPECT_TRUE(server_->Running());
}

struct Announced {
  const char* what;
  bool helloFirst;
  rpc::FrameKind kind;
  uint32_t length;  // after the prefix
};
void PrintTo(const Announced& c, std::ostream* os) { *os << c.what; }

class AnnouncedFrames : public ServerBounds, public testing::WithParamInterface<Announced> {};

// The peer announces a frame it may not send and sends no more of it: the server ends the
// connection at once rather than wait for (and make room for) the announced bytes.
TEST_P(AnnouncedFrames, BeyondWhatTheFrameCanCarryEndTheConnectionAtOnce) {
  Start();
  const Announced& c = GetParam();
  RawPeer peer;
  ASSERT_TRUE(peer.connected());
  if (c.helloFirst) {
    ASSERT_TRUE(peer.SendHello());
    ASSERT_EQ(peer.ReadReply(), std::optional<HRESULT>(S_OK));
  }
  ASSERT_TRUE(peer.Send(Announce(c.kind, c.length)));
  EXPECT_TRUE(peer.EndedByServer());
  EXPECT_TRUE(server_->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncedFrames,
    testing::Values(Announced{"64 MiB before the hello", false, rpc::FrameKind::kHello, 64u << 20},
                    Announced{"a request before the hello", false, rpc::FrameKind::kRequest, 4096},
                    Announced{"a hello with a body", false, rpc::FrameKind::kHello,
                              rpc::kHelloFrameBytes + 1},
                    Announced{"1 MiB activation", true, rpc::FrameKind::kActivate, 1u << 20},
                    Announced{"release with a body", true, rpc::FrameKind::kRelease, 4096},
                    Announced{"request beyond a message", true, rpc::FrameKind::kRequest,
                              rpc::kMaxFrameBytes + 1}),
    [](const testing::TestParamInfo<Announced>& info) {
      return tstest::ReadableName(info.param.what);
    });

TEST(LocalServer, CameraGroupSetting) {
  ::setenv("TESSAVIEW_CAMERA_GROUP", "no-such-group-here", 1);
  EXPECT_EQ(platform::CameraGroup(), getegid());  // falls back to the process's own group
  ::unsetenv("TESSAVIEW_CAMERA_GROUP");
}

}  // namespace
