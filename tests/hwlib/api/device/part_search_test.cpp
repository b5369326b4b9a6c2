// Cameras whose parts come late: the background searches the first API object starts complete
// them, each search with a request of its own, and every search ends on the stop flag or when the
// manager goes. With camsim in this process and in its own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/hwlib/api/device/manager_over_camsim.h"

using namespace Zanto;
using devtest::kClockFactor;
using devtest::Where;

namespace {

constexpr int kNeverMs = 600000;  // a part that does not come within the test
// Late enough (2 s real) that the setup before the first check (camsim commands, a second
// camera, the manager's start) still runs before the part comes on a loaded machine.
constexpr int kLateMs = 40000;

class PartSearch : public devtest::ManagerOverCamsim {
 protected:
  // A camera whose hardware monitor is there at once and whose video parts come `delayMs` and
  // 2 x `delayMs` later.
  std::string LateCamera(int delayMs) {
    const std::string camera = camsim->AddCamera();
    camsim->Unplug(camera);
    camsim->SetArrival(camera, "hwm,color,depth", delayMs);
    camsim->Plug(camera);
    return camera;
  }
};

TEST_P(PartSearch, BackgroundSearchesCompleteACameraWhosePartsComeLate) {
  LateCamera(kLateMs);
  Manager* manager = Manager::Instance();
  ASSERT_FALSE(Complete(manager, 0));
  manager->CompletePartialCameras();
  EXPECT_GE(manager->RunningPartSearches(), 1u);
  EXPECT_TRUE(Eventually([&] { return Complete(manager, 0); }));
  EXPECT_TRUE(Eventually([&] { return manager->RunningPartSearches() == 0; }));
}

// Two cameras missing the same part at once: each search completes its own camera (one shared
// request per part kind used to be overwritten by the second search).
TEST_P(PartSearch, EachSearchHasItsOwnRequest) {
  LateCamera(kLateMs);
  LateCamera(kLateMs);
  Manager* manager = Manager::Instance();
  ASSERT_NE(manager->GetCamera(1), nullptr);
  TZANTODeviceDetails first, second;
  ASSERT_EQ(manager->GetSelectedZANTODevice(0, &first), zantoSuccess);
  ASSERT_EQ(manager->GetSelectedZANTODevice(1, &second), zantoSuccess);
  ASSERT_FALSE(first.ColorConnected || second.ColorConnected);
  manager->CompletePartialCameras();
  EXPECT_GE(manager->RunningPartSearches(), 2u);
  EXPECT_TRUE(Eventually([&] { return Complete(manager, 0) && Complete(manager, 1); }));
}

TEST_P(PartSearch, TheStopFlagEndsASearchForAPartThatNeverComes) {
  LateCamera(kNeverMs);
  Manager* manager = Manager::Instance();
  manager->CompletePartialCameras();
  ASSERT_EQ(manager->RunningPartSearches(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(4000 / kClockFactor));
  EXPECT_EQ(manager->RunningPartSearches(), 2u);  // no time limit without the stop flag
  manager->StopWaitingForMissingCameras();
  EXPECT_TRUE(Eventually([&] { return manager->RunningPartSearches() == 0; }, 1000));
  EXPECT_FALSE(Complete(manager, 0));
}

TEST_P(PartSearch, EverySearchEndsBeforeTheManagerGoes) {
  LateCamera(kNeverMs);
  Manager* manager = Manager::Instance();
  manager->CompletePartialCameras();
  ASSERT_EQ(manager->RunningPartSearches(), 2u);
  const auto start = std::chrono::steady_clock::now();
  Manager::DeleteInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A new manager starts from nothing: no search of the old one is left.
  EXPECT_EQ(Manager::Instance()->RunningPartSearches(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Camsim, PartSearch, testing::Values(Where::InProcess, Where::OwnProcess),
                         [](const testing::TestParamInfo<Where>& info) {
                           return std::string(devtest::WhereName(info.param));
                         });

}  // namespace
