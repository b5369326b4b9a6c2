// The bridge over the virtual driver of a separate camsim process, scripted by `camsim vcam`,
// and the scripted capture device: a 640x480 pin acquired at 30 fps and run with the camera's
// pixels copied into camsim, then the driver removed and camsim gone mid-stream without a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/ks/camsim_video_inputs.h"
#include "platform/dshow/dshow.h"
#include "service/com/jv_bridge.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

tstest::CommandResult Camsim(const std::string& args) {
  return tstest::RunCamsim(CAMSIM_EXECUTABLE, args);
}

class BridgeOverCamsim : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Camsim("start --cameras 0").code, 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(platform::dshow::SetVideoInputSource(platform::ks::CamsimVideoInputs()), S_OK);
  }
  void TearDown() override {
    bridge.reset();
    platform::dshow::SetVideoInputSource(nullptr);
    CoUninitialize();
    Camsim("stop");
  }
  // camsim vcam show, polled until it holds `text` (a hang guard of 20 s in real time).
  bool ShowEventually(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (Camsim("vcam show").output.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void PushVga(uint8_t fill) {
    device->PushFrame(
        {{QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 640, 480, 2, fill}});
  }

  tstest::TestClockScope clock;
  std::shared_ptr<tstest::FakeCaptureDevice> device =
      std::make_shared<tstest::FakeCaptureDevice>(nox::kFrameHeaderSize + 640 * 480 * 2 + 4096);
  std::unique_ptr<CJvBridgeU> bridge;
};

TEST_F(BridgeOverCamsim, AcquireAndRunCopyFramesThenRemovalAndExitHangNothing) {
  bridge = std::make_unique<CJvBridgeU>(*device, 4);
  ASSERT_TRUE(
      ShowEventually("panel type=8 accessType=0 msgId=0 dataSize=4 status=0x00000000 "
                     "data=4 0 0 0"));
  ASSERT_EQ(Camsim("vcam acquire 640 480 30").code, 0);
  ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));  // the first-frame wait
  PushVga(0x10);
  ASSERT_TRUE(ShowEventually("reply type=5 accessType=0 msgId=1 dataSize=4 status=0x00000000"));
  EXPECT_EQ(device->Clients().at(0).parameters.profileSet.profiles.at(0).fps, 30);

  ASSERT_EQ(Camsim("vcam pin 1 3").code, 0);
  ASSERT_TRUE(ShowEventually("msgId=2 dataSize=4 status=0x00000000"));
  for (uint8_t fill : {0x21, 0x22, 0x23}) PushVga(fill);  // each copied before PushFrame returns
  EXPECT_TRUE(ShowEventually("frames 3, last announced 614400 bytes"));

  // Removed mid-stream: frames are dropped at once, and so after camsim has gone.
  ASSERT_EQ(Camsim("vcam absent").code, 0);
  PushVga(0x30);
  EXPECT_TRUE(ShowEventually("frames 3,"));
  ASSERT_EQ(Camsim("stop").code, 0);
  PushVga(0x31);
  bridge.reset();
  EXPECT_EQ(device->LiveClients(), 0);
}

}  // namespace
