// The manager lists the cameras into room of its own, sized before the list is read. A camera that
// arrives between the count and the read makes the hardware list one camera more than was counted;
// that record must land in the manager's room (ASan sees a write past it), and the caller's list
// keeps to its length.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hwlib/legacy/device/manager.h"
#include "tests/hwlib/legacy/device/fake_camera_layer.h"

namespace {

using legacytest::FakeCameraLayer;
using legacytest::FakeWorld;
using legacytest::PathOf;

constexpr const char* kCamera = "3a4b5c6d";
constexpr const char* kOther = "11112222";
constexpr const char* kLate = "99990000";

// A camera arrives while the layer lists: after every count, before the records are written.
class ArrivalWhileListing {
 public:
  explicit ArrivalWhileListing(FakeWorld& world) : world_(world) {}
  void Arm(const char* id) { late_ = id; }
  void Fire() {
    if (!late_) return;
    world_.Set({late_, true, true, true});
    late_ = nullptr;
  }

 private:
  FakeWorld& world_;
  const char* late_ = nullptr;
};

class LateArrivalLayer final : public FakeCameraLayer {
 public:
  LateArrivalLayer(int index, FakeWorld& world, ArrivalWhileListing& arrival)
      : FakeCameraLayer(index, world), arrival_(arrival) {}
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) override {
    arrival_.Fire();
    return FakeCameraLayer::GetListOfZANTODevices(list);
  }

 private:
  ArrivalWhileListing& arrival_;
};

class ManagerListing : public testing::Test {
 protected:
  void SetUp() override {
    Manager::SetHalFactory([this](int index, MediaContext*) {
      std::vector<std::unique_ptr<ZANTOHal>> layers;
      layers.push_back(std::make_unique<LateArrivalLayer>(index, world, arrival));
      return std::make_unique<CompositeZANTOHal>(index, std::move(layers));
    });
  }

  FakeWorld world;
  ArrivalWhileListing arrival{world};
  legacytest::FakeHalScope fakeHal{world};  // installed first; SetUp puts the late layer in
};

TEST_F(ManagerListing, TheManagersStartReadsACameraThatArrivedAfterItsCount) {
  world.Set({kCamera, true, true, true});
  arrival.Arm(kLate);
  Manager* manager = Manager::Instance();
  TZANTODeviceDetails details;
  ASSERT_TRUE(manager->GetDeviceDetails(0, details));
  EXPECT_STREQ(details.DeviceID, kCamera);
  EXPECT_EQ(manager->GetNumberOfConnectedZANTODevices(), 1);
}

TEST_F(ManagerListing, AListingKeepsToTheCallersLengthWhenACameraArrivesDuringIt) {
  world.Set({kCamera, true, true, true});
  Manager* manager = Manager::Instance();
  arrival.Arm(kLate);
  TZANTODeviceDetails list[2];
  CopyBoundedText(list[1].DeviceID, "untouched", kDeviceTextChars);
  ASSERT_EQ(manager->GetListOfZANTODevices(list, 1), zantoSuccess);
  EXPECT_STREQ(list[0].DeviceID, kCamera);
  EXPECT_STREQ(list[1].DeviceID, "untouched");
}

// The arrival of a video interface looks its listed path up in a listing of its own.
TEST_F(ManagerListing, AnArrivalFindsItsListedPathWhenAnotherCameraArrivesDuringTheListing) {
  world.Set({kCamera, true, true, true});
  Manager* manager = Manager::Instance();
  world.Set({kOther, true, true, true});
  arrival.Arm(kLate);
  manager->OnEventCallback(DeviceConnected, PathOf(kOther, 0).c_str());
  TZANTODeviceDetails details;
  ASSERT_TRUE(manager->GetDeviceDetails(1, details));
  EXPECT_STREQ(details.DeviceID, kOther);
  EXPECT_EQ(std::u16string(details.ColorDevice.DevicePath), PathOf(kOther, 0));
}

}  // namespace
