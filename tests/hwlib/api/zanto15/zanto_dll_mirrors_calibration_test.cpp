// The camera object's mirror and calibration rows: mirrors work without any camera, the
// calibration comes from the camera's hardware layer (or its failure when there is no camera),
// and the projection object is the selected slot's, loaded when the depth part opens.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camsim/rig.h"
#include "camsim/simulator.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

namespace {

// The wrapper starts zeroed and gets two resolutions and a colour image, with no infrared, depth
// or UV data. Each mirror call is therefore judged on the part it needs.
TEST(ZantoDllMirrorsCalibration, MirrorsNeedNoCamera) {
  CZANTO_DLL camera;
  std::vector<unsigned char> colour(320 * 240 * 2, 0);
  colour[0] = 1;
  colour[1] = 2;
  colour[2] = 3;
  colour[3] = 4;
  TZANTOStreamWrapper wrapper{};
  wrapper.profile.colorResolution = Res_320x240;
  wrapper.profile.depthResolution = Res_320x240;
  wrapper.colorImage = colour.data();
  std::vector<unsigned char> out(colour.size());
  ASSERT_EQ(zantoSuccess, camera.MirrorYUY2(&wrapper, out.data(), static_cast<int>(out.size())));
  // A row is 320 * 2 = 640 bytes, so the first pixel pair (1, 2, 3, 4) lands in the last four
  // bytes, 636 to 639. The two luma bytes also change places: 3 comes to 636 and 1 to 638.
  EXPECT_EQ(3, out[636]);
  EXPECT_EQ(1, out[638]);
  EXPECT_EQ(zantoFailure, camera.MirrorIR(&wrapper, out.data(), static_cast<int>(out.size())));
  EXPECT_EQ(zantoSuccess, camera.MirrorVertices(&wrapper, out.data(), 0));
  // With a size of 0 the size is what gets reported, although the wrapper has no depth image
  // either.
  EXPECT_EQ(zantoBufferIsTooSmall, camera.MirrorDepth(&wrapper, out.data(), 0));
  EXPECT_EQ(zantoBufferIsTooSmall, camera.MirrorUVMap(&wrapper, out.data(), 0));
}

TEST(ZantoDllMirrorsCalibration, WithoutACameraTheCalibrationReadFails) {
  CZANTO_DLL camera;
  TCalibrationParameters params{};
  EXPECT_NE(zantoSuccess, camera.GetCalibrationData(params));
  EXPECT_EQ(Projection::GetInstance(), camera.GetCameraProjectionObject());
}

TEST(ZantoDllMirrorsCalibration, TheCameraHandsOutItsCalibrationAndItsProjectionLoadsIt) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  CZANTO_DLL camera;
  TCalibrationParameters params{};
  ASSERT_EQ(zantoSuccess, camera.GetCalibrationData(params));
  // The compare runs over sizeof(params) starting at p, so it covers the whole structure.
  EXPECT_EQ(0, std::memcmp(camsim::rig::Parameters().data(), params.p, sizeof(params)));
  Projection* projection = camera.GetCameraProjectionObject();
  ASSERT_NE(nullptr, projection);
  EXPECT_EQ(Projection::GetInstance(), projection);
  // The projection was fetched before this call, and the same pointer must show the calibration
  // afterwards, so callers may keep it across InitCamera.
  ASSERT_EQ(zantoSuccess, camera.InitCamera(StreamType_Depth));
  EXPECT_TRUE(projection->IsCalibrationAvailable());
  EXPECT_EQ(0, std::memcmp(params.p, projection->CurrentParams().p, sizeof(params)));
  EXPECT_FLOAT_EQ(65535.0f, projection->ConvertDepth_Uint16ToMM(65535));
  EXPECT_EQ(zantoSuccess, camera.CloseCamera(StreamType_Depth));
}

}  // namespace
