// The bridge over camsim's simulated virtual camera driver and the scripted capture device, in
// one process: the driver found and lost, a pin acquired, run and stopped, frames copied, a
// property read and set.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "camsim/vcam.h"
#include "service/com/jv_bridge.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/test_support.h"

namespace {

// Runs the bridge against a simulated driver and a scripted capture device in one process. Tests
// that build a bridge queue driver requests, wait for the replies with Eventually, and push frames
// or property values through the device. Frame counts are checked straight after PushVga returns,
// so a frame has to be copied or dropped within that call. The bridge keeps using the device and
// the driver, so TearDown destroys it before it removes the driver and uninitializes COM.
class BridgeOverVcam : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(driver->Install(), S_OK);
  }
  void TearDown() override {
    bridge.reset();
    camsim::VirtualCameraDriver::Remove();
    CoUninitialize();
  }
  // Hang guard: real time, bounded.
  template <typename Pred>
  bool Eventually(Pred pred) {
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // returns true without sleeping.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void PushVga(uint8_t fill) {
    device->PushFrame(
        {{QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 640, 480, 2, fill}});
  }

  tstest::TestClockScope clock;
  std::shared_ptr<camsim::VirtualCameraDriver> driver =
      std::make_shared<camsim::VirtualCameraDriver>();
  // Room for one VGA frame: the header, 640 * 480 * 2 = 614400 pixel bytes, and 4096 to spare.
  std::shared_ptr<tstest::FakeCaptureDevice> device =
      std::make_shared<tstest::FakeCaptureDevice>(nox::kFrameHeaderSize + 640 * 480 * 2 + 4096);
  std::unique_ptr<CJvBridgeU> bridge;
};

TEST_F(BridgeOverVcam, AnAbsentOrRenamedDriverIsNotFound) {
  driver->SetPresent(false);
  EXPECT_THROW(CJvBridgeU(*device, 4), std::exception);
  driver->SetPresent(true);
  driver->SetFriendlyName(u"Kolva(R) Tessaview(TM) 3D Camera Virtual driver");
  EXPECT_THROW(CJvBridgeU(*device, 4), std::exception);
  // Checked after both failed constructions: neither may leave its event registered with the
  // driver.
  EXPECT_FALSE(driver->EventRegistered());
}

TEST_F(BridgeOverVcam, AcquireRunAndStopCopyTheCamerasPixels) {
  bridge = std::make_unique<CJvBridgeU>(*device, 4);
  EXPECT_TRUE(driver->EventRegistered());
  ASSERT_EQ(driver->Panels().size(), 1u);

  driver->QueueAcquire(640, 480, 30);
  // Push the frame only once a wait is pending on the test clock, so that it cannot arrive before
  // the acquire is under way.
  ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));
  PushVga(0x10);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 1; }));
  EXPECT_EQ(driver->Replies()[0].status, 0);
  EXPECT_EQ(device->Clients().at(0).parameters.profileSet.profiles.at(0).fps, 30);

  driver->QueuePinRequest(1, 3);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 2; }));
  // Different fills tell the frames apart: a last byte of 0x23 further down proves that the third
  // frame was copied to its end.
  for (uint8_t fill : {0x21, 0x22, 0x23}) PushVga(fill);
  EXPECT_EQ(driver->FramesReceived(), 3u);
  EXPECT_EQ(driver->LastAnnouncedSize(), 614400u);
  const auto frame = driver->LastFrame();
  ASSERT_EQ(frame.size(), 614400u);
  EXPECT_EQ(frame.back(), 0x23);

  driver->SetGetBytes(0);  // no buffer in the driver: nothing copied
  PushVga(0x24);
  EXPECT_EQ(driver->FramesReceived(), 3u);

  driver->QueuePinRequest(3, 0);
  ASSERT_TRUE(Eventually([&] { return device->LiveClients() == 0; }));
  // Nothing waits for this reply, so it must already be recorded when the last client goes away.
  EXPECT_EQ(driver->Replies().size(), 3u);
}

TEST_F(BridgeOverVcam, BrightnessIsReadAndSetThroughThePropertyRequests) {
  bridge = std::make_unique<CJvBridgeU>(*device, 6);
  // With 6 as the second argument no panel appears, while 4 gives one in the test above.
  EXPECT_TRUE(driver->Panels().empty());
  device->SetPropertyValue(2, 55.f);
  driver->QueuePropertyRead(0, 0);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 1; }));
  int32_t value = 0;
  // The value is a 32-bit integer 12 bytes into the reply; the device's 55.f has to arrive as 55.
  std::memcpy(&value, driver->Replies()[0].data + 12, 4);
  EXPECT_EQ(value, 55);
  driver->QueuePropertyWrite(0, 0, 70, false);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 2; }));
  EXPECT_EQ(device->Last().property, 2u);
  EXPECT_EQ(device->Last().value, 70.f);
}

TEST_F(BridgeOverVcam, ALostDeviceOrADisableMidStreamLeavesNothingBehind) {
  bridge = std::make_unique<CJvBridgeU>(*device, 4);
  driver->QueueAcquire(640, 480, 60);
  ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));
  PushVga(1);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 1; }));
  driver->QueuePinRequest(1, 3);
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 2; }));
  driver->SetLost(true);
  PushVga(2);  // GET fails: dropped
  EXPECT_EQ(driver->FramesReceived(), 0u);
  driver->SetLost(false);
  driver->QueueDisable();
  ASSERT_TRUE(Eventually([&] { return driver->Replies().size() == 3; }));
  PushVga(3);  // the driver is released: dropped
  EXPECT_EQ(driver->FramesReceived(), 0u);
  bridge.reset();
  // The disable must not leave a client that survives the bridge.
  EXPECT_EQ(device->LiveClients(), 0);
}

}  // namespace
