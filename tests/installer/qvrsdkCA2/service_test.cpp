// Deleting a service: the service control stand-in holds the service in each state (the status
// record of a daemon that is this test process), and the action's sleeps run on the test clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <chrono>
#include <string>
#include <vector>

#include "platform/msi/wcautil.h"
#include "platform/scm/scm_internal.h"
#include "platform/scm/winsvc.h"
#include "tests/installer/qvrsdkCA2/action_fixture.h"
#include "platform/win32/clock.h"

extern "C" UINT DelServiceCA(MSIHANDLE install);

namespace {

const std::u16string kService = u"TessaviewNox";

enum class Held { Absent, NeverStarted, Running, StopPending };

void CreateService(Held held, DWORD waitHint) {
  if (held == Held::Absent) return;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service =
      CreateServiceW(manager, kService.c_str(), kService.c_str(), SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     u"/nonexistent/TessaviewNox", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (held == Held::NeverStarted) return;
  // A run whose daemon is this process: it lives as long as the test does.
  platform::scm::StatusRecord record;
  record.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  record.status.dwCurrentState = held == Held::Running ? SERVICE_RUNNING : SERVICE_STOP_PENDING;
  record.status.dwWaitHint = waitHint;
  record.status.dwProcessId = static_cast<DWORD>(::getpid());
  record.daemon = static_cast<uint32_t>(::getpid());
  ASSERT_TRUE(platform::scm::WriteStatus(kService, record));
}

// A clock on which every timed wait ends at once, the time moved on to its deadline: the action's
// sleeps take no real time and are kept, in order, with their lengths.
class SkippingClock : public platform::Clock {
 public:
  explicit SkippingClock(platform::Nanoseconds start = std::chrono::hours(1)) : now_(start) {}
  platform::Nanoseconds Monotonic() const override {
    std::lock_guard guard(mutex_);
    return now_;
  }
  platform::Nanoseconds WallTime() const override { return Monotonic() + wallStart_; }
  void WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                 platform::Nanoseconds deadline) override {
    std::lock_guard guard(mutex_);
    if (deadline <= now_) return;
    waits_.push_back(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_).count()));
    now_ = deadline;
  }
  bool IsManual() const override { return true; }
  void CarryForward(platform::Nanoseconds by) override {
    std::lock_guard guard(mutex_);
    now_ += by;
  }
  std::vector<uint64_t> waits() const {
    std::lock_guard guard(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  platform::Nanoseconds now_;
  platform::Nanoseconds wallStart_ = platform::RealClock().WallTime();
  std::vector<uint64_t> waits_;
};

// Runs the action with its sleeps on the skipping clock (from `start` or the real clock's time,
// whichever is later); `sleeps` gets their lengths in ms.
catest::ActionRun RunOnTheTestClock(const std::u16string& data, std::vector<uint64_t>& sleeps,
                                    platform::Nanoseconds start = std::chrono::hours(1)) {
  SkippingClock clock(start);
  platform::SetClock(&clock);
  catest::ActionRun run = catest::Run(DelServiceCA, {{u"CustomActionData", data}}, false);
  platform::SetClock(nullptr);
  sleeps = clock.waits();
  return run;
}

bool ServiceExists() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, kService.c_str(), SERVICE_QUERY_STATUS);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

struct Case {
  const char* name;
  Held held;
  DWORD waitHint;
  UINT result;
  const char* rebootFlag;
  size_t pendingPolls;  // "Service is in state STOP_PENDING..." lines, each followed by a sleep
  uint64_t pollMs;      // of this length; then 2 s before the deletion check
  const char* line;     // a line the action logs
  bool remains;
};

class DelService : public testing::TestWithParam<Case> {};

TEST_P(DelService, DeletesWaitsBoundedAndFlagsAServiceThatStays) {
  const Case& c = GetParam();
  CreateService(c.held, c.waitHint);
  std::vector<uint64_t> sleeps;
  const catest::ActionRun run = RunOnTheTestClock(kService, sleeps);
  EXPECT_EQ(run.result, c.result) << run.Text();
  EXPECT_EQ(catest::RebootFlag(), c.rebootFlag);
  EXPECT_EQ(run.Count("Service is in state STOP_PENDING..."), c.pendingPolls) << run.Text();
  std::vector<uint64_t> expected(c.pendingPolls, c.pollMs);
  if (c.held != Held::Absent) expected.push_back(2000);
  EXPECT_EQ(sleeps, expected);
  EXPECT_TRUE(run.Logged(std::string("DelServiceCA:  ") + c.line)) << run.Text();
  EXPECT_EQ(ServiceExists(), c.remains);
}

INSTANTIATE_TEST_SUITE_P(
    States, DelService,
    testing::Values(Case{"Absent", Held::Absent, 0, 0, "<absent>", 0, 0,
                         "Error 0x80070424: Service 'TessaviewNox' not found", false},
                    Case{"StoppedIsDeletedAtOnce", Held::NeverStarted, 0, 0, "<absent>", 0, 0,
                         "Service is deleted. Reboot is not required.", false},
                    Case{"RunningStaysMarkedAndFlagsAReboot", Held::Running, 0, 0, "1", 0, 0,
                         "Service is not deleted. Reboot is required. Scheduling reboot...", true},
                    // A long hint polls every 3 s (a tenth of it, at most 3 s), a short one every 1
                    // s; the wait gives up once more than 30 s have passed since its first query.
                    Case{"StopPendingLongHintPollsEvery3s", Held::StopPending, 50000, 0, "1", 11,
                         3000, "Waiting for service stop timeout.", true},
                    Case{"StopPendingShortHintPollsEvery1s", Held::StopPending, 2000, 0, "1", 31,
                         1000, "Waiting for service stop timeout.", true},
                    Case{"StopPendingMiddleHint", Held::StopPending, 15000, 0, "1", 21, 1500,
                         "Waiting for service stop timeout.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop wait measures its 30 s with the 32-bit tick count, as a difference: a wait during which
// the count wraps (every 49.7 days of uptime) polls as long as any other.
TEST(DelServiceWrap, TheStopWaitLastsItsTimeAcrossTheTickCountsWrap) {
  CreateService(Held::StopPending, 2000);
  // 5 s before the next wrap of the tick count after the real clock's time.
  constexpr uint64_t kWrapMs = uint64_t{1} << 32;
  const uint64_t nowMs = platform::NowMs();
  const platform::Nanoseconds start =
      std::chrono::milliseconds((nowMs / kWrapMs + 1) * kWrapMs - 5000);
  std::vector<uint64_t> sleeps;
  const catest::ActionRun run = RunOnTheTestClock(kService, sleeps, start);
  EXPECT_EQ(run.Count("Service is in state STOP_PENDING..."), 31u) << run.Text();
  EXPECT_TRUE(run.Logged("DelServiceCA:  Waiting for service stop timeout.")) << run.Text();
  std::vector<uint64_t> expected(31, 1000);
  expected.push_back(2000);
  EXPECT_EQ(sleeps, expected);
}

TEST(DelServiceMarked, ASecondRunFindsItMarkedAndFailsWithAReboot) {
  CreateService(Held::Running, 0);
  std::vector<uint64_t> sleeps;
  ASSERT_EQ(RunOnTheTestClock(kService, sleeps).result, 0u);
  catest::SetMachineString(catest::kRebootKey, u"RebootRequired", u"0");
  const catest::ActionRun second = RunOnTheTestClock(kService, sleeps);
  EXPECT_EQ(second.result, 0x80070430u) << second.Text();
  EXPECT_TRUE(
      second.Logged("DelServiceCA:  Service already marked for deletion. Reboot is "
                    "required..."))
      << second.Text();
  EXPECT_EQ(catest::RebootFlag(), "1");
  EXPECT_TRUE(sleeps.empty());
}

struct DataCase {
  const char* name;
  std::u16string data;
  UINT result;
  const char* line;
};

class DelServiceData : public testing::TestWithParam<DataCase> {};

TEST_P(DelServiceData, BadNamesFailBeforeAnyDeletion) {
  CreateService(Held::NeverStarted, 0);
  std::vector<uint64_t> sleeps;
  const catest::ActionRun run = RunOnTheTestClock(GetParam().data, sleeps);
  EXPECT_EQ(run.result, GetParam().result) << run.Text();
  EXPECT_EQ(run.Count(GetParam().line), 1u) << run.Text();
  EXPECT_TRUE(ServiceExists());
  EXPECT_EQ(catest::RebootFlag(), "<absent>");
}

INSTANTIATE_TEST_SUITE_P(
    Data, DelServiceData,
    testing::Values(DataCase{"Empty", u"", 0x8007007Bu, "Error 0x8007007b: OpenService('') failed"},
                    DataCase{"Longest", std::u16string(258, u'S'), 0x8007007Bu, "OpenService('SSS"},
                    DataCase{"OneTooLong", std::u16string(259, u'S'), 34u, "wcsncpy_s('SSS"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
