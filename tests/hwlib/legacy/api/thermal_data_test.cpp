// The thermal model through CZANTO_DLL_INTERNAL against a generation-1.0 camera of camsim in this
// process: nothing before the camera's calibration is read, the calibration-time temperatures and
// the built-in model once depth has been opened, and an importer's model in their place.
#include <gtest/gtest.h>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll_internal.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

constexpr uint16_t kGen10Product = 0x0A66;

class ThermalData : public testing::Test {
 protected:
  camsim::Simulator camsim;
};

TEST_F(ThermalData, WithoutCalibrationNothingIsReadOrSet) {
  CZANTO_DLL_INTERNAL internal;
  TemperatureData reference{1, 2, 3};
  IRThermalLoopParams params;
  params.periodMs = 7;
  EXPECT_NE(internal.GetThermalData(reference, params), zantoSuccess);
  EXPECT_NE(internal.InitializeThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(reference.memsTemperature, 1.0f);
  EXPECT_EQ(params.periodMs, 7.0f);
}

TEST_F(ThermalData, OpeningDepthReadsTheModelAndAnImportersModelReplacesIt) {
  camsim.AddCamera(kGen10Product);
  CZANTO_DLL_INTERNAL internal;
  TemperatureData reference{1, 2, 3};
  IRThermalLoopParams params;
  params.periodMs = 7;
  EXPECT_EQ(internal.GetThermalData(reference, params), zantoNotInitialized);
  EXPECT_EQ(params.periodMs, 7.0f);

  ASSERT_EQ(internal.InitCamera(StreamType_Depth), zantoSuccess);
  ASSERT_EQ(internal.GetThermalData(reference, params), zantoSuccess);
  EXPECT_FLOAT_EQ(reference.memsTemperature, 42.5f);  // the table's calibration-time values
  EXPECT_FLOAT_EQ(reference.irTemperature, 35.0f);
  EXPECT_EQ(params.enabled, 1.0f);
  EXPECT_EQ(params.periodMs, 10000.0f);

  IRThermalLoopParams mine;
  mine.periodMs = 20000;
  mine.irWeight = 0.5f;
  EXPECT_EQ(internal.InitializeThermalData({40, 30, 0}, mine), zantoSuccess);
  ASSERT_EQ(internal.GetThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(reference.memsTemperature, 40.0f);
  EXPECT_EQ(params.periodMs, 20000.0f);
  EXPECT_EQ(params.irWeight, 0.5f);
  EXPECT_EQ(internal.CloseCamera(StreamType_Depth), zantoSuccess);
}

}  // namespace
