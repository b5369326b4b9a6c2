// The client side of camsim's socket against a peer that stops answering, closes, or answers
// more than a frame can carry: every wait ends within the transport's limit, a silent peer is
// taken for gone only after that limit, and a closed socket or an oversize answer is reported
// at once.
#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

namespace dev = platform::device;
namespace werr = dev::wire_error;

// camsim in a second process, so that the test can stop it (SIGSTOP) as a user would.
TS_CHILD_MAIN(camsim_peer) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  tstest::child::Signal("serving");
  tstest::child::WaitFor("end", 600000);
  return 0;
}

class StoppedPeer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(peer_.WaitForMessage("serving")); }
  void TearDown() override {
    ::kill(peer_.Pid(), SIGCONT);
    peer_.Kill();
  }
  // SIGSTOP is delivered asynchronously: wait until the peer has really stopped, or a request
  // sent right after could still be answered on a loaded machine.
  void Stop() {
    ASSERT_EQ(0, ::kill(peer_.Pid(), SIGSTOP));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ProcessState(peer_.Pid()) != 'T') {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the peer did not stop";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The state letter of /proc/<pid>/stat ('T' once stopped), or 0 when it cannot be read.
  static char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
  }
  void Continue() { ASSERT_EQ(0, ::kill(peer_.Pid(), SIGCONT)); }

  tstest::ChildProcess peer_{"camsim_peer"};
};

// The transport reads the test clock without waiting on it: give a call just started the moment
// it needs to take its start time before the clock moves.
void LetTheCallStart() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// Waits (real time) for `f`; a call that never ends is a failure, not a hung test.
template <class T>
bool Ends(std::future<T>& f, int ms = 5000) {
  return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

TEST_F(StoppedPeer, ARequestToAStoppedCamsimFailsOnceTheLimitPasses) {
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  Stop();
  tstest::TestClockScope clock;
  auto call = std::async(std::launch::async,
                         [&] { return connection->Call(dev::Op::ListInterfaces, {}).status; });
  LetTheCallStart();
  // An answer may take 20 s: that long a silence is not yet a lost camera.
  clock.Advance(20000);
  EXPECT_FALSE(Ends(call, 100));
  clock.Advance(dev::kReplyLimitMs - 20000);
  ASSERT_TRUE(Ends(call)) << "the call outlived the transport's limit";
  EXPECT_EQ(werr::kSemTimeout, call.get());
  // The peer counts as gone: the connection is closed and says so at once.
  EXPECT_FALSE(connection->connected());
  EXPECT_EQ(werr::kDeviceNotConnected, connection->Call(dev::Op::ListInterfaces, {}).status);
  auto close = std::async(std::launch::async, [&] { connection->Close(); });
  EXPECT_TRUE(Ends(close));
  Continue();
}

// A clock installed while a call waits reads another time than the clock the call started on (a
// test clock an hour, the real one the machine's uptime): the call keeps the time it had left.
TEST_F(StoppedPeer, ACallBegunBeforeAClockIsInstalledKeepsItsTimeLeft) {
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  Stop();
  auto call = std::async(std::launch::async,
                         [&] { return connection->Call(dev::Op::ListInterfaces, {}).status; });
  LetTheCallStart();
  tstest::TestClockScope clock;
  EXPECT_FALSE(Ends(call, 300));
  clock.Advance(dev::kReplyLimitMs);
  ASSERT_TRUE(Ends(call)) << "the call outlived the transport's limit";
  EXPECT_EQ(werr::kSemTimeout, call.get());
  Continue();
}

TEST_F(StoppedPeer, ASlowAnswerWithinTheLimitArrives) {
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  Stop();
  tstest::TestClockScope clock;
  auto call = std::async(std::launch::async,
                         [&] { return connection->Call(dev::Op::ListInterfaces, {}).status; });
  LetTheCallStart();
  clock.Advance(dev::kReplyLimitMs - 1000);
  Continue();
  ASSERT_TRUE(Ends(call));
  EXPECT_EQ(werr::kSuccess, call.get());
  EXPECT_TRUE(connection->connected());
}

TEST_F(StoppedPeer, ClosingAConnectionToAStoppedCamsimEndsWithinTheLimit) {
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  Stop();
  tstest::TestClockScope clock;
  auto close = std::async(std::launch::async, [&] { connection->Close(); });
  LetTheCallStart();
  clock.Advance(dev::kReplyLimitMs);
  EXPECT_TRUE(Ends(close)) << "Close waited past the transport's limit";
  Continue();
  if (!Ends(close)) close.wait();  // let the thread end before the connection goes
}

TEST(Transport, AClosedSocketFailsPendingRequestsAtOnce) {
  auto sim = std::make_unique<camsim::Simulator>();
  const std::string camera = sim->AddCamera(0x0AA3);
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  std::promise<uint32_t> failed;
  // A read on the command pipe that camsim does not answer stays pending until the socket goes.
  std::string hwm;
  for (auto& r : dev::ListInterfaces()) {
    if (r.interfaceNumber == 4) hwm = r.path;
  }
  dev::WireWriter open;
  open.Str(hwm);
  ASSERT_EQ(werr::kSuccess, connection->Call(dev::Op::Open, open.data()).status);
  dev::WireWriter read;
  read.U8(0x81).U32(1024);
  connection->CallAsync(dev::Op::ReadPipe, read.data(),
                        [&](dev::Reply&& r) { failed.set_value(r.status); });
  sim.reset();
  auto result = failed.get_future();
  ASSERT_TRUE(Ends(result, 2000));
  EXPECT_EQ(werr::kDeviceNotConnected, result.get());
  EXPECT_FALSE(connection->connected());
}

TEST(Transport, AnAnswerTooLargeForAFrameIsAnErrorAtOnce) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  // The friendly name travels in four interface records: together over the frame limit.
  tstest::SetState(sim, camera, "name_color", std::string(dev::kMaxFramePayload / 3, 'n'));
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  auto call =
      std::async(std::launch::async, [&] { return connection->Call(dev::Op::ListInterfaces, {}); });
  // Well below the 30 s reply limit a dropped answer would wait out, and well above the time a
  // sanitizer build takes to make and refuse an answer of 20 MiB.
  ASSERT_TRUE(Ends(call, 20000)) << "the oversize answer was dropped";
  dev::Reply reply = call.get();
  EXPECT_EQ(werr::kInsufficientBuffer, reply.status);
  dev::WireReader text(reply.body);
  EXPECT_NE(std::string::npos, text.Str().find("too large")) << "the error says why";
  // The connection stays usable for answers that fit.
  EXPECT_EQ(werr::kSuccess, connection->Call(dev::Op::CtlList, {}).status);
  uint32_t listError = 0;
  EXPECT_TRUE(dev::ListInterfaces(&listError).empty());
  EXPECT_EQ(werr::kInsufficientBuffer, listError);
}

TEST(Transport, ARequestTooLargeForAFrameFailsWithoutClosingTheConnection) {
  camsim::Simulator sim;
  auto connection = dev::Connection::Open();
  ASSERT_NE(connection, nullptr);
  std::vector<uint8_t> body(dev::kMaxFramePayload + 1);
  EXPECT_EQ(werr::kInsufficientBuffer, connection->Call(dev::Op::CtlList, body).status);
  EXPECT_TRUE(connection->connected());
  EXPECT_EQ(werr::kSuccess, connection->Call(dev::Op::CtlList, {}).status);
}

}  // namespace
