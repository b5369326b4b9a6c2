// The walk over the cameras' command interfaces: count, device list and location of one and of two
// simulated cameras, and the texts the list takes from the device properties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camsim/simulator.h"
#include "hwlib/base/text_conversion.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "tests/hwlib/hal/command/camera_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

class EnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override { sim = std::make_unique<camsim::Simulator>(); }

  // The camera's location as camsim reports it.
  std::string LocationOf(const std::string& camera) {
    return cmdtest::GetState(*sim, camera, camsim::key::kLocation);
  }

  std::unique_ptr<camsim::Simulator> sim;
  WinUsbHal hal{-1, nullptr};
};

TEST_F(EnumerationTest, NoCamera) {
  EXPECT_EQ(hal.GetNumberOfConnectedZANTODevices(), 0);
  std::vector<TZANTODeviceDetails> list(2);
  list[1].Index = 42;
  EXPECT_EQ(hal.GetListOfZANTODevices(list.data(), 2), zantoSuccess);
  EXPECT_FALSE(list[0].HWMonitorConnected);
  EXPECT_EQ(list[1].Index, 42);
  char location[256] = "unchanged";
  EXPECT_EQ(hal.GetCameraLocation("1f2a3b4c", location), zantoDeviceNotConnected);
}

TEST_F(EnumerationTest, OneCamera) {
  const std::string camera = sim->AddCamera(0x0AA3);
  const std::string key = cmdtest::DeviceKeyOf(*sim, camera);
  EXPECT_EQ(hal.GetNumberOfConnectedZANTODevices(), 1);

  std::vector<TZANTODeviceDetails> list(1);
  ASSERT_EQ(hal.GetListOfZANTODevices(list.data(), 1), zantoSuccess);
  const TZANTODeviceDetails& d = list[0];
  EXPECT_TRUE(d.HWMonitorConnected);
  EXPECT_FALSE(d.ColorConnected);
  EXPECT_FALSE(d.DepthConnected);
  EXPECT_EQ(d.Generation, Generation_1_5);
  EXPECT_EQ(std::string(d.DeviceID), key);
  EXPECT_EQ(std::string(d.Location), LocationOf(camera));
  EXPECT_EQ(WideToUtf8(d.HWMonitorDevice.FriendlyName),
            cmdtest::GetState(*sim, camera, camsim::key::kNameHwMonitor));

  // The listed path is the command interface of that camera: interface 4, the same key.
  std::string parsedKey;
  Device device = Device_RGB;
  ASSERT_TRUE(
      ZantoTools::GetInstance()->parseDeviceID(d.HWMonitorDevice.DevicePath, &parsedKey, &device));
  EXPECT_EQ(device, Device_HWM);
  EXPECT_EQ(parsedKey, key);
  EXPECT_EQ(d.ColorDevice.DevicePath[0], 0);  // the colour and depth parts are left alone

  char location[256] = {};
  ASSERT_EQ(hal.GetCameraLocation(key, location), zantoSuccess);
  EXPECT_EQ(std::string(location), LocationOf(camera));
}

// Two cameras of the two generations: each gets its own entry with its own generation, key and
// location, and each key finds its own camera's location.
TEST_F(EnumerationTest, TwoCameras) {
  const std::string first = sim->AddCamera(0x0A66);
  const std::string second = sim->AddCamera(0x0AA2);
  const std::string firstKey = cmdtest::DeviceKeyOf(*sim, first);
  const std::string secondKey = cmdtest::DeviceKeyOf(*sim, second);
  ASSERT_NE(firstKey, secondKey);
  EXPECT_EQ(hal.GetNumberOfConnectedZANTODevices(), 2);

  std::vector<TZANTODeviceDetails> list(3);
  ASSERT_EQ(hal.GetListOfZANTODevices(list.data(), 3), zantoSuccess);
  EXPECT_FALSE(list[2].HWMonitorConnected);
  for (int i = 0; i < 2; ++i) {
    const TZANTODeviceDetails& d = list[i];
    ASSERT_TRUE(d.HWMonitorConnected);
    const bool isFirst = std::string(d.DeviceID) == firstKey;
    EXPECT_EQ(std::string(d.DeviceID), isFirst ? firstKey : secondKey);
    EXPECT_EQ(d.Generation, isFirst ? Generation_1_0 : Generation_1_5);
    EXPECT_EQ(std::string(d.Location), LocationOf(isFirst ? first : second));
  }
  EXPECT_NE(std::string(list[0].DeviceID), std::string(list[1].DeviceID));

  char location[256] = {};
  ASSERT_EQ(hal.GetCameraLocation(secondKey, location), zantoSuccess);
  EXPECT_EQ(std::string(location), LocationOf(second));
  ASSERT_EQ(hal.GetCameraLocation(firstKey, location), zantoSuccess);
  EXPECT_EQ(std::string(location), LocationOf(first));

  sim->Unplug(first);
  EXPECT_EQ(hal.GetNumberOfConnectedZANTODevices(), 1);
  EXPECT_EQ(hal.GetCameraLocation(firstKey, location), zantoDeviceNotConnected);
}

// An entry already holding the camera's key is completed in place; without room the caller is
// asked to call again.
TEST_F(EnumerationTest, EntryOfTheCameraOrRetry) {
  const std::string camera = sim->AddCamera(0x0AA3);
  const std::string key = cmdtest::DeviceKeyOf(*sim, camera);

  std::vector<TZANTODeviceDetails> list(3);
  list[0].ColorConnected = true;  // another camera's partial entry
  std::strcpy(list[0].DeviceID, "other");
  std::strcpy(list[2].DeviceID, key.c_str());
  list[2].ColorConnected = true;
  ASSERT_EQ(hal.GetListOfZANTODevices(list.data(), 3), zantoSuccess);
  EXPECT_TRUE(list[2].HWMonitorConnected);
  EXPECT_TRUE(list[2].ColorConnected);
  EXPECT_FALSE(list[1].HWMonitorConnected);

  EXPECT_EQ(hal.GetListOfZANTODevices(list.data(), 0), zantoTempraryFailureTryToRecallFunction);
  std::vector<TZANTODeviceDetails> full(1);
  full[0].DepthConnected = true;
  std::strcpy(full[0].DeviceID, "other");
  EXPECT_EQ(hal.GetListOfZANTODevices(full.data(), 1), zantoTempraryFailureTryToRecallFunction);
  EXPECT_FALSE(full[0].HWMonitorConnected);
  EXPECT_EQ(hal.GetListOfZANTODevices(nullptr, 1), zantoFailure);
}

// A present camera whose location cannot be read: the location call says not connected, the
// list call fails as a whole.
TEST_F(EnumerationTest, UnreadableLocation) {
  const std::string camera = sim->AddCamera(0x0AA3);
  const std::string key = cmdtest::DeviceKeyOf(*sim, camera);
  sim->Unplug(camera);
  cmdtest::SetState(*sim, camera, camsim::key::kLocation, "");
  sim->Plug(camera);
  char location[256] = "unchanged";
  EXPECT_EQ(hal.GetCameraLocation(key, location), zantoDeviceNotConnected);
  std::vector<TZANTODeviceDetails> list(1);
  EXPECT_EQ(hal.GetListOfZANTODevices(list.data(), 1), zantoFailure);
  EXPECT_FALSE(list[0].HWMonitorConnected);
  EXPECT_EQ(hal.GetNumberOfConnectedZANTODevices(), 1);
}

struct NameCase {
  const char* what;
  std::string utf8;     // as the device reports it
  std::u16string wide;  // as the list holds it
};

std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.what; }

class FriendlyNameTextTest : public EnumerationTest,
                             public ::testing::WithParamInterface<NameCase> {};

// The friendly name keeps every character, and a long one is cut with its terminator kept.
TEST_P(FriendlyNameTextTest, ListHoldsName) {
  const NameCase& c = GetParam();
  const std::string camera = sim->AddCamera(0x0AA3);
  sim->Unplug(camera);
  cmdtest::SetState(*sim, camera, camsim::key::kNameHwMonitor, c.utf8);
  sim->Plug(camera);
  std::vector<TZANTODeviceDetails> list(1);
  ASSERT_EQ(hal.GetListOfZANTODevices(list.data(), 1), zantoSuccess);
  EXPECT_EQ(std::u16string(list[0].HWMonitorDevice.FriendlyName), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Names, FriendlyNameTextTest,
    ::testing::Values(NameCase{"ASCII marks",
                               "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Firmware",
                               u"Kolva(R) Tessaview(TM) 3D Camera (Front M410) Firmware"},
                      NameCase{"trade-mark sign and dash",
                               "Kolva\u00AE Tessaview\u2122 3D Camera \u2013 HWM",
                               u"Kolva\u00AE Tessaview\u2122 3D Camera \u2013 HWM"},
                      NameCase{"255 characters", std::string(255, 'n'), std::u16string(255, u'n')},
                      NameCase{"cut at 255", std::string(300, 'n'), std::u16string(255, u'n')},
                      NameCase{"cut before a split character",
                               std::string(254, 'n') + "\u2122\u2122", std::u16string(254, u'n')}),
    [](const auto& info) { return tstest::ReadableName(info.param.what); });

}  // namespace
