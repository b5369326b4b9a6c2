// A server-side caller waits for a reply that the connection's background reader reads. Whether
// the reply or the peer's end comes at once or once both sleep, the call completes with the
// reply or with the server-unavailable failure.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/frame.h"
#include "tests/platform/com/socket_peer.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

namespace rpc = platform::com::rpc;
using platform::com::Connection;
using tstest::SocketPeer;

// True when every thread of this process but the calling one sleeps (state S in its stat line):
// the caller and the reader wait in the kernel.
bool OthersAsleep() {
  const auto self = std::to_string(::syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "stat");
    std::string line;
    std::getline(in, line);
    const size_t end = line.rfind(')');  // the name may hold spaces
    if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'S') return false;
  }
  return true;
}

struct WaitCase {
  const char* what;
  bool onceAsleep;  // the peer acts once the caller and the reader sleep, else at once
  bool reply;       // the peer answers, else it goes
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.what; }

class ReplyWait : public testing::TestWithParam<WaitCase> {};

TEST_P(ReplyWait, TheCallCompletesWithTheReplyOrThePeersEnd) {
  const WaitCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto connection = Connection::Start(fds[0], /*server=*/true);
  ASSERT_TRUE(connection);
  SocketPeer peer(fds[1]);
  rpc::Frame hello;
  hello.kind = rpc::FrameKind::kHello;
  hello.callId = 1;
  hello.version = rpc::kProtocolVersion;
  ASSERT_TRUE(peer.Send(hello, {}));
  auto greeted = peer.Read();
  ASSERT_TRUE(greeted && greeted->kind == rpc::FrameKind::kReply);

  HRESULT result = E_UNEXPECTED;
  std::vector<uint8_t> reply;
  std::thread caller([&] {
    rpc::Frame request;
    request.kind = rpc::FrameKind::kRequest;
    request.objectId = 5;
    result = connection->Call(request, {}, reply);
  });
  auto request = peer.Read();
  ASSERT_TRUE(request && request->kind == rpc::FrameKind::kRequest);
  if (c.onceAsleep) {
    EXPECT_TRUE(tstest::Eventually(OthersAsleep, 10000, 1));
  }
  const std::vector<uint8_t> body = {0, 0, 0, 0, 42, 7};  // S_OK and two bytes
  if (c.reply) {
    rpc::Frame answer;
    answer.callId = request->callId;
    EXPECT_TRUE(peer.Send(answer, body));
  } else {
    peer.Close();
  }
  caller.join();
  if (c.reply) {
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(reply, body);
  } else {
    EXPECT_EQ(result, rpc::kServerUnavailable);
  }
  peer.Close();  // the reader ends with the connection
  EXPECT_TRUE(tstest::Eventually([&] { return connection.use_count() == 1; }, 10000, 1));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyWait,
                         testing::Values(WaitCase{"reply at once", false, true},
                                         WaitCase{"reply once both sleep", true, true},
                                         WaitCase{"peer goes at once", false, false},
                                         WaitCase{"peer goes once both sleep", true, false}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                           return tstest::ReadableName(info.param.what);
                         });

}  // namespace
