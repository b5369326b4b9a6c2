// The camera-service status monitor over the service-control stand-in, with the manager tests'
// daemon registered as TessaviewNox: what is handed over when the service stops, starts and is
// killed, and two monitors of one process sharing the named wake event.
#include "service/isourceprovider/service_status_monitor.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/scm/winsvc.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/event_recorder.h"
#include "tests/support/service_status.h"

namespace {

using TessaviewCam::ServiceStatusMonitor;

constexpr uint64_t kBoundMs = 20000;  // hang guard of every wait
constexpr char kArmed[] = "Service status monitor armed";

// Whether `f` ends within the bound. One that does not is left running (its future is leaked), so
// that a failing test reports instead of waiting for it in the future's destructor.
template <class T>
bool EndsInTime(std::future<T>& f) {
  if (f.wait_for(std::chrono::milliseconds(kBoundMs)) == std::future_status::ready) return true;
  new std::future<T>(std::move(f));
  return false;
}

class MonitorTest : public testing::Test {
 public:
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    if (service_) {
      SERVICE_STATUS status{};
      if (tstest::ServiceState(service_) != SERVICE_STOPPED) {
        ControlService(service_, SERVICE_CONTROL_STOP, &status);
        tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs);
      }
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
  }
  void Register() {
    const std::u16string path = u"\"" + platform::Utf8ToUtf16(TS_SCM_TEST_DAEMON) + u"\"";
    service_ = CreateServiceW(manager_, u"TessaviewNox", nullptr, SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  void Start() {
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING, kBoundMs));
  }
  void Stop() {
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED, kBoundMs));
  }
  void Kill() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
    ASSERT_NE(status.dwProcessId, 0u);
    ASSERT_EQ(::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL), 0);
  }
  // A monitor that records its hand-overs, once it is armed past its first notification.
  std::unique_ptr<ServiceStatusMonitor> Monitor(tstest::EventRecorder<unsigned long>& masks) {
    const size_t armed = ArmedCount();
    auto monitor = std::make_unique<ServiceStatusMonitor>(
        [&masks](unsigned long mask) { masks.Record(mask); });
    EXPECT_TRUE(tstest::Eventually([&] { return ArmedCount() > armed; }, kBoundMs));
    return monitor;
  }
  size_t ArmedCount() {
    size_t n = 0;
    for (const auto& r : log_.Records()) n += r.message == kArmed;
    return n;
  }

  tstest::CapturingLogger log_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(MonitorTest, WithoutTheServiceConstructionFailsWithItsText) {
  try {
    ServiceStatusMonitor monitor([](unsigned long) {});
    FAIL() << "constructed without the service";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Failed open nox service control handler, errorcode : 1060");
  }
}

TEST_F(MonitorTest, HandsOverStopStartAndAKilledDaemon) {
  Register();
  Start();
  tstest::EventRecorder<unsigned long> masks;
  auto monitor = Monitor(masks);
  // The running state it found is not handed over: the stop is the first thing told.
  struct Step {
    const char* what;
    void (MonitorTest::*act)();
    unsigned long mask;
  };
  const Step steps[] = {
      {"stopped", &MonitorTest::Stop, SERVICE_NOTIFY_STOPPED},
      {"started", &MonitorTest::Start, SERVICE_NOTIFY_RUNNING},
      {"killed", &MonitorTest::Kill, SERVICE_NOTIFY_STOPPED},
      {"started again", &MonitorTest::Start, SERVICE_NOTIFY_RUNNING},
  };
  std::vector<unsigned long> want;
  for (const Step& step : steps) {
    (this->*step.act)();
    want.push_back(step.mask);
    ASSERT_TRUE(masks.WaitForCount(want.size(), kBoundMs)) << step.what;
    EXPECT_EQ(masks.Events(), want) << step.what;
  }
  auto done = std::async(std::launch::async, [&] { monitor.reset(); });
  ASSERT_TRUE(EndsInTime(done));
  EXPECT_EQ(masks.Events(), want);
}

// Two monitors on the one named event: neither's shutdown takes the other's wake, and a signal
// on the event (as another provider's shutdown gives) makes nobody hand over a stale mask.
TEST_F(MonitorTest, MonitorsSharingTheEventKeepTheirOwnWakes) {
  Register();
  Start();
  tstest::EventRecorder<unsigned long> first, second;
  auto a = Monitor(first);
  auto b = Monitor(second);
  Stop();
  ASSERT_TRUE(first.WaitForCount(1, kBoundMs));
  ASSERT_TRUE(second.WaitForCount(1, kBoundMs));

  HANDLE shared = CreateEventExA(nullptr, ServiceStatusMonitor::kWakeEventName, 0,
                                 SYNCHRONIZE | EVENT_MODIFY_STATE);
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(SetEvent(shared));
  auto ended = std::async(std::launch::async, [&] { a.reset(); });
  ASSERT_TRUE(EndsInTime(ended)) << "a shutdown that never returns";
  ASSERT_TRUE(SetEvent(shared));

  Start();
  ASSERT_TRUE(second.WaitForCount(2, kBoundMs));
  EXPECT_EQ(second.Events(),
            std::vector<unsigned long>({SERVICE_NOTIFY_STOPPED, SERVICE_NOTIFY_RUNNING}));
  EXPECT_EQ(first.Events(), std::vector<unsigned long>({SERVICE_NOTIFY_STOPPED}));
  ended = std::async(std::launch::async, [&] { b.reset(); });
  ASSERT_TRUE(EndsInTime(ended));
  EXPECT_EQ(second.Size(), 2u);
  CloseHandle(shared);
}

// A hand-over still running holds the destructor: what its handler reaches stays usable.
TEST_F(MonitorTest, DestructionWaitsForARunningHandOver) {
  Register();
  Start();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> finished{false};
  const size_t armed = ArmedCount();
  auto monitor = std::make_unique<ServiceStatusMonitor>([&](unsigned long) {
    entered.set_value();
    released.wait_for(std::chrono::milliseconds(kBoundMs));
    finished = true;
  });
  ASSERT_TRUE(tstest::Eventually([&] { return ArmedCount() > armed; }, kBoundMs));
  Stop();
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::milliseconds(kBoundMs)),
            std::future_status::ready);
  auto ended = std::async(std::launch::async, [&] { monitor.reset(); });
  EXPECT_NE(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
  release.set_value();
  ASSERT_TRUE(EndsInTime(ended));
  EXPECT_TRUE(finished);
}

}  // namespace
