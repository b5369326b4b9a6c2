// The module's capture and device against the real service over camsim's camera, between
// processes: TessaviewNox registered by its own "-Service" switch and started by the module's
// first activation; a device configured through the service client reads colour and depth
// in place from the service's pools, and a stopped service fails the reads, without a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/strings.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "sdkmodule/qvrcamera_nox_m410/module.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "service/libnox_client/platform_client.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tests/support/camsim_process.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

class ServiceCamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    QVRSession::ImplDesc templ{};
    templ.group = 0x80000000u;
    templ.subgroup = 0x40000000u;
    void* scheduler = nullptr;
    ASSERT_EQ(session_->CreateImpl(&templ, 0, QVRSchedulerService::CUID, &scheduler), 0);
    scheduler_ = static_cast<QVRSchedulerService*>(scheduler);
    QVRBase* instance = nullptr;
    ASSERT_EQ(qvrcamera::CreateInstance(session_, scheduler_, QVRCapture::CUID, &instance,
                                        [](const std::shared_ptr<nox::ICamera>& camera) {
                                          return std::make_shared<nox::com::PlatformClient>(
                                              &camera->QueryServiceClassId());
                                        }),
              0);
    capture_ = static_cast<QVRCapture*>(instance);
  }
  void TearDown() override {
    if (device_) device_->Release();
    if (capture_) capture_->Release();
    if (scheduler_) scheduler_->Release();
    if (session_) session_->Release();
    CoUninitialize();
    daemon_.TearDownAll();
  }
  // Colour and depth of the server's profiles, configured.
  void Configure() {
    ASSERT_EQ(capture_->QueryDeviceNum(), 1);
    device_ = capture_->CreateDevice(0);
    ASSERT_TRUE(device_);
    const auto scope = static_cast<QVRCapture::StreamType>(3);
    ASSERT_GT(device_->QueryStreamProfileSetNum(scope), 0);
    QVRCapture::Device::StreamProfileSet set;
    ASSERT_EQ(device_->QueryStreamProfileSet(scope, 0, &set), 0);
    ASSERT_EQ(device_->SetStreamProfileSet(&set), 0);
  }
  qvrStatus ReadOnce(int64_t* colourStamp) {
    QVRCapture::Sample sample{};
    QVRSyncPoint* sp = nullptr;
    qvrStatus status =
        device_->ReadStreamsAsync(static_cast<QVRCapture::StreamType>(3), &sample, &sp);
    if (status == 0) status = sp->Synchronize(kReadWaitMs);
    if (status == 0 && colourStamp) *colourStamp = sample.images[0]->QueryTimeStamp();
    for (QVRImage* image : sample.images) {
      if (image) image->Release();
    }
    if (sp) sp->Release();
    return status;
  }
  // A bound, never a pace: under ThreadSanitizer the service runs many times slower.
  static constexpr int kReadWaitMs = 30000;
  tstest::DaemonOverCamsim daemon_;
  QVRSession* session_ = nullptr;
  QVRSchedulerService* scheduler_ = nullptr;
  QVRCapture* capture_ = nullptr;
  QVRCapture::Device* device_ = nullptr;
};

// The service moves the camera's stamps onto the system clock by an offset it measures anew on
// each of the camera's first five frames, over all streams: until then a colour frame carries its
// own arrival time, after them the camera's clock plus the last offset measured. When the first
// colour frames reach the host a few frames later than depth's, colour steps back once there.
// Each read takes frames of both streams, so three reads pass that point.
constexpr int kSettlingReads = 3;

TEST_F(ServiceCamsimTest, ReadsColourAndDepthOfTheCameraInOrder) {
  Configure();
  for (int i = 0; i < kSettlingReads; ++i) ASSERT_EQ(ReadOnce(nullptr), 0) << "settling read " << i;
  int64_t last = -1;
  for (int i = 0; i < 10; ++i) {
    int64_t stamp = -1;
    ASSERT_EQ(ReadOnce(&stamp), 0) << i;
    EXPECT_GT(stamp, last);
    last = stamp;
  }
}

TEST_F(ServiceCamsimTest, AStoppedServiceFailsTheReads) {
  Configure();
  ASSERT_EQ(ReadOnce(nullptr), 0);
  daemon_.StopService();
  // The device-lost message the service sends its clients as it stops fails the read pending
  // then and every later one (a client never learns it from the connection's end): none waits
  // out its bound.
  const auto start = std::chrono::steady_clock::now();
  qvrStatus status = 0;
  for (int i = 0; i < 100 && status == 0; ++i) status = ReadOnce(nullptr);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, QVR_STATUS_EXEC_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kReadWaitMs));
}

}  // namespace
