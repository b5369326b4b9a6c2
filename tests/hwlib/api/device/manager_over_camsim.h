// The fixture of the device manager's tests against camsim, in this process or in its own (the
// test's parameter): the test clock runs kClockFactor times fast, the log is captured, and the
// manager and the DFU object go before camsim at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/event_recorder.h"

namespace devtest {

inline constexpr int kClockFactor = 20;

class ManagerOverCamsim : public testing::TestWithParam<Where> {
 protected:
  void SetUp() override { camsim = std::make_unique<CamsimDriver>(GetParam(), kClockFactor); }
  void TearDown() override {
    // The manager's threads end within a bound of 2000 ms, which twenty times fast would be a
    // tenth of a second of real time on a loaded machine.
    clock.SetFactor(1);
    Manager::DeleteInstance();
    DFU::DestroyInstance();
    camsim.reset();
  }
  // Whether the manager's slot has all three parts of its camera.
  static bool Complete(Manager* manager, int index) {
    Zanto::TZANTODeviceDetails details;
    return manager->GetSelectedZANTODevice(index, &details) == Zanto::zantoSuccess &&
           details.ColorConnected && details.DepthConnected && details.HWMonitorConnected;
  }
  // Polls the condition until it holds, `realMs` of real time at the most.
  template <class F>
  static bool Eventually(F condition, int realMs = 15000) {
    return tstest::Eventually(condition, static_cast<uint64_t>(realMs));
  }

  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  std::unique_ptr<CamsimDriver> camsim;
};

}  // namespace devtest
