/*
 * Drives nox::Service with a fake camera factory, a clock moved by hand and a capturing logger,
 * then checks the device, counters, log lines and event-log entries it leaves. ServiceFixture owns
 * these parts; its Run turns a Step into calls on the service and waits for the background tasks
 * to settle, so expectations read a state at rest. One table plays step sequences through the
 * fixture, and further tests cover logging, teardown, failed opens, the bridge and driver paths.
 * Device registration is read from the shared nox::Platform::Instance(), so a service must be gone
 * before the next test counts devices.
 */
#include "service/host/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camsim/vcam.h"
#include "platform/com/objbase.h"
#include "platform/eventlog/eventlog.h"
#include "service/host/device_platform.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/host/service_fakes.h"

namespace {

using namespace tstest;

// Plug and Unplug also change what the factory reports; the Driver steps send only the
// notification. Elapse needs an earlier Resume, whose watchdog it lets run out.
enum class Step { Suspend, Resume, Unplug, Plug, Elapse, DriverPlug, DriverUnplug };

struct EventCase {
  const char* name;
  bool presentAtStart;
  std::vector<Step> steps;
  bool hasDevice;
  // Compared only for rows that start with a camera and end with a device; elsewhere its value has
  // no effect.
  bool sameDevice;  // the device made at construction (with hasDevice)
  bool window;
  // Expected totals at the end of the steps. A start without a camera already counts as one
  // removal, so such rows begin at 0 and 1.
  int64_t connectCounter;
  int64_t disconnectCounter;
  int reinitializations;
};

class ServiceFixture {
 public:
  // Presence is set before the service is built because construction already looks for the camera:
  // a present one is opened once there, an absent one not at all.
  explicit ServiceFixture(bool present) {
    factory->present = present;
    // Entries can arrive from the service's tasks as well as from this thread, hence the lock.
    service = std::make_unique<nox::Service>(factory, [this](std::u16string text, WORD type) {
      std::lock_guard<std::mutex> lock(eventsMutex);
      events.emplace_back(platform::Utf16ToUtf8(text), type);
    });
    wrapper = factory->lastWrapper;
    initial = service->DeviceForTesting();
  }
  // Destroys the service on a second thread, because its destructor waits for watchdogs that wake
  // only when this thread advances the clock.
  ~ServiceFixture() {
    // The clock keeps moving while the service waits for its tasks, so a watchdog still asleep
    // (or just about to sleep) runs out.
    std::atomic<bool> done{false};
    std::thread teardown([&] {
      service.reset();
      done = true;
    });
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!done && std::chrono::steady_clock::now() < end) {
      clock.clock.Advance(nox::Service::kResumeWindowMs);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Past the guard time, join would block forever, so the whole test program is ended with a
    // message instead.
    if (!done) {
      std::fprintf(stderr, "the service's teardown hangs\n");
      std::abort();
    }
    teardown.join();
  }

  // Every task but the watchdogs asleep on the clock has ended.
  bool Settle() {
    // A sleeping watchdog counts once as a running task and once as a pending wait. After two
    // resumes the service is at rest at 2 == 2; after Elapse only 0 == 0 will do, so the
    // watchdogs' own work has finished too.
    return Eventually(
        [&] { return service->RunningTasksForTesting() == clock.clock.PendingWaits(); });
  }

  void Run(Step step) {
    switch (step) {
      case Step::Suspend:
        service->OnSuspend();
        break;
      case Step::Resume:
        service->OnResume();
        break;
      case Step::Unplug:
        // The factory must change before the notification, so that a task started by it finds the
        // camera already gone.
        factory->present = false;
        service->OnDisconnect(kCameraPath);
        break;
      case Step::Plug:
        factory->present = true;
        service->OnConnect(kCameraPath);
        break;
      case Step::Elapse:
        // The watchdog must be asleep before the clock moves; a wait begun after the advance would
        // count its window from the new time and stay pending.
        ASSERT_TRUE(clock.clock.WaitForPendingWaits(1));
        clock.clock.Advance(nox::Service::kResumeWindowMs);
        // Every watchdog was posted at the same time: all of them wake now.
        ASSERT_TRUE(Eventually([&] { return clock.clock.PendingWaits() == 0; }));
        break;
      case Step::DriverPlug:
        service->OnConnect(kDriverPath);
        break;
      case Step::DriverUnplug:
        service->OnDisconnect(kDriverPath);
        break;
    }
    // Shared end of every step: the next step or expectation must not race with tasks this one
    // started.
    ASSERT_TRUE(Settle());
  }

  // Declared ahead of the service so that the clock is installed before the service exists and
  // outlives it.
  ClockInstall clock;
  CapturingLogger log{qvrlog::kDebug};
  std::shared_ptr<FakeCameraFactory> factory = std::make_shared<FakeCameraFactory>();
  std::mutex eventsMutex;
  std::vector<std::pair<std::string, WORD>> events;
  std::unique_ptr<nox::Service> service;
  // Not owned: the factory hands the wrapper over in a unique_ptr, so this pointer must not be
  // used once the service is gone.
  CountingWrapper* wrapper = nullptr;
  // Holding a reference keeps the first device's memory in use, so a replacement can't get the
  // same address and pass for it in the comparison.
  std::shared_ptr<nox::CaptureDevice> initial;
};

class ServiceEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(ServiceEventTest, EndsInTheStateOfTheTable) {
  const EventCase& c = GetParam();
  ServiceFixture f(c.presentAtStart);
  for (Step step : c.steps) {
    f.Run(step);
    // A failed ASSERT inside Run leaves only Run, so the loop has to stop the test itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  const nox::Service::State state = f.service->StateForTesting();
  EXPECT_EQ(state.hasDevice, c.hasDevice);
  EXPECT_EQ(state.suspendResumeState, c.window);
  EXPECT_EQ(state.connectCounter, c.connectCounter);
  EXPECT_EQ(state.disconnectCounter, c.disconnectCounter);
  EXPECT_EQ(f.wrapper->reinitializations.load(), c.reinitializations);
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), c.hasDevice ? 1 : 0);
  if (c.hasDevice && c.presentAtStart) {
    EXPECT_EQ(f.service->DeviceForTesting() == f.initial, c.sameDevice);
  }
}

using S = Step;
// Columns follow EventCase. An arrival is acted on only while the counters differ: StartAbsent
// ends at 0 and 1, a Plug makes that 1 and 1 with one initialization, and a second Plug changes
// nothing. In an open window with no device, the arrival initializes the camera once, and the
// watchdog does so again when it makes the device, hence 1 and then 2 in the two
// ArrivalInTheWindow and WatchdogMakes rows.
const EventCase kEventCases[] = {
    {"StartPresent", true, {}, true, true, false, 0, 0, 1},
    {"StartAbsent", false, {}, false, false, false, 0, 1, 0},
    {"StartAbsentThenPlug", false, {S::Plug}, true, false, false, 1, 1, 1},
    {"TwoArrivalsInitialiseOnce", false, {S::Plug, S::Plug}, true, false, false, 1, 1, 1},
    {"ArrivalWhileRunningChangesNothing", true, {S::Plug}, true, true, false, 0, 0, 1},
    {"UnplugTearsDown", true, {S::Unplug}, false, false, false, 0, 1, 1},
    {"UnplugPlugMakesANewDevice", true, {S::Unplug, S::Plug}, true, false, false, 1, 1, 2},
    {"SuspendResumeKeepsTheDevice",
     true,
     {S::Suspend, S::Resume, S::Elapse},
     true,
     true,
     false,
     0,
     0,
     1},
    {"WindowStaysOpenUntilTheWatchdog", true, {S::Suspend, S::Resume}, true, true, true, 0, 0, 1},
    {"UnplugInTheWindowKeepsTheDevice", true, {S::Suspend, S::Unplug}, true, true, true, 0, 1, 1},
    {"UnplugPlugInTheWindowReopens",
     true,
     {S::Suspend, S::Resume, S::Unplug, S::Plug, S::Elapse},
     true,
     true,
     false,
     1,
     1,
     2},
    {"GoneAfterResumeTearsDown",
     true,
     {S::Suspend, S::Resume, S::Unplug, S::Elapse},
     false,
     false,
     false,
     0,
     1,
     1},
    {"SuspendAfterResumeOutlivesTheWatchdog",
     true,
     {S::Suspend, S::Resume, S::Suspend, S::Elapse},
     true,
     true,
     true,
     0,
     0,
     1},
    {"TwoPairsOnlyTheLastWatchdogActs",
     true,
     {S::Suspend, S::Resume, S::Suspend, S::Resume, S::Elapse},
     true,
     true,
     false,
     0,
     0,
     1},
    {"SuspendWithoutADevice", false, {S::Suspend}, false, false, true, 0, 1, 0},
    {"ArrivalInTheWindowWithoutADeviceWaitsForTheWatchdog",
     false,
     {S::Suspend, S::Resume, S::Plug},
     false,
     false,
     true,
     1,
     1,
     1},
    {"WatchdogMakesTheDeviceAfterAnArrivalInTheWindow",
     false,
     {S::Suspend, S::Resume, S::Plug, S::Elapse},
     true,
     false,
     false,
     1,
     1,
     2},
    {"DriverEventsLeaveTheCamera",
     true,
     {S::DriverPlug, S::DriverUnplug},
     true,
     true,
     false,
     0,
     0,
     1},
};
// The row name becomes part of the test name, so it must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Events, ServiceEventTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Matches a whole message, not a part of one.
bool Logged(CapturingLogger& log, const std::string& text) {
  for (const LogRecord& r : log.Records()) {
    if (r.message == text) return true;
  }
  return false;
}

TEST(ServiceTest, WatchdogOfTheLastResumeResumesTheDevice) {
  ServiceFixture f(true);
  f.Run(Step::Suspend);
  f.Run(Step::Resume);
  EXPECT_FALSE(Logged(f.log, "StartResumedWatchdog elapsed."));
  f.Run(Step::Elapse);
  EXPECT_TRUE(Logged(f.log, "StartResumedWatchdog elapsed."));
  // rfind from position 0 can match only at the start, so this asks whether the latest wrapper
  // call begins with "restore".
  EXPECT_EQ(f.wrapper->calls.back().rfind("restore", 0), 0u);
}

TEST(ServiceTest, RemovalInTheWindowLogsTheOpenWindow) {
  ServiceFixture f(true);
  f.Run(Step::Suspend);
  f.Run(Step::Unplug);
  EXPECT_TRUE(Logged(f.log, "m_suspendResumeState = true."));
  f.Run(Step::Resume);
  f.Run(Step::Plug);
  // The line shows connect counter 0 beside disconnect counter 1: it is written before this
  // arrival is counted.
  EXPECT_TRUE(Logged(f.log,
                     "cameraExists true ( m_suspendResumeState = true, m_connectCounter = 0, "
                     "m_disconnectCounter = 1 )."));
}

TEST(ServiceTest, TeardownDuringAWatchdogLeavesNoDeviceRegistered) {
  auto f = std::make_unique<ServiceFixture>(false);
  f->Run(Step::Suspend);
  f->Run(Step::Resume);
  f->Run(Step::Plug);
  ASSERT_TRUE(f->clock.clock.WaitForPendingWaits(1));
  // The watchdog makes the device while the teardown waits for it.
  std::thread teardown([&] { f->service.reset(); });
  ASSERT_TRUE(Eventually([&] { return f->clock.clock.PendingWaits() == 1; }));
  // Has to come before the join: the teardown waits for the watchdog, which sleeps until the clock
  // moves.
  f->clock.clock.Advance(nox::Service::kResumeWindowMs);
  teardown.join();
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 0);
  // The service pointer is already null here, so the fixture's destructor has nothing to wait for.
  f.reset();
}

// Built without ServiceFixture because the wrapper must report the mismatch while the service is
// being constructed.
TEST(ServiceTest, FirmwareMismatchGoesToTheEventLogAndTheDeviceIsMade) {
  ClockInstall clock;
  CapturingLogger log{qvrlog::kDebug};
  auto factory = std::make_shared<FakeCameraFactory>();
  std::vector<std::pair<std::string, WORD>> events;
  struct MismatchFactory : FakeCameraFactory {
    std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override {
      auto w = std::make_unique<CountingWrapper>();
      w->firmwareMatches = false;
      return w;
    }
  };
  auto mismatch = std::make_shared<MismatchFactory>();
  {
    nox::Service service(mismatch, [&](std::u16string text, WORD type) {
      events.emplace_back(platform::Utf16ToUtf8(text), type);
    });
    EXPECT_TRUE(service.StateForTesting().hasDevice);
  }
  const std::string text = "FW Version Mismatch. Expected Version:5.1.2 Actual Version: 5.0.9";
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, text);
  // Type 1 is an error entry.
  EXPECT_EQ(events[0].second, 1);
  EXPECT_TRUE(Logged(log, text));
}

TEST(ServiceTest, FailedReopenInAnArrivalIsLoggedAndLeavesNoDevice) {
  ServiceFixture f(false);
  // Setting this after construction is early enough, since a start without a camera initializes
  // nothing.
  f.wrapper->failReinitialize = true;
  f.Run(Step::Plug);
  EXPECT_FALSE(f.service->StateForTesting().hasDevice);
  EXPECT_TRUE(Logged(f.log, "CameraException: InitCamera failed"));
  // Counters already equal: a second arrival does nothing until the next removal.
  f.wrapper->failReinitialize = false;
  f.Run(Step::Plug);
  EXPECT_FALSE(f.service->StateForTesting().hasDevice);
  // The failed arrival was still counted, leaving 1 and 1. This removal makes the counters differ
  // again, so the next Plug opens the camera.
  f.Run(Step::Unplug);
  f.Run(Step::Plug);
  EXPECT_TRUE(f.service->StateForTesting().hasDevice);
}

// No virtual driver is installed in this process, so the bridge fails, yet the camera's own device
// must stay registered.
TEST(ServiceTest, BridgeThatCannotBeBuiltLeavesTheDeviceRegistered) {
  ServiceFixture f(true);
  EXPECT_FALSE(f.service->HasBridgeForTesting());
  EXPECT_TRUE(Logged(f.log, "Failed Creating bridgeU for driver"));
  EXPECT_TRUE(Logged(f.log, "Tessaview Nox Driver not found"));
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 1);
}

// The bridge is made only where the virtual driver's source runs in the service's process, and
// then only if the driver is listed; it goes with the camera.
struct BridgeCase {
  const char* name;
  bool sourceInstalled;
  // Read only when the source is installed.
  bool driverPresent;
  bool bridge;
  // Part of an expected message, or null when there is nothing to look for.
  const char* logged;
};

class ServiceBridgeTest : public ::testing::TestWithParam<BridgeCase> {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
  void TearDown() override {
    // Runs for every case, including the one that never installed a driver, and before COM is shut
    // down.
    camsim::VirtualCameraDriver::Remove();
    CoUninitialize();
  }
};

TEST_P(ServiceBridgeTest, BridgeIsMadeOnlyForAListedDriver) {
  const BridgeCase& c = GetParam();
  auto driver = std::make_shared<camsim::VirtualCameraDriver>();
  if (c.sourceInstalled) {
    ASSERT_EQ(driver->Install(), S_OK);
    driver->SetPresent(c.driverPresent);
  }
  {
    // The inner scope ends the service before the driver object and COM go away.
    ServiceFixture f(true);
    EXPECT_EQ(f.service->HasBridgeForTesting(), c.bridge);
    // The failure line must appear exactly when there is no bridge.
    EXPECT_EQ(Logged(f.log, "Failed Creating bridgeU for driver"), !c.bridge);
    if (c.logged) {
      bool found = false;
      for (const LogRecord& r : f.log.Records())
        found |= r.message.find(c.logged) != std::string::npos;
      EXPECT_TRUE(found) << c.logged;
    }
    EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 1);
    f.Run(Step::Unplug);
    EXPECT_FALSE(f.service->HasBridgeForTesting());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Driver, ServiceBridgeTest,
    ::testing::Values(BridgeCase{"Listed", true, true, true, nullptr},
                      BridgeCase{"NotListed", true, false, false, "Tessaview Nox Driver not found"},
                      BridgeCase{"NoSourceInProcess", false, false, false,
                                 "No video-input devices are listed in this process"}),
    [](const auto& info) { return std::string(info.param.name); });

// An open that fails during construction reaches the caller as CameraException, unlike one in an
// arrival, which is caught and logged. No device may stay registered afterwards.
TEST(ServiceTest, ExceptionFromConstructionLeaves) {
  ClockInstall clock;
  CapturingLogger log;
  struct Failing : FakeCameraFactory {
    std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override {
      auto w = std::make_unique<CountingWrapper>();
      w->failReinitialize = true;
      return w;
    }
  };
  auto factory = std::make_shared<Failing>();
  EXPECT_THROW(nox::Service(factory, nullptr), nox::CameraException);
  EXPECT_EQ(nox::Platform::Instance().QueryDeviceNum(0), 0);
}

struct PathCase {
  std::u16string path;
  bool virtualDriver;
};
class VirtualDriverPathTest : public ::testing::TestWithParam<PathCase> {};
// A path counts as the virtual driver's when it contains "root" anywhere, in any mix of cases:
// "abcRoOtdef" does, while "ROO" and the empty path don't.
TEST_P(VirtualDriverPathTest, RootInAnyCase) {
  EXPECT_EQ(nox::Service::Driver::IsVirtualDriverPath(GetParam().path), GetParam().virtualDriver);
}
INSTANTIATE_TEST_SUITE_P(
    Paths, VirtualDriverPathTest,
    ::testing::Values(PathCase{kDriverPath, true}, PathCase{u"\\\\?\\ROOT#x", true},
                      PathCase{u"abcRoOtdef", true}, PathCase{kCameraPath, false},
                      PathCase{u"", false}, PathCase{u"ROO", false},
                      // Only the low byte of each unit counts: U+014F reads as 'O'.
                      PathCase{u"R\u014FOT", true}));

}  // namespace
