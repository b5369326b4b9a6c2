// A camera's parts arrive in the order and with the delays its state gives; a part that has not
// arrived is neither listed nor opened, and an unplug meanwhile cancels what was still to come.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "tests/support/test_support.h"

namespace {

std::set<int> ListedParts() {
  std::set<int> parts;
  for (const auto& rec : platform::device::ListInterfaces()) parts.insert(rec.interfaceNumber);
  return parts;
}

class Arrival : public testing::Test {
 protected:
  tstest::TestClockScope clock;
  camsim::Simulator sim;
};

TEST_F(Arrival, PartsComeInTheirOrderAndDelay) {
  const std::string camera = sim.AddCamera();
  sim.Unplug(camera);
  std::string error;
  ASSERT_TRUE(sim.model().SetState(camera, "arrival_order", "hwm,depth", &error)) << error;
  ASSERT_TRUE(sim.model().SetState(camera, "arrival_delay_ms", "1000", &error)) << error;
  std::vector<int> order;
  std::mutex mutex;
  sim.model().Subscribe(
      99,
      [&](platform::device::DeviceEventKind kind, const platform::device::InterfaceRecord& rec) {
        if (kind != platform::device::DeviceEventKind::Arrival) return;
        std::lock_guard<std::mutex> lock(mutex);
        if (order.empty() || order.back() != rec.interfaceNumber)
          order.push_back(rec.interfaceNumber);
      },
      [](const std::vector<platform::device::InterfaceRecord>&) {});

  sim.Plug(camera);
  EXPECT_EQ(ListedParts(), (std::set<int>{-1, 4}));
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(1000);
  for (int i = 0; i < 500 && ListedParts().count(2) == 0; ++i) usleep(1000);
  EXPECT_EQ(ListedParts(), (std::set<int>{-1, 2, 4}));
  clock.Advance(1000);
  for (int i = 0; i < 500 && ListedParts().count(0) == 0; ++i) usleep(1000);
  EXPECT_EQ(ListedParts(), (std::set<int>{-1, 0, 2, 4}));
  std::lock_guard<std::mutex> lock(mutex);
  // The colour part, left out of the order, comes last.
  EXPECT_EQ(order, (std::vector<int>{-1, 4, 2, 0}));
}

TEST_F(Arrival, AnUnplugCancelsThePartsStillToCome) {
  const std::string camera = sim.AddCamera();
  sim.Unplug(camera);
  std::string error;
  ASSERT_TRUE(sim.model().SetState(camera, "arrival_delay_ms", "1000", &error)) << error;
  sim.Plug(camera);
  EXPECT_EQ(ListedParts(), (std::set<int>{-1, 0}));
  sim.Unplug(camera);
  clock.Advance(5000);
  usleep(20000);
  EXPECT_TRUE(ListedParts().empty());
}

}  // namespace
