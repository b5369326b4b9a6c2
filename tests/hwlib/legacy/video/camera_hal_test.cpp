// The composite as the library makes it for a camera: stream open, close and the media
// operations reach its media layer; without one (the composite's own two-layer form) they answer
// 1010.
#include <gtest/gtest.h>

#include "hwlib/legacy/video/camera_hal.h"
#include "tests/hwlib/legacy/video/legacy_video_fixture.h"

using namespace legacyvideo;

namespace {

class CameraHalTest : public MediaLayerFixture {};

TEST_F(CameraHalTest, StreamOpenAndCloseReachTheMediaLayer) {
  std::unique_ptr<CompositeZANTOHal> composite = MakeCameraHal(0, &objects);
  ASSERT_EQ(zantoSuccess, composite->InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(zantoCameraAlreadyInitialized, composite->InitCamera(StreamType_Depth));
  EXPECT_TRUE(composite->IsPropertySupported(ZANTO_PROPERTY_MF_LASER_POWER));
  EXPECT_EQ(zantoSuccess, composite->SetProperty(ZANTO_PROPERTY_MF_LASER_POWER, 4));
  float value = 0;
  EXPECT_EQ(zantoSuccess, composite->QueryProperty(ZANTO_PROPERTY_MF_LASER_POWER, value));
  EXPECT_EQ(4.0f, value);
  EXPECT_GT(composite->GetNumberOfCameraProfiles(), 0);
  EXPECT_EQ(1, composite->GetNumberOfConnectedZANTODevices());
  EXPECT_EQ(zantoSuccess, composite->CloseCamera(true));
  EXPECT_EQ(zantoSuccess, composite->InitCamera(StreamType_Color));
}

TEST_F(CameraHalTest, WithoutAMediaLayerStreamOpenAndCloseFail) {
  CompositeZANTOHal composite(0);
  EXPECT_EQ(zantoFailure, composite.InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(zantoFailure, composite.CloseCamera(false));
}

}  // namespace
