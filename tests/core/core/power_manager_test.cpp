/*
 * Checks how the process-wide power manager merges the states that clients request for a stream
 * and hands the result to that stream's provider. The fixture takes one reference through Create
 * and reaches the client, provider and global interfaces of the same object with QueryInstance, so
 * a single Release ends the manager and the next test starts with empty maps. A provider that
 * records what it is told lets the tests compare whole sequences, not just end states. The
 * remaining tests pin how ids and keys are computed and how long a manager lives, also while
 * threads create and release it at once.
 */
#include "core/core/power_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/qvr_status.h"

namespace {

using qvrcore::PowerStateManager;
using State = QVRPowerState::State;

// Keeps a history of the states it is told and answers queries with the newest one, so the manager
// reads back its own last instruction. The mutex guards the history if calls come from different
// threads.
class Provider : public QVRStreamPowerState {
 public:
  qvrStatus SetState(State state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    told_.push_back(state);
    return -1;  // ignored by the manager
  }
  // Before the first SetState the answer is STATE_C1, which as the highest state cannot pull a
  // combined minimum down.
  qvrStatus QueryState(State* state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *state = told_.empty() ? State::STATE_C1 : told_.back();
    return 0;
  }
  std::vector<State> Told() {
    std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }
  // The -99 matches no state the tests expect, so a provider that was never told fails the
  // comparison. The lock is left to Told, because taking this non-recursive mutex twice in one
  // thread would be undefined.
  State Last() {
    auto told = Told();
    return told.empty() ? static_cast<State>(-99) : told.back();
  }

 private:
  std::mutex mutex_;
  std::vector<State> told_;
};

// One reference to the process's manager for a test.
class PowerTest : public testing::Test {
 protected:
  void SetUp() override {
    QVRBase* base = nullptr;
    ASSERT_EQ(PowerStateManager::Create(QVRPowerStateServiceClient::CUID, &base), 0);
    client_ = static_cast<QVRPowerStateServiceClient*>(base);
    // QueryInstance adds no reference, so provider_ and power_ borrow the one held by client_ and
    // are invalid once TearDown has released it.
    provider_ = static_cast<QVRPowerStateServiceProvider*>(
        client_->QueryInstance(QVRPowerStateServiceProvider::CUID));
    power_ = static_cast<QVRPowerState*>(client_->QueryInstance(QVRPowerState::CUID));
  }
  void TearDown() override { client_->Release(); }

  QVRPowerStateServiceClient* client_ = nullptr;
  QVRPowerStateServiceProvider* provider_ = nullptr;
  QVRPowerState* power_ = nullptr;
};

TEST_F(PowerTest, TwoClientsOfOneStreamCombineToTheLowest) {
  Provider p;
  // Registering already tells the provider 0, the default of a stream without requests. That is
  // the first entry of the list compared at the end.
  ASSERT_EQ(provider_->RegisterProvider(1, 2, &p), 0);
  const int a = client_->RegisterClient(1, 2, 10);
  const int b = client_->RegisterClient(1, 2, 11);
  // b is registered but has requested nothing yet, and so does not hold the stream at 0.
  EXPECT_EQ(client_->RequestState(a, State::STATE_C1), 0);
  EXPECT_EQ(p.Last(), State::STATE_C1);
  EXPECT_EQ(client_->RequestState(b, State::STATE_C0), 0);
  EXPECT_EQ(p.Last(), State::STATE_C0);
  EXPECT_EQ(client_->ReleaseClient(b), 0);
  EXPECT_EQ(p.Last(), State::STATE_C1);
  // A reset sets the client's state to 0 and keeps it in the minimum, whereas a release takes the
  // client out of it.
  EXPECT_EQ(client_->ResetClient(a), 0);
  EXPECT_EQ(p.Last(), State::STATE_C0);
  // A request above 1 counts as 1.
  EXPECT_EQ(client_->RequestState(a, static_cast<State>(5)), 0);
  EXPECT_EQ(p.Last(), State::STATE_C1);
  // Every change is passed on, changed or not.
  EXPECT_EQ(client_->RequestState(a, static_cast<State>(3)), 0);
  // Seven entries: 0 from the registration, 1 and 0 from the two requests, 1 from the release of
  // b, 0 from the reset, then 1 twice for the requests of 5 and 3.
  EXPECT_EQ(p.Told(),
            (std::vector<State>{State::STATE_C0, State::STATE_C1, State::STATE_C0, State::STATE_C1,
                                State::STATE_C0, State::STATE_C1, State::STATE_C1}));
}

TEST_F(PowerTest, ALateProviderIsToldTheCombinedRequestsAtOnce) {
  const int a = client_->RegisterClient(3, 4, 1);
  EXPECT_EQ(client_->RequestState(a, State::STATE_C1), 0);
  State state = static_cast<State>(-99);
  // Without a provider the query still writes the client's own state and reports the missing
  // provider only through its status, so a caller gets both.
  EXPECT_EQ(client_->QueryState(a, &state), QVR_STATUS_FEATURE_UNSUPPORTED);
  EXPECT_EQ(state, State::STATE_C1);
  Provider p;
  ASSERT_EQ(provider_->RegisterProvider(3, 4, &p), 0);
  EXPECT_EQ(p.Told(), std::vector<State>{State::STATE_C1});
  EXPECT_EQ(client_->QueryState(a, &state), 0);
  // Unregistered, the requests stay for the next provider.
  EXPECT_EQ(provider_->UnregisterProvider(3, 4), 0);
  Provider q;
  ASSERT_EQ(provider_->RegisterProvider(3, 4, &q), 0);
  EXPECT_EQ(q.Told(), std::vector<State>{State::STATE_C1});
  EXPECT_EQ(p.Told().size(), 1u);
}

// A global 0 caps the streams: min(request 1, global 0) is 0. The later request still returns
// success, although the provider stays at 0.
TEST_F(PowerTest, TheGlobalStateHoldsEveryStreamNowAndLater) {
  Provider early;
  ASSERT_EQ(provider_->RegisterProvider(1, 1, &early), 0);
  const int a = client_->RegisterClient(1, 1, 0);
  ASSERT_EQ(client_->RequestState(a, State::STATE_C1), 0);
  EXPECT_EQ(power_->SetGlobalState(State::STATE_C0), 0);
  EXPECT_EQ(early.Last(), State::STATE_C0);
  ASSERT_EQ(client_->RequestState(a, State::STATE_C1), 0);
  EXPECT_EQ(early.Last(), State::STATE_C0);
  Provider late;
  ASSERT_EQ(provider_->RegisterProvider(2, 2, &late), 0);
  EXPECT_EQ(late.Last(), State::STATE_C0);
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C0);
}

TEST_F(PowerTest, CombinedStateWithoutStreamsIsOne) {
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C1);
}

// The combined state is the minimum over the streams, using the provider's answer where one is
// registered and the stream's own state elsewhere. At the end that is min(1, 0) = 0.
TEST_F(PowerTest, CombinedStateTakesProvidersAnswersAndCurrentStates) {
  Provider p;
  ASSERT_EQ(provider_->RegisterProvider(7, 7, &p), 0);  // told its default 0
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C0);
  const int a = client_->RegisterClient(7, 7, 1);
  ASSERT_EQ(client_->RequestState(a, State::STATE_C1), 0);
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C1);
  const int b = client_->RegisterClient(8, 8, 1);  // no provider: its current state counts
  ASSERT_EQ(client_->ResetClient(b), 0);
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C0);
}

// call picks the branch of the switch in the test, and argument is the client id, stream word,
// state or period for it. Calls 4 and 5 ignore argument.
struct RefusalCase {
  const char* name;
  int call;
  int argument;
  qvrStatus expected;
};

class PowerRefusals : public PowerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(PowerRefusals, AreReportedAndChangeNothing) {
  const RefusalCase& c = GetParam();
  // Starts at 1 so that the last check would show a refused query that had written a state.
  State state = State::STATE_C1;
  qvrStatus sts = 0;
  switch (c.call) {
    case 0:
      sts = client_->RequestState(c.argument, State::STATE_C0);
      break;
    case 1:
      sts = client_->ResetClient(c.argument);
      break;
    case 2:
      sts = client_->ReleaseClient(c.argument);
      break;
    case 3:
      sts = client_->QueryState(c.argument, &state);
      break;
    case 4:
      // The client is a real one, which leaves the null pointer as the only ground for refusal.
      // Registering it without a request keeps the combined state at 1.
      sts = client_->QueryState(client_->RegisterClient(1, 1, 1), nullptr);
      break;
    case 5:
      sts = provider_->RegisterProvider(5, 5, nullptr);
      break;
    case 6:
      sts = provider_->UnregisterProvider(c.argument, c.argument);
      break;
    case 7:
      sts = power_->SetGlobalState(static_cast<State>(c.argument));
      break;
    case 8:
      sts = power_->SetPeriod(c.argument);
      break;
  }
  EXPECT_EQ(sts, c.expected);
  // 60 is the period of a new manager. Only the accepted case, period 10, may move it; 9 is
  // refused, so 10 is the lowest value taken.
  EXPECT_EQ(power_->QueryPeriod(), c.call == 8 && c.expected == 0 ? c.argument : 60);
  EXPECT_EQ(power_->QueryCombinedState(), State::STATE_C1);
  EXPECT_EQ(state, State::STATE_C1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerRefusals,
                         testing::Values(RefusalCase{"request of unknown client", 0, 12345, -702},
                                         RefusalCase{"reset of unknown client", 1, 1, -702},
                                         RefusalCase{"release of unknown client", 2, 0, -702},
                                         RefusalCase{"query of unknown client", 3, 7, -702},
                                         RefusalCase{"query into null", 4, 0, -101},
                                         RefusalCase{"null provider", 5, 0, -101},
                                         RefusalCase{"unregister of unknown stream", 6, 9, -702},
                                         RefusalCase{"global state 2", 7, 2, -2},
                                         RefusalCase{"global state -1", 7, -1, -2},
                                         RefusalCase{"period 9", 8, 9, -2},
                                         RefusalCase{"period 10", 8, 10, 0}),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so "global state -1" becomes "globalstate1" beside
                           // "globalstate2".
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST(PowerClientIds, AreTheLow32BitsOfTheTextsFnv1aHash) {
  // "123\n"
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char ch : std::string("123\n")) {
    // XOR before multiplication is what makes this FNV-1a and not FNV-1. The unsigned product
    // wraps modulo 2^64, as the hash requires.
    hash ^= ch;
    hash *= 0x100000001B3ull;
  }
  EXPECT_EQ(PowerStateManager::ClientId(1, 2, 3), static_cast<int>(static_cast<uint32_t>(hash)));
  EXPECT_EQ(PowerStateManager::ClientId(1, 2, 3), PowerStateManager::ClientId(1, 2, 3));
  // Upper-case hexadecimal without padding: (0xAB, 0xC, 0xD) is "ABCD\n", as is (0xA, 0xBC, 0xD).
  EXPECT_EQ(PowerStateManager::ClientId(0xAB, 0xC, 0xD),
            PowerStateManager::ClientId(0xA, 0xBC, 0xD));
  EXPECT_NE(PowerStateManager::ClientId(1, 2, 3), PowerStateManager::ClientId(3, 2, 1));
  // Negative words as unsigned: "FFFFFFFFFFFFFFFFFFFFFFFF\n" (the longest text).
  EXPECT_EQ(PowerStateManager::ClientId(~0u, -1, -1), PowerStateManager::ClientId(~0u, -1, -1));
  EXPECT_EQ(PowerStateManager::ProviderKey(1, 2), 0x0000000100000002ull);
  EXPECT_EQ(PowerStateManager::ProviderKey(-1, 0), 0xFFFFFFFF00000000ull);
  // The second word is sign-extended to 64 bits, so -1 fills the upper half too, although the
  // first word is 0.
  EXPECT_EQ(PowerStateManager::ProviderKey(0, -1), 0xFFFFFFFFFFFFFFFFull);
}

TEST(PowerManagerLife, OneManagerPerProcessUntilItsLastRelease) {
  QVRBase* first = nullptr;
  QVRBase* second = nullptr;
  // Points somewhere on purpose, to show that a failed Create sets the result to null.
  QVRBase* bad = reinterpret_cast<QVRBase*>(&first);
  ASSERT_EQ(PowerStateManager::Create(QVRPowerState::CUID, &first), 0);
  ASSERT_EQ(PowerStateManager::Create(QVRPowerStateServiceProvider::CUID, &second), 0);
  EXPECT_EQ(PowerStateManager::Create(0x12345678, &bad), QVR_STATUS_HANDLE_INVALID);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(static_cast<void*>(first->QueryInstance(QVRPowerStateServiceProvider::CUID)),
            static_cast<void*>(second));
  EXPECT_EQ(first->QueryInstance(QVRPowerStateServiceClient::CUID2),
            first->QueryInstance(QVRPowerStateServiceClient::CUID));
  auto* power = static_cast<QVRPowerState*>(first);
  ASSERT_EQ(power->SetPeriod(25), 0);
  auto* client = static_cast<QVRPowerStateServiceClient*>(
      first->QueryInstance(QVRPowerStateServiceClient::CUID));
  const int id = client->RegisterClient(1, 2, 3);
  first->Release();
  EXPECT_EQ(power->QueryPeriod(), 25);  // the second reference keeps it
  second->Release();
  // A new manager: empty maps and the first period.
  QVRBase* next = nullptr;
  ASSERT_EQ(PowerStateManager::Create(QVRPowerStateServiceClient::CUID, &next), 0);
  auto* nextClient = static_cast<QVRPowerStateServiceClient*>(next);
  // The id depends only on (1, 2, 3) and would come out the same again. It is refused because the
  // new manager has no such client.
  EXPECT_EQ(nextClient->RequestState(id, State::STATE_C0), -702);
  EXPECT_EQ(static_cast<QVRPowerState*>(next->QueryInstance(QVRPowerState::CUID))->QueryPeriod(),
            60);
  next->Release();
}

// Creations racing the last Release never take up a manager that is being destroyed.
TEST(PowerManagerLife, CreationsAndLastReleasesRace) {
  // Holds the threads back until all are started, so that their creations and releases overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 500; ++i) {
        QVRBase* base = nullptr;
        ASSERT_EQ(PowerStateManager::Create(QVRPowerStateServiceClient::CUID, &base), 0);
        auto* client = static_cast<QVRPowerStateServiceClient*>(base);
        // Each thread and round has its own stream, so the threads share the manager but never
        // each other's requests or providers.
        const int id = client->RegisterClient(t, i, 0);
        EXPECT_EQ(client->RequestState(id, State::STATE_C1), 0);
        Provider p;
        auto* provider = static_cast<QVRPowerStateServiceProvider*>(
            base->QueryInstance(QVRPowerStateServiceProvider::CUID));
        EXPECT_EQ(provider->RegisterProvider(t, i, &p), 0);
        // p lives on this round's stack, while another thread may keep the manager alive. It has
        // to be unregistered before the round ends.
        EXPECT_EQ(provider->UnregisterProvider(t, i), 0);
        base->Release();
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
}

}  // namespace
