// Selecting a camera makes its slot's camera objects on the importer's thread while the pump
// thread may be removing the same camera: the removal must wait for them, never delete the slot
// under them. A gate in the hardware layer holds the selection while it makes the objects.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/legacy/device/fake_camera_layer.h"

namespace {

using namespace std::chrono_literals;
using legacytest::PathOf;

constexpr const char* kFirst = "3a4b5c6d";
constexpr const char* kSecond = "11112222";
constexpr auto kHangGuard = 10s;

// A gate in the camera objects of slots other than 0: once the manager has started, the slot reads
// its version record through its hardware layer only after it made its stream layer (for the
// version report), and the gate holds it there.
class Gate {
 public:
  // Until armed, the gate lets every read pass uncounted (the manager's start reads versions too).
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_) return;
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, kHangGuard, [&] { return open_; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] { return entered_ > 0; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool armed_ = false;
  bool open_ = false;
};

class GatedCameraLayer final : public legacytest::FakeCameraLayer {
 public:
  GatedCameraLayer(int index, legacytest::FakeWorld& world, Gate& gate)
      : FakeCameraLayer(index, world), index_(index), gate_(gate) {}
  TZANTO_STATUS GetGVD(TGVDInfo& gvd) override {
    if (index_ > 0) gate_.Pass();
    return FakeCameraLayer::GetGVD(gvd);
  }

 private:
  int index_;
  Gate& gate_;
};

template <class Pred>
bool Within(std::chrono::milliseconds bound, Pred pred) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class ManagerSelection : public testing::Test {
 protected:
  void SetUp() override {
    world.Set({kFirst, true, true, true});
    world.Set({kSecond, true, true, true});
    Manager::SetHalFactory([this](int index, MediaContext*) {
      std::vector<std::unique_ptr<ZANTOHal>> layers;
      layers.push_back(std::make_unique<GatedCameraLayer>(index, world, gate));
      return std::make_unique<CompositeZANTOHal>(index, std::move(layers));
    });
    manager = Manager::Instance();
    gate.Arm();
    std::strcpy(second.DeviceID, kSecond);
  }
  void TearDown() override {
    gate.Open();
    Manager::DeleteInstance();
  }
  // The three interfaces of the second camera leave; the last takes its slot away.
  void RemoveSecond() {
    for (int interfaceNumber : {0, 2, 4})
      manager->OnEventCallback(DeviceDisconnected, PathOf(kSecond, interfaceNumber).c_str());
  }

  Gate gate;
  legacytest::FakeWorld world;
  legacytest::FakeHalScope fakeHal{world};
  Manager* manager = nullptr;
  TZANTODeviceDetails second{};
};

TEST_F(ManagerSelection, ARemovalWaitsForTheCameraObjectsTheSelectionMakes) {
  ASSERT_TRUE(manager->SlotExists(1));
  int index = -1;
  auto selected =
      std::async(std::launch::async, [&] { return manager->SelectZANTODevice(&second, index); });
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<bool> removed{false};
  auto removal = std::async(std::launch::async, [&] {
    RemoveSecond();
    removed = true;
  });
  // The removal has begun once the slot refuses takes: it is gone (the removal did not wait) or
  // no longer alive (the removal waits for the selection).
  ASSERT_TRUE(Within(kHangGuard, [&] {
    if (removed) return true;
    if (!manager->AcquireCamera(1)) return true;
    manager->ReleaseCamera(1);
    return false;
  }));
  EXPECT_FALSE(removed) << "the slot went while the selection was making its camera objects";
  gate.Open();
  ASSERT_EQ(selected.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(selected.get(), zantoSuccess);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(removal.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(manager->SlotExists(1));
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

// Once the removal has begun the slot stays refused: a selection that comes then makes nothing.
TEST_F(ManagerSelection, ASlotBeingRemovedIsNotMadeAliveAgain) {
  ASSERT_TRUE(manager->AcquireCamera(1));  // an API call holds the slot; the removal waits for it
  auto removal = std::async(std::launch::async, [&] { RemoveSecond(); });
  ASSERT_TRUE(Within(kHangGuard, [&] {
    if (!manager->AcquireCamera(1)) return true;
    manager->ReleaseCamera(1);
    return false;
  }));
  int index = -1;
  EXPECT_EQ(manager->SelectZANTODevice(&second, index), zantoSuccess);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(gate.Entered(), 0);
  const bool refused = !manager->AcquireCamera(1);
  if (!refused) manager->ReleaseCamera(1);
  EXPECT_TRUE(refused);
  manager->ReleaseCamera(1);  // the API call's
  ASSERT_EQ(removal.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_FALSE(manager->SlotExists(1));
}

// Two importers selecting the same camera at once make its camera objects once.
TEST_F(ManagerSelection, ConcurrentSelectionsMakeTheObjectsOnce) {
  int first = -1, again = -1;
  auto one =
      std::async(std::launch::async, [&] { return manager->SelectZANTODevice(&second, first); });
  ASSERT_TRUE(gate.WaitEntered());
  auto two =
      std::async(std::launch::async, [&] { return manager->SelectZANTODevice(&second, again); });
  gate.Open();
  ASSERT_EQ(one.wait_for(kHangGuard), std::future_status::ready);
  ASSERT_EQ(two.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(one.get(), zantoSuccess);
  EXPECT_EQ(two.get(), zantoSuccess);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(gate.Entered(), 1);
  EXPECT_NE(manager->GetStreamsHandler(1), nullptr);
}

}  // namespace
