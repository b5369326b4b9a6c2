// The wrapper against the real TessaviewNox over camsim's camera, in other processes: the
// session lists the camera module's capture (built over the service client, as the module's
// create function will), and infrared frames of the camera arrive through the frame read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/qvr_ids.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"
#include "sdkmodule/qvrcamera_nox_m410/module.h"
#include "service/isourceprovider/tssdk_wrapper.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "service/libnox_client/platform_client.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

qvrStatus CreateCapture(QVRSession* session, QVRSchedulerService* scheduler, QVRAccelerator*,
                        DLLExportTable*, int cuid, QVRBase** instance) {
  return qvrcamera::CreateInstance(
      session, scheduler, cuid, instance, [](const std::shared_ptr<nox::ICamera>& camera) {
        return std::make_shared<nox::com::PlatformClient>(&camera->QueryServiceClassId());
      });
}

DLLExportTable CaptureRecord() {
  DLLExportTable r{};
  r.createFunc = &CreateCapture;
  r.suid = QVRSessionService::kSuid;
  r.desc.group = 4;
  r.desc.subgroup = 2;
  r.desc.iuid = kZantoImplementationId;
  r.desc.version = {1, 4};
  r.desc.merit = 301;
  r.desc.vendor = 0x7A3C;
  r.desc.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  return r;
}

class WrapperCamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
    QVRSession* session = nullptr;
    ASSERT_EQ(QVRSession_Create(&session), 0);
    auto* service =
        reinterpret_cast<QVRSessionService*>(session->QueryInstance(QVRSessionService::CUID));
    ASSERT_NE(service, nullptr);
    ASSERT_EQ(service->RegisterTables(&record_), 0);
    wrapper_ = std::make_unique<TessaviewCam::TssdkWrapper>(session);
  }
  void TearDown() override {
    wrapper_.reset();
    CoUninitialize();
    daemon_.TearDownAll();
  }
  DLLExportTable record_ = CaptureRecord();
  tstest::DaemonOverCamsim daemon_;
  std::unique_ptr<TessaviewCam::TssdkWrapper> wrapper_;
};

TEST_F(WrapperCamsimTest, ReadsInfraredFramesOfTheCamera) {
  ASSERT_TRUE(wrapper_->ConnectToCamera());
  TessaviewCam::SourceProfile d;
  d.format = TessaviewCam::BitmapPixelFormat_Gray8;
  d.width = 640;
  d.height = 480;
  d.frameRate = 60;
  bool changed = false;
  ASSERT_TRUE(wrapper_->StartStream(u"Infrared", d, &changed));
  const TessaviewCam::SourceProfile got =
      TessaviewCam::ProfileFromSet(wrapper_->CurrentConfig(), QVRCapture::STREAM_TYPE_IR);
  // The face-mode profile itself: the camera runs relative infrared at twice its rate.
  EXPECT_FALSE(changed);
  EXPECT_EQ(got.format, TessaviewCam::BitmapPixelFormat_Gray8);
  EXPECT_EQ(got.width, 640);
  EXPECT_EQ(got.height, 480);
  EXPECT_EQ(got.frameRate, 60);
  ASSERT_GT(got.width, 0);
  std::vector<uint8_t> frame(static_cast<size_t>(got.width) * got.height);
  int64_t last = -1;
  int read = 0;
  // Reads that give way or fail while the stream settles are retried; each waits with a bound.
  for (int i = 0; i < 400 && read < 5; ++i) {
    int64_t stamp = -1;
    const int status =
        wrapper_->ReadImage(u"Infrared", frame.data(), static_cast<uint32_t>(frame.size()),
                            got.height, got.width, got.width, &stamp);
    if (status != 0) continue;
    EXPECT_GT(stamp, last);
    last = stamp;
    ++read;
  }
  EXPECT_EQ(read, 5);
  bool lit = false;
  for (uint8_t v : frame) lit |= v != 0;
  EXPECT_TRUE(lit) << "the camera's pixels";
  wrapper_->StopStream(u"Infrared");
}

}  // namespace
