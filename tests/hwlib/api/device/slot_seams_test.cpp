// What the camera slot answers its layers through their seams: the slot's own state where it has
// it, and a failure status (never success) where the object behind a seam is not built yet.
#include "hwlib/api/device/slot_seams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/streams/projection/projection.h"

namespace {

using namespace Zanto;

class SlotSeamsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Manager::SetHalFactory(nullptr);
    Manager::DeleteInstance();
  }
};

TEST_F(SlotSeamsTest, TheSlotAnswersFromItsRecordAndItsErrorMapper) {
  TZANTODeviceDetails details;
  details.Generation = Generation_1_5;
  CameraObject slot(&details);
  slot.m_index = 4;
  CameraContext& camera = slot.m_seams;
  EXPECT_EQ(4, camera.CameraIndex());
  EXPECT_EQ(Generation_1_5, camera.CameraGeneration());
  TZANTODeviceDetails copy;
  EXPECT_TRUE(camera.GetDeviceDetails(copy));
  EXPECT_EQ(Generation_1_5, copy.Generation);
  EXPECT_EQ(&slot.m_cameraMutex, &camera.GetCameraMutex());

  FWErrorType type = FW_ACTIVE;
  EXPECT_EQ(zantoFailure, camera.GetFWErrorType(4, type));  // no mapper yet
  slot.m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(Generation_1_5));
  EXPECT_EQ(slot.GetFWErrorType(4.7f, type), camera.GetFWErrorType(4.7f, type));

  slot.SetDeviceDetails(nullptr);
  EXPECT_FALSE(camera.GetDeviceDetails(copy));
  EXPECT_EQ(Generation_1_0, camera.CameraGeneration());
}

TEST_F(SlotSeamsTest, SeamsWithoutTheirObjectFailWithAStatus) {
  CameraObject slot;
  int32_t format = 0;
  EXPECT_EQ(zantoFailure, slot.m_seams.GetCurrentDepthFormat(format));
  int delay = 0;
  // The depth-delay reader has no hardware layer to read from.
  EXPECT_EQ(zantoNotInitialized, slot.m_seams.UpdateDepthDelay(&delay));
  float value = 0;
  EXPECT_EQ(zantoNotSupported, slot.m_seams.QueryProjectionProperty(
                                   ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH, value));
  RangeF32 range{};
  float step = 0, def = 0;
  bool autoCapable = false;
  // The OEM range check asks camera zero's stream handler, which has no camera here.
  EXPECT_EQ(zantoDeviceNotConnected, Manager::Instance()->QueryOemPropertyInfo(
                                         ZANTO_PROPERTY_COLOR_GAIN, range, step, def, autoCapable));
}

TEST_F(SlotSeamsTest, TheCommandChannelOfAMadeCameraHasNoDepthFormatYet) {
  Manager::SetHalFactory(&MakeCompositeZANTOHal);
  CompositeZANTOHal* hal = Manager::Instance()->GetCameraHal(0);  // made with slot 0's seams
  ASSERT_NE(nullptr, hal);
  AsicCoefficiants coefficients{};
  EXPECT_EQ(zantoFailure, hal->UpdateAsicCoeficiants(&coefficients, Res_640x480));
}

TEST_F(SlotSeamsTest, AFirmwareUpdateWithoutAHostChecksNoRangeAndFindsNoCamera) {
  DFU* dfu = DFU::GetInstance();
  EXPECT_EQ(zantoFailure, dfu->CheckValueInRange(ZANTO_PROPERTY_COLOR_GAIN, 1));
  EXPECT_EQ(zantoSuccess, dfu->AttachHost(Manager::Instance()));
  EXPECT_EQ(zantoDeviceNotConnected, dfu->CheckValueInRange(ZANTO_PROPERTY_COLOR_GAIN, 1));
  DFU::DestroyInstance();
}

}  // namespace

// The slot's projection is what the stream layer and the video layer's projection hook reach:
// the focal lengths answer once calibration is available, every other property stays 1090.
TEST_F(SlotSeamsTest, TheProjectionHookAnswersFromTheSlotsProjection) {
  CameraObject slot;
  slot.CreateStreamHandler();
  ASSERT_NE(nullptr, slot.m_projection.get());
  EXPECT_EQ(slot.m_projection.get(), slot.m_seams.GetProjection());
  float value = 0;
  EXPECT_EQ(zantoNotSupported, slot.m_seams.QueryProjectionProperty(
                                   ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  EXPECT_FALSE(slot.m_seams.LoadCalibrationFromCamera());  // no hardware layer yet

  std::vector<unsigned char> record(476, 0);
  const int32_t sizes[4] = {640, 480, 1920, 1080};
  std::memcpy(record.data(), sizes, sizeof(sizes));
  const uint32_t marker = 0xCAFECAFE;
  std::memcpy(record.data() + 20, &marker, 4);
  const float fx = 1.2f, fy = 1.6f;
  std::memcpy(record.data() + 28 + 4 * 1, &fx, 4);
  std::memcpy(record.data() + 28 + 4 * 5, &fy, 4);
  ASSERT_EQ(zantoSuccess, slot.m_projection->SetSerializedProjectionData(record.data()));
  slot.m_seams.SetDepthImageSize(640, 480);
  ASSERT_EQ(zantoSuccess, slot.m_seams.QueryProjectionProperty(
                              ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  EXPECT_FLOAT_EQ(384.0f, value);
  ASSERT_EQ(zantoSuccess, slot.m_seams.QueryProjectionProperty(
                              ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y, value));
  EXPECT_FLOAT_EQ(384.0f, value);
  EXPECT_EQ(zantoNotSupported,
            slot.m_seams.QueryProjectionProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, value));
}

TEST_F(SlotSeamsTest, ProjectionInstanceIsCameraZerosProjection) {
  Manager* manager = Manager::Instance();
  CameraObject* zero = manager->GetCamera(0);
  ASSERT_NE(nullptr, zero);
  EXPECT_EQ(zero->m_projection.get(), Projection::GetInstance());
  Manager::DeleteInstance();
  EXPECT_EQ(nullptr, Projection::GetInstance());
}
