// Cameras coming and going under the running device manager, with camsim in this process and in
// a process of its own: arrival in any order and with delays, removal, DFU mode, sleep and resume,
// a refused notification registration, the version record read at every arrival.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "camsim/camera.h"
#include "camsim/gvd.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "tests/hwlib/api/device/event_recorder.h"
#include "tests/hwlib/api/device/manager_over_camsim.h"

using namespace Zanto;
using devtest::kClockFactor;
using devtest::Where;

namespace {

class ArrivalRemoval : public devtest::ManagerOverCamsim {
 protected:
  // What the first API object does.
  TZANTO_STATUS StartManager() {
    manager = Manager::Instance();
    EXPECT_EQ(manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &events}),
              zantoSuccess);
    manager->CompletePartialCameras();
    for (int index : manager->SlotIndices())
      manager->GetCamera(index)->InitializeDisconnectingState(index);
    hwutil_test::RealSpeed starting(clock);
    return manager->BeginThreads();
  }
  bool SlotComplete(int index) { return Complete(manager, index); }
  // Lets the pump handle what is queued: a few seconds of the test clock.
  void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(6000 / kClockFactor)); }

  devtest::EventRecorder events;
  Manager* manager = nullptr;
};

struct OrderCase {
  const char* name;
  const char* order;
  int delayMs;  // test clock
};

struct OrderParam {
  Where where;
  OrderCase order;
};

}  // namespace

// One camera, three parts: one DeviceConnected whatever the order and the delays.
class PartsInAnyOrder : public testing::TestWithParam<OrderParam> {
 protected:
  void SetUp() override {
    camsim = std::make_unique<devtest::CamsimDriver>(GetParam().where, kClockFactor);
  }
  void TearDown() override {
    // The manager's threads end within a bound of 2000 ms, which twenty times fast would be a
    // tenth of a second of real time on a loaded machine.
    clock.SetFactor(1);
    Manager::DeleteInstance();
    DFU::DestroyInstance();
    camsim.reset();
  }
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  devtest::EventRecorder events;
  std::unique_ptr<devtest::CamsimDriver> camsim;
};

TEST_P(PartsInAnyOrder, RaiseOneDeviceConnected) {
  const std::string camera = camsim->AddCamera();
  camsim->Unplug(camera);
  camsim->SetArrival(camera, GetParam().order.order, GetParam().order.delayMs);
  Manager* manager = Manager::Instance();
  ASSERT_EQ(manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &events}),
            zantoSuccess);
  {
    hwutil_test::RealSpeed starting(clock);
    ASSERT_EQ(manager->BeginThreads(), zantoSuccess);
  }
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);

  camsim->Plug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
  // The later parts' arrivals are handled too, and raise nothing more.
  std::this_thread::sleep_for(
      std::chrono::milliseconds((2 * GetParam().order.delayMs + 3000) / kClockFactor));
  EXPECT_EQ(events.Count(DeviceConnected), 1u);
  const auto seen = events.Events();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].color && seen[0].depth && seen[0].hwm);
  TZANTODeviceDetails details;
  ASSERT_EQ(manager->GetSelectedZANTODevice(0, &details), zantoSuccess);
  EXPECT_TRUE(details.ColorConnected && details.DepthConnected && details.HWMonitorConnected);
  EXPECT_EQ(details.Generation, Generation_1_5);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
  EXPECT_TRUE(log.Has("INFO", "Device connected:  index = 0"));
}

namespace {
const OrderCase kOrders[] = {
    {"ColorDepthHwmAtOnce", "color,depth,hwm", 0},
    {"ColorDepthHwm1sApart", "color,depth,hwm", 1000},
    {"HwmColorDepth1sApart", "hwm,color,depth", 1000},
    {"DepthHwmColor2sApart", "depth,hwm,color", 2000},
};
std::vector<OrderParam> OrderParams() {
  std::vector<OrderParam> params;
  for (Where where : {Where::InProcess, Where::OwnProcess}) {
    for (const OrderCase& order : kOrders) params.push_back({where, order});
  }
  return params;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Orders, PartsInAnyOrder, testing::ValuesIn(OrderParams()),
                         [](const testing::TestParamInfo<OrderParam>& info) {
                           return std::string(devtest::WhereName(info.param.where)) + "_" +
                                  info.param.order.name;
                         });

TEST_P(ArrivalRemoval, RemovalOfAllPartsRaisesOneDeviceDisconnected) {
  const std::string camera = camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  ASSERT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
  camsim->Unplug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  Settle();
  EXPECT_EQ(events.Count(DeviceDisconnected), 1u);
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  const auto seen = events.Events();
  EXPECT_FALSE(seen[0].color || seen[0].depth || seen[0].hwm);
  EXPECT_FALSE(seen[0].deviceId.empty());
  // Slot 0 stays, without a camera.
  ASSERT_NE(manager->GetCamera(0), nullptr);
  EXPECT_EQ(manager->GetCamera(0)->m_deviceDetails, nullptr);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 0);
  EXPECT_TRUE(log.Has("INFO", "Device disconnected:  index = 0"));

  // And back again: the camera is announced once more.
  camsim->Plug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
  EXPECT_TRUE(Eventually([&] { return SlotComplete(0); }));
}

// A video part's notification names it by its capture-class path; Media Foundation lists and opens
// it by another. A camera that came back keeps the listed paths and its parts open again.
TEST_P(ArrivalRemoval, ACameraThatCameBackKeepsTheListedPathsAndOpensAgain) {
  const std::string camera = camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  TZANTODeviceDetails listed[1];
  ASSERT_EQ(manager->GetListOfZANTODevices(listed, 1), zantoSuccess);
  ASSERT_TRUE(listed[0].ColorConnected && listed[0].DepthConnected);
  const std::u16string colourPath = listed[0].ColorDevice.DevicePath;
  const std::u16string depthPath = listed[0].DepthDevice.DevicePath;
  camsim->Unplug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  camsim->Plug(camera);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
  ASSERT_TRUE(Eventually([&] { return SlotComplete(0); }));
  Settle();  // the later parts' own arrivals too
  TZANTODeviceDetails details;
  ASSERT_EQ(manager->GetSelectedZANTODevice(0, &details), zantoSuccess);
  EXPECT_EQ(colourPath, std::u16string(details.ColorDevice.DevicePath));
  EXPECT_EQ(depthPath, std::u16string(details.DepthDevice.DevicePath));
  CompositeZANTOHal* hal = manager->GetCameraHal(0);
  ASSERT_NE(hal, nullptr);
  EXPECT_EQ(hal->InitCamera(StreamType_Color), zantoSuccess);
  EXPECT_EQ(hal->InitCamera(StreamType_Depth), zantoSuccess);
  hal->CloseCamera(StreamType_ColorAndDepth, true);
}

TEST_P(ArrivalRemoval, ASecondCameraGetsSlotOneAndTheFirstSlotIsReused) {
  const std::string first = camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  const std::string second = camsim->AddCamera();
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
  EXPECT_TRUE(Eventually([&] { return SlotComplete(1); }));
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 2);
  camsim->Unplug(first);
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  camsim->Unplug(second);
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 2));
  EXPECT_EQ(manager->GetCamera(1), nullptr);
  camsim->Plug(second);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 2));
  EXPECT_TRUE(Eventually([&] { return SlotComplete(0); }));
}

// The pump handles notifications one after another, each removal after a settling wait, so it can
// meet a part's arrival from before the camera went behind the removals of its other parts, and
// then that part's own removal. No pump runs here: the test hands the manager that order. The
// arrival its removal undid announces no camera; the camera's next arrivals announce it once.
TEST_P(ArrivalRemoval, AnArrivalUndoneByItsOwnRemovalAnnouncesNoCamera) {
  const std::string camera = camsim->AddCamera();
  manager = Manager::Instance();
  ASSERT_EQ(manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &events}),
            zantoSuccess);
  manager->CompletePartialCameras();
  manager->GetCamera(0)->InitializeDisconnectingState(0);
  ASSERT_TRUE(SlotComplete(0));
  const std::u16string colour = devtest::CamsimDriver::NotifiedPath(camera, 0);
  const std::u16string depth = devtest::CamsimDriver::NotifiedPath(camera, 2);
  const std::u16string hwm = devtest::CamsimDriver::NotifiedPath(camera, 4);

  manager->OnDeviceDisconnected(hwm.c_str());
  manager->OnDeviceConnected(depth.c_str());  // delayed: the camera is going
  manager->OnDeviceDisconnected(depth.c_str());
  manager->OnDeviceDisconnected(colour.c_str());
  EXPECT_EQ(events.Count(DeviceDisconnected), 1u);
  EXPECT_EQ(events.Count(DeviceConnected), 0u);
  EXPECT_EQ(manager->GetCamera(0)->m_deviceDetails, nullptr);

  for (const std::u16string& path : {colour, depth, hwm}) manager->OnDeviceConnected(path.c_str());
  EXPECT_EQ(events.Count(DeviceConnected), 1u);
  EXPECT_TRUE(SlotComplete(0));
}

TEST_P(ArrivalRemoval, ACameraInDfuModeRaisesDfuDeviceConnected) {
  const std::string camera = camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  camsim->Reenumerate(camera, true);
  ASSERT_TRUE(events.WaitFor(DFUDeviceConnected, 1));
  ASSERT_TRUE(events.WaitFor(DeviceDisconnected, 1));
  for (const auto& seen : events.Events()) {
    if (seen.type == DFUDeviceConnected) {
      EXPECT_TRUE(seen.deviceId.empty());
    }
  }
  // Nobody expects it: the update is recommended.
  EXPECT_TRUE(events.WaitFor(FirmwareUpdateRecommended, 1));
  EXPECT_TRUE(DFU::GetInstance()->IsDFUConnected());
  camsim->Reenumerate(camera, false);
  ASSERT_TRUE(events.WaitFor(DeviceConnected, 1));
}

// A DFU-mode camera's arrival reaches the firmware update on the pump thread, which reads its
// host there (the update recommendation goes out through it, held here in a callback). A teardown
// begun meanwhile keeps the host until the pump has ended.
struct HoldingRecommendation {
  static void Callback(TZANTOEventDetails* details) {
    auto* self = static_cast<HoldingRecommendation*>(details->Context);
    if (details->EventType != FirmwareUpdateRecommended) return;
    self->entered = true;
    tstest::Eventually([self] { return self->released.load(); }, 10000);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
};

TEST_P(ArrivalRemoval, TheFirmwareUpdateKeepsItsHostUntilThePumpHasEnded) {
  const std::string camera = camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  HoldingRecommendation holding;
  ASSERT_EQ(manager->RegisterEventCallback({&HoldingRecommendation::Callback, &holding}),
            zantoSuccess);
  camsim->Reenumerate(camera, true);
  ASSERT_TRUE(Eventually([&] { return holding.entered.load(); }));

  const platform::Nanoseconds begun = clock.Monotonic();
  std::thread teardown([] { Manager::DeleteInstance(); });
  const bool pastBound =
      Eventually([&] { return clock.Monotonic() - begun > std::chrono::milliseconds(4000); });
  // Still attached: its callback is registered with the manager (the pair is unique).
  EXPECT_EQ(manager->RegisterEventCallback({&DFU::DfuEventCallback, nullptr}), zantoAlreadyExist)
      << "the firmware update lost its host while its notification ran";
  holding.released = true;
  teardown.join();
  EXPECT_TRUE(pastBound);
  manager = nullptr;
}

TEST_P(ArrivalRemoval, SleepAndResumeOnlyWriteTheirLines) {
  camsim->AddCamera();
  ASSERT_EQ(StartManager(), zantoSuccess);
  camsim->Suspend();
  EXPECT_TRUE(
      Eventually([&] { return log.Count("WARN", "PrepareForSystemSleepMode called") == 1; }));
  camsim->Resume();
  EXPECT_TRUE(
      Eventually([&] { return log.Count("WARN", "ResumeFromSystemSleepMode called") == 2; }));
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

// A refused registration used to end the process; now the library goes on without hot-plug.
TEST_P(ArrivalRemoval, ARefusedRegistrationFailsBeginThreadsAndTheCamerasPresentStillWork) {
  const std::string camera = camsim->AddCamera();
  camsim->RefuseRegistrations(true);
  EXPECT_EQ(StartManager(), zantoFailure);
  EXPECT_TRUE(log.Has("WARN", "Register UVC events Failed!\n"));
  TZANTODeviceDetails details;
  EXPECT_EQ(manager->GetSelectedZANTODevice(0, &details), zantoSuccess);
  TZANTODeviceDetails list[1];
  EXPECT_EQ(manager->GetListOfZANTODevices(list, 1), zantoSuccess);
  camsim->RefuseRegistrations(false);
  camsim->AddCamera();
  Settle();
  EXPECT_TRUE(events.Events().empty());
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

INSTANTIATE_TEST_SUITE_P(Camsim, ArrivalRemoval,
                         testing::Values(Where::InProcess, Where::OwnProcess),
                         [](const testing::TestParamInfo<Where>& info) {
                           return std::string(devtest::WhereName(info.param));
                         });

namespace {

// The firmware answers GVD with a block that holds its generation's record (199 bytes for 1.0,
// 170 for 1.5); camsim's block has 256. An answer shorter than the record is a failed read.
struct GvdCase {
  const char* name;
  uint16_t productId;
  int generation;
  size_t answerBytes;  // 0: camsim's own block
  bool read;
};
const GvdCase kGvdCases[] = {
    {"Gen10Block", 0x0A66, 0, 0, true},
    {"Gen15Block", 0x0AA3, 1, 0, true},
    {"Gen10ShorterThanItsRecord", 0x0A66, 0, camsim::kGvdRecordSizeGen10 - 1, false},
    {"Gen15ShorterThanItsRecord", 0x0AA3, 1, camsim::kGvdRecordSizeGen15 - 1, false},
};

class GvdAtArrival : public testing::TestWithParam<GvdCase> {
 protected:
  void TearDown() override {
    Manager::DeleteInstance();
    DFU::DestroyInstance();
    camsim.reset();
  }
  size_t GvdLines() {
    const auto lines = log.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.level == "INFO" && l.message.rfind("\n\n\nGVD info:\n", 0) == 0 &&
             l.message.find("Flash locked") != std::string::npos;
    }));
  }
  size_t FailedReads() { return log.Count("ERROR", "Fail to get GVD for camera: 0"); }
  template <class F>
  static bool Within(F condition, int realMs = 15000) {
    for (int waited = 0; waited < realMs && !condition(); waited += 5) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  devtest::EventRecorder events;
  std::unique_ptr<devtest::CamsimDriver> camsim =
      std::make_unique<devtest::CamsimDriver>(Where::InProcess, kClockFactor);
};

TEST_P(GvdAtArrival, TheRecordIsLoggedAtStartAndAtEveryReArrival) {
  const GvdCase& c = GetParam();
  const std::string camera = camsim->AddCamera(c.productId);
  if (c.answerBytes != 0) {
    std::vector<uint8_t> record = camsim::DefaultGvd(c.generation, 0, "0123456789AB");
    record.resize(c.answerBytes);
    camsim->SetState(camera, "gvd", camsim::ToHex(record));
  }
  Manager* manager = Manager::Instance();
  ASSERT_EQ(manager->RegisterEventCallback({&devtest::EventRecorder::Callback, &events}),
            zantoSuccess);
  manager->CompletePartialCameras();
  {
    hwutil_test::RealSpeed starting(clock);
    ASSERT_EQ(manager->BeginThreads(), zantoSuccess);
  }
  // Each time the camera is prepared its record is either logged or the read's failure is.
  const auto prepared = [&](size_t n) {
    return Within([&] { return (c.read ? GvdLines() : FailedReads()) == n; });
  };
  EXPECT_TRUE(prepared(1));
  for (size_t arrival = 1; arrival <= 2; ++arrival) {
    camsim->Unplug(camera);
    ASSERT_TRUE(events.WaitFor(DeviceDisconnected, arrival));
    camsim->Plug(camera);
    ASSERT_TRUE(events.WaitFor(DeviceConnected, arrival));
    EXPECT_TRUE(prepared(arrival + 1)) << arrival;
  }
  EXPECT_EQ(c.read ? 0u : 3u, FailedReads());
  EXPECT_EQ(c.read ? 3u : 0u, GvdLines());
}

INSTANTIATE_TEST_SUITE_P(Generations, GvdAtArrival, testing::ValuesIn(kGvdCases),
                         [](const testing::TestParamInfo<GvdCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
