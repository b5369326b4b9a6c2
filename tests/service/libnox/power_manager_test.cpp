// The power manager: combining the clients' requests per stream type, the query by mask, the
// two removals, and the log lines of a request and of a recomputation.
#include "service/libnox/power_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/service/capturing_logger.h"

namespace {

using nox::PowerManager;
using S = QVRPowerState::State;

// A client object of the power manager's own kind; the power manager only holds it weakly.
class FakeClient : public nox::ActiveStreamClientBase {
 public:
  explicit FakeClient(int32_t mask)
      : ActiveStreamClientBase(nox::AdaptivenessType::Normal, {}, nox::ProfileSet{}), mask(mask) {}
  void OnShutdown() override {}
  int32_t mask;
};

nox::StreamStartParameters Request(uint64_t id, int32_t mask) {
  nox::StreamStartParameters p;
  p.clientId = id;
  for (int32_t bit : {1, 2, 4})
    if (mask & bit)
      p.profileSet.profiles.emplace_back(QVRImage::PIXEL_FORMAT_ANY,
                                         static_cast<QVRCapture::StreamType>(bit), 30, 640, 480);
  p.profileSet.streams = mask;
  return p;
}

QVRCapture::StreamType T(int32_t mask) { return static_cast<QVRCapture::StreamType>(mask); }

class PowerManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClient> Admit(uint64_t id, int32_t mask) {
    auto client = std::make_shared<FakeClient>(mask);
    power_.SetPowerState(Request(id, mask), client);
    return client;
  }
  int Query(int32_t mask) { return static_cast<int>(power_.QueryPowerState(T(mask))); }

  tstest::CapturingLogger capture_{qvrlog::kDebug};
  PowerManager power_;
};

TEST_F(PowerManagerTest, StreamRunsReducedOnlyWhenEveryLiveClientAsks) {
  EXPECT_EQ(Query(2), 0) << "no requests";
  const auto a = Admit(1, 2);
  auto b = Admit(2, 6);
  power_.SetPowerState(1, T(2), QVRPowerState::STATE_C1);
  EXPECT_EQ(Query(2), 0) << "the second client keeps 0";
  power_.SetPowerState(2, T(2), QVRPowerState::STATE_C3);  // any nonzero request counts
  EXPECT_EQ(Query(2), 1);
  EXPECT_EQ(Query(6), 0) << "infrared stays 0";
  power_.SetPowerState(2, T(4), QVRPowerState::STATE_C1);
  EXPECT_EQ(Query(6), 1);
  EXPECT_EQ(Query(1), 0) << "no colour key";
  // A new client makes its streams combine to 0, whatever the others asked.
  const auto c = Admit(3, 2);
  EXPECT_EQ(Query(2), 0);
  // Only expired clients left on a stream: they count as absent.
  power_.RemoveClient(3);
  b.reset();
  power_.RemoveClient(1);
  EXPECT_EQ(Query(2), 0);
  EXPECT_EQ(Query(4), 0);
}

TEST_F(PowerManagerTest, RequestOfAnUnknownIdOnlyLogsAndRecomputes) {
  const auto a = Admit(1, 2);
  power_.SetPowerState(1, T(2), QVRPowerState::STATE_C1);
  capture_.SetLevel(qvrlog::kDebug);
  const size_t before = capture_.Records().size();
  power_.SetPowerState(9, T(2), QVRPowerState::STATE_C0);
  EXPECT_EQ(Query(2), 1);
  std::vector<std::string> lines;
  const auto records = capture_.Records();
  for (size_t i = before; i < records.size(); ++i)
    if (records[i].level >= qvrlog::kDebug) lines.push_back(records[i].message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Client: 9 State: 0. m_powerState: 1.",
                                             "m_powerState (Depth): 1."}));
}

TEST_F(PowerManagerTest, CombinedMaskRequestMakesAKeyThatHoldsEveryMeetingQueryAtZero) {
  const auto a = Admit(1, 6);
  power_.SetPowerState(1, T(2), QVRPowerState::STATE_C1);
  power_.SetPowerState(1, T(4), QVRPowerState::STATE_C1);
  EXPECT_EQ(Query(6), 1);
  power_.SetPowerState(1, T(6), QVRPowerState::STATE_C1);  // key 6 of its own, with no entry
  EXPECT_EQ(Query(6), 0);
  EXPECT_EQ(Query(2), 0);
  EXPECT_EQ(Query(4), 0);
  bool named = false;
  for (const auto& r : capture_.Records()) named |= r.message == "m_powerState (Unknown): 0.";
  EXPECT_TRUE(named);
}

TEST_F(PowerManagerTest, RemovalByIdCoversEveryStreamAndByObjectOnlyThatClient) {
  const auto a = Admit(1, 7);
  const auto b = Admit(2, 7);
  for (int32_t t : {1, 2, 4}) power_.SetPowerState(2, T(t), QVRPowerState::STATE_C1);
  EXPECT_EQ(Query(7), 0);
  power_.RemoveClient(1);
  EXPECT_EQ(Query(7), 1) << "client 1 left every stream type";
  const auto c = Admit(3, 2);
  EXPECT_EQ(Query(2), 0);
  power_.RemoveClient(*a);  // no longer registered: changes nothing
  EXPECT_EQ(Query(2), 0);
  power_.RemoveClient(*c);
  EXPECT_EQ(Query(2), 1);
}

TEST_F(PowerManagerTest, ReadmissionUnderAnIdLeftByAnExpiredClientKeepsItsState) {
  auto a = Admit(1, 2);
  power_.SetPowerState(1, T(2), QVRPowerState::STATE_C1);
  a.reset();
  power_.RemoveClient(FakeClient(2));  // an object never registered: nothing found
  const auto again = Admit(1, 2);
  EXPECT_EQ(Query(2), 1);
}

}  // namespace
