// The camera wrapper and the factory over the real older library, with a camsim camera in
// another process: open it, properties with their ranges, a set value and IRLEM read back, the
// calibration block, and the factory's presence test.
#include <gtest/gtest.h>

#include <memory>

#include "service/libnox_camera_zanto/camera_factory.h"
#include "service/libnox_camera_zanto/camera_wrapper.h"
#include "tests/support/camsim_process.h"

namespace {

class CamsimCameraTest : public testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    id_ = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "state " + id_ + " firmware_version 2.60.0.0");
  }
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }
  std::unique_ptr<tstest::ChildProcess> camsim_;
  std::string id_;
};

TEST_F(CamsimCameraTest, OpensReadsAndSets) {
  zanto::Camera factory;
  ASSERT_NE(factory.AllCamerasExist(), nullptr);
  std::unique_ptr<nox::ICameraWrapper> camera = factory.CreateCameraWrapper();
  const QVRCapture::Device::PropertyInfo info =
      camera->QueryPropertyInfo(QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS);
  EXPECT_LT(info.range.min, info.range.max);
  const float inRange = info.range.min + info.step;
  camera->SetProperty(QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS, inRange);
  EXPECT_EQ(camera->QueryProperty(QVRCapture::Device::PROPERTY_COLOR_BRIGHTNESS), inRange);
  EXPECT_EQ(camera->QueryProperty(QVRCapture::Device::PROPERTY_DEPTH_UNIT), 31.25f);

  camera->SetProperty(QVRCapture::Device::PROPERTY_ZANTO_IRLEM, 1.0f);
  EXPECT_EQ(camera->QueryProperty(QVRCapture::Device::PROPERTY_ZANTO_IRLEM), 1.0f);
  camera->SetProperty(QVRCapture::Device::PROPERTY_ZANTO_IRLEM, 0.0f);
  EXPECT_EQ(camera->QueryProperty(QVRCapture::Device::PROPERTY_ZANTO_IRLEM), 0.0f);

  EXPECT_EQ(camera->GetSerializedProjectionSize(), 476u);
  EXPECT_EQ(camera->GetSerializedProjectionData().size(), 476u);
  std::string expected, actual;
  EXPECT_TRUE(camera->QueryFirmwareVersion(expected, actual)) << actual;
}

}  // namespace
