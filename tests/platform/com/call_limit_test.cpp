// Calls under a CallLimit, against a peer that answers late, goes, or reads nothing; and the
// hello a server waits for only so long. The limits follow the test clock.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/com/call_limit.h"
#include "platform/com/connection.h"
#include "platform/com/frame.h"
#include "tests/platform/com/socket_peer.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

namespace rpc = platform::com::rpc;
using platform::com::CallLimit;
using platform::com::Connection;
using tstest::SocketPeer;

constexpr auto kLimit = std::chrono::milliseconds(100);

// A server connection over a socket pair and its greeted peer, on the test clock.
class BoundedCalls : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    connection_ = Connection::Start(fds[0], /*server=*/true);
    ASSERT_TRUE(connection_);
    peer_ = std::make_unique<SocketPeer>(fds[1]);
    ASSERT_TRUE(peer_->Greet());
  }
  void TearDown() override {
    peer_->Close();  // the reader ends with the connection
    EXPECT_TRUE(tstest::Eventually([&] { return connection_.use_count() == 1; }, 10000, 1));
  }

  // A bounded call on a thread of its own; the outcome is read once it is joined.
  struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    bool sent = false;
    bool late = false;
    std::vector<uint8_t> reply;
  };
  std::thread CallWithin(Outcome& outcome, std::vector<uint8_t> body = {}) {
    return std::thread([this, &outcome, body = std::move(body)] {
      CallLimit limit(kLimit, [this] { lateDone_.fetch_add(1); });
      rpc::Frame request;
      request.kind = rpc::FrameKind::kRequest;
      request.objectId = 5;
      outcome.hr = connection_->Call(request, body, outcome.reply, &outcome.sent);
      outcome.late = limit.late();
    });
  }

  tstest::TestClockScope clock_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<SocketPeer> peer_;
  std::atomic<int> lateDone_{0};
};

TEST_F(BoundedCalls, AnUnansweredCallTimesOutAndHearsOfItsLateReply) {
  Outcome first;
  std::thread caller = CallWithin(first);
  auto request = peer_->Read();
  ASSERT_TRUE(request && request->kind == rpc::FrameKind::kRequest);
  ASSERT_TRUE(clock_.WaitForPendingWaits());
  clock_.Advance(kLimit.count());
  caller.join();
  EXPECT_EQ(first.hr, RPC_E_TIMEOUT);
  EXPECT_TRUE(first.sent);  // its references belong to the peer
  EXPECT_TRUE(first.late);
  EXPECT_EQ(lateDone_.load(), 0);

  ASSERT_TRUE(peer_->Answer(request->callId));
  EXPECT_TRUE(tstest::Eventually([&] { return lateDone_.load() == 1; }, 10000, 1));

  // The connection goes on: the next call answered in time has its reply.
  Outcome second;
  caller = CallWithin(second);
  request = peer_->Read();
  ASSERT_TRUE(request && request->kind == rpc::FrameKind::kRequest);
  const std::vector<uint8_t> body = {0, 0, 0, 0, 9};
  ASSERT_TRUE(peer_->Answer(request->callId, body));
  caller.join();
  EXPECT_EQ(second.hr, S_OK);
  EXPECT_FALSE(second.late);
  EXPECT_EQ(second.reply, body);
  EXPECT_EQ(lateDone_.load(), 1);
}

TEST_F(BoundedCalls, ALateCallIsDoneWhenThePeerGoes) {
  Outcome outcome;
  std::thread caller = CallWithin(outcome);
  ASSERT_TRUE(peer_->Read());
  ASSERT_TRUE(clock_.WaitForPendingWaits());
  clock_.Advance(kLimit.count());
  caller.join();
  ASSERT_TRUE(outcome.late);
  peer_->Close();
  EXPECT_TRUE(tstest::Eventually([&] { return lateDone_.load() == 1; }, 10000, 1));
}

// The peer reads nothing: a call whose request the socket takes only in part is sent (the
// rest follows, whole, once the peer reads), and a call behind it is refused at once, unsent,
// while the test clock stands still.
TEST_F(BoundedCalls, APeerThatReadsNothingFailsTheNextCallAtOnceAndGetsTheCutFrameWhole) {
  Outcome big;
  const std::vector<uint8_t> body(8u << 20, 0x5A);  // far beyond what the socket holds
  std::thread bigCaller = CallWithin(big, body);
  ASSERT_TRUE(clock_.WaitForPendingWaits());  // sent in part: it waits for its reply

  Outcome behind;
  CallWithin(behind).join();
  EXPECT_EQ(behind.hr, RPC_E_TIMEOUT);
  EXPECT_FALSE(behind.sent);
  EXPECT_FALSE(behind.late);

  // The peer reads: the cut frame comes whole, and the call is answered in its time.
  auto request = peer_->Read();
  ASSERT_TRUE(request && request->kind == rpc::FrameKind::kRequest);
  EXPECT_EQ(request->bodySize, body.size());
  EXPECT_TRUE(std::equal(body.begin(), body.end(), request->body));
  ASSERT_TRUE(peer_->Answer(request->callId));
  bigCaller.join();
  EXPECT_EQ(big.hr, S_OK);
  EXPECT_EQ(lateDone_.load(), 0);
}

// A server connection waits kHelloLimitMs for the hello: one that says nothing is closed then,
// one that said hello is served on.
TEST(HelloLimit, AConnectionWithoutAHelloIsClosedWhenItsTimeIsUp) {
  tstest::TestClockScope clock;
  int silent[2], greeted[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, silent), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, greeted), 0);
  ASSERT_TRUE(Connection::Start(silent[0], /*server=*/true));
  ASSERT_TRUE(Connection::Start(greeted[0], /*server=*/true));
  SocketPeer quiet(silent[1]), talker(greeted[1]);
  ASSERT_TRUE(talker.Greet());
  clock.Advance(platform::com::kHelloLimitMs);
  EXPECT_TRUE(quiet.Ended());
  rpc::Frame query;
  query.kind = rpc::FrameKind::kQueryInterface;
  query.callId = 2;
  query.objectId = 77;  // none: answered with a failure
  ASSERT_TRUE(talker.Send(query, {}));
  const auto answer = talker.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, rpc::FrameKind::kReply);
  EXPECT_EQ(answer->callId, 2u);
}

}  // namespace
