// The composite as the library makes it for a camera: stream open, close and the media
// operations reach its media layer; without one (the composite's own two-layer form) they answer
// 1010.
#include <gtest/gtest.h>

#include "hwlib/legacy/hal/winusb_hal.h"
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

// The ASIC coefficients go to the calibration table of the running depth mode and resolution,
// which the camera's stream layer gives; with no depth stream running, nothing is sent.
TEST_F(CameraHalTest, CoefficientsGoToTheTableOfTheRunningDepthProfile) {
  std::unique_ptr<CompositeZANTOHal> composite = MakeCameraHal(0, &objects);
  std::string deviceId;
  WinUsbHal::WalkCommandInterfaces([&](DWORD, HDEVINFO, const WCHAR*, const std::string& id) {
    deviceId = id;
    return true;
  });
  ASSERT_EQ(zantoSuccess, composite->UpdateDeviceId(deviceId.c_str()));
  auto sent = [&] {
    std::vector<uint8_t> bytes;
    std::string table;
    sim.model().WithCamera(camera, [&](camsim::Camera& c) {
      bytes = c.GetBytes("fw.asic_coefficients");
      table = c.Get("fw.calib_table");
    });
    return std::make_pair(table, bytes.size());
  };
  AsicCoefficiants coefficients{};
  for (int i = 0; i < 64; ++i) coefficients.values[i] = static_cast<float>(i) / 8.0f;
  EXPECT_EQ(zantoFailure, composite->UpdateAsicCoeficiants(&coefficients, Res_640x480));
  EXPECT_EQ(0u, sent().second);

  TZANTOStreamProfile depth{};
  depth.depthFormat = DepthFormat_R;
  depth.depthResolution = Res_640x480;
  sink.depthProfile = depth;
  ASSERT_EQ(zantoSuccess, composite->UpdateAsicCoeficiants(&coefficients, Res_640x480));
  EXPECT_EQ(std::make_pair(std::to_string(CalibTable_R_640x480), size_t{256}), sent());
}

// The intrinsics the file-system layer answers scale with the streams the stream layer holds;
// without them they take their full-size form.
TEST_F(CameraHalTest, IntrinsicsFollowTheRegisteredStreams) {
  std::unique_ptr<CompositeZANTOHal> composite = MakeCameraHal(0, &objects);
  struct Case {
    Property property;
    float fullSize, scaled;
  } const cases[] = {
      {ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, 965.03f, 643.353333f},
      {ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y, 499.75f, 333.166667f},
      {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, 442.857143f, 885.714286f},
      {ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y, 590.476224f, 885.714336f},
      {ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y, 240.0f, 120.0f},
      {ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y, 463.888896f, 231.944448f},
  };
  auto query = [&](Property property) {
    float value = -1;
    EXPECT_EQ(zantoSuccess, composite->QueryProperty(property, value));
    return value;
  };
  for (const Case& c : cases) EXPECT_NEAR(c.fullSize, query(c.property), 1e-3f) << c.property;
  TZANTOStreamProfile color{}, depth{};
  color.colorResolution = Res_1280x720;
  depth.depthResolution = Res_640x240;
  sink.colorProfile = color;
  sink.depthProfile = depth;
  for (const Case& c : cases) EXPECT_NEAR(c.scaled, query(c.property), 1e-3f) << c.property;
}

TEST_F(CameraHalTest, WithoutAMediaLayerStreamOpenAndCloseFail) {
  CompositeZANTOHal composite(0);
  EXPECT_EQ(zantoFailure, composite.InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(zantoFailure, composite.CloseCamera(false));
}

}  // namespace
