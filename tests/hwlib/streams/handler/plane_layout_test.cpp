// Sizes, output formats and frame periods of stream profiles.
#include "hwlib/streams/handler/plane_layout.h"

#include <gtest/gtest.h>

#include "hwlib/streams/handler/output_types.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace streamtest {
namespace {

using namespace zanto_streams;

// Most checks are tables of cases: each row holds the inputs and the expected answer, and one
// parameterized body runs it through a function of plane_layout.h. The tables cover the frame
// period for a rate, the bytes per pixel of the depth and infrared planes, and the output type for
// a depth profile. Profiles come from DepthProfile and ColorProfile, and fields these do not take
// are set on the result afterwards. Plain tests add the resolution lookup, one plane size worked
// out in full and the colour output types.
struct PeriodCase {
  int rate;
  int64_t period;
};
class FramePeriods : public ::testing::TestWithParam<PeriodCase> {};
TEST_P(FramePeriods, ForTheRate) {
  EXPECT_EQ(GetParam().period, FramePeriod100ns(GetParam().rate));
}
// Most periods are 10,000,000 divided by the rate with the fraction dropped: 10,000,000 / 15 =
// 666,666.67 gives 666666. The rate 90 is an exception, 110000 instead of the quotient 111111.
// Rate 2000, zero and negative rates have no period and answer 0.
INSTANTIATE_TEST_SUITE_P(Rates, FramePeriods,
                         ::testing::Values(PeriodCase{15, 666666}, PeriodCase{30, 333333},
                                           PeriodCase{60, 166666}, PeriodCase{25, 400000},
                                           PeriodCase{90, 110000}, PeriodCase{1200, 8333},
                                           PeriodCase{2000, 0}, PeriodCase{0, 0},
                                           PeriodCase{-5, 0}),
                         [](const ::testing::TestParamInfo<PeriodCase>& info) {
                           // A test name may hold no minus sign, so -5 becomes "Rate0Negative",
                           // which also stays distinct from "Rate0" for the rate 0. A second
                           // negative rate would produce a duplicate name.
                           return "Rate" +
                                  std::to_string(info.param.rate < 0 ? 0 : info.param.rate) +
                                  (info.param.rate < 0 ? "Negative" : "");
                         });

// The fields up to generation are inputs, the last two the expected bytes per pixel. They are
// floats because a packed 12-bit pixel takes 1.5 bytes.
struct DepthCase {
  const char* name;
  TDepthFormat format;
  int unit;
  TIntensityAdditionType ir;
  TZANTOGeneration generation;
  float depth, infrared;
};
class DepthBytes : public ::testing::TestWithParam<DepthCase> {};
TEST_P(DepthBytes, PerPixel) {
  const DepthCase& c = GetParam();
  TZANTOStreamProfile p = DepthProfile(Res_640x480, 30, c.format, c.ir);
  p.depthUnit = c.unit;
  const DepthBytesPerPixel b = DepthPlaneBytesPerPixel(p, c.generation);
  // Exact comparison works here, as 1.5 and the small whole numbers of the table have exact float
  // values.
  EXPECT_EQ(c.depth, b.depth);
  EXPECT_EQ(c.infrared, b.infrared);
}
// For Z and R the unit decides the depth size: 0 gives 2 bytes, 1 gives 4, and 2 gives 0. The
// generation changes the added infrared plane (1 byte on 1.0, 2 on 1.5) and the calibration format
// (5 bytes against 3).
INSTANTIATE_TEST_SUITE_P(
    Formats, DepthBytes,
    ::testing::Values(
        DepthCase{"ZUnit0", DepthFormat_Z, 0, IntensityAddition_None, Generation_1_0, 2, 0},
        DepthCase{"RUnit1", DepthFormat_R, 1, IntensityAddition_None, Generation_1_0, 4, 0},
        DepthCase{"ZUnit2", DepthFormat_Z, 2, IntensityAddition_None, Generation_1_0, 0, 0},
        DepthCase{"ZInfraredGen10", DepthFormat_Z, 0, IntensityAddition_8BPP_UINT8, Generation_1_0,
                  2, 1},
        DepthCase{"ZInfraredGen15", DepthFormat_Z, 0, IntensityAddition_8BPP_UINT8, Generation_1_5,
                  2, 2},
        DepthCase{"RelativeIrGen10", DepthFormat_RelativeIR, 0, IntensityAddition_None,
                  Generation_1_0, 1, 0},
        DepthCase{"HighFpsGen15", DepthFormat_HighFPSIntensity8bpp, 0, IntensityAddition_None,
                  Generation_1_5, 2, 0},
        DepthCase{"CalibrationGen10", DepthFormat_Calibration, 0, IntensityAddition_None,
                  Generation_1_0, 5, 0},
        DepthCase{"CalibrationGen15", DepthFormat_Calibration, 0, IntensityAddition_None,
                  Generation_1_5, 3, 0},
        DepthCase{"Packed12", DepthFormat_IRPackedRaw12bpp, 0, IntensityAddition_None,
                  Generation_1_5, 1.5f, 0},
        DepthCase{"ZV40", DepthFormat_ZV40, 0, IntensityAddition_None, Generation_1_5, 5, 0},
        DepthCase{"None", DepthFormat_None, 0, IntensityAddition_None, Generation_1_5, 0, 0}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(PlaneLayout, ResolutionsOutsideTheTableHaveNoSize) {
  int w = -1, h = -1;
  EXPECT_TRUE(ResolutionSize(Res_320x180, w, h));
  EXPECT_EQ(320, w);
  EXPECT_EQ(180, h);
  // The sizes still hold 320 and 180 from the successful lookup, so the zeros below show that a
  // failed lookup overwrites its outputs.
  for (TSurfaceResolution r : {Res_None, Res_Count, static_cast<TSurfaceResolution>(-3)}) {
    EXPECT_FALSE(ResolutionSize(r, w, h));
    EXPECT_EQ(0, w);
    EXPECT_EQ(0, h);
  }
}

TEST(PlaneLayout, TwelveBitPackedPlaneIsTruncatedAfterTheFloatProduct) {
  TZANTOStreamProfile p = DepthProfile(Res_424x240, 30, DepthFormat_IRPackedRaw12bpp);
  // 424 * 240 = 101760 pixels at 1.5 bytes each make 152640 bytes. The external block is 16 bytes
  // larger than this plane.
  EXPECT_EQ(152640u, ComputePlaneSizes(p, Generation_1_5).depth);
  EXPECT_EQ(152640 + 16u, ExternalBlockSize(p, ComputePlaneSizes(p, Generation_1_5)));
}

struct OutputCase {
  const char* name;
  TDepthFormat format;
  TIntensityAdditionType ir;
  int uvMap;
  TCameraOutputType expected;
};
class DepthOutputs : public ::testing::TestWithParam<OutputCase> {};
TEST_P(DepthOutputs, ForTheProfile) {
  const OutputCase& c = GetParam();
  TZANTOStreamProfile p = DepthProfile(Res_640x480, 30, c.format, c.ir);
  p.uvMap = c.uvMap;
  EXPECT_EQ(c.expected, DepthOutputType(p));
}
// Without a depth format the extras decide: a UV map alone asks for HW_Z, infrared alone for
// HW_ZI. Infrared also turns HW_R-style output into HW_RI, while ZI24 gives HW_ZI without any
// addition. The value 3 matches no handled format and gives kNoOutputType.
INSTANTIATE_TEST_SUITE_P(
    Formats, DepthOutputs,
    ::testing::Values(
        OutputCase{"NoneAlone", DepthFormat_None, IntensityAddition_None, 0, HW_DepthNone},
        OutputCase{"NoneWithUvMap", DepthFormat_None, IntensityAddition_None, 1, HW_Z},
        OutputCase{"NoneWithInfrared", DepthFormat_None, IntensityAddition_8BPP_UINT8, 0, HW_ZI},
        OutputCase{"Z", DepthFormat_Z, IntensityAddition_None, 0, HW_Z},
        OutputCase{"RWithInfrared", DepthFormat_R, IntensityAddition_8BPP_UINT8, 0, HW_RI},
        OutputCase{"HighFps", DepthFormat_HighFPSIntensity8bpp, IntensityAddition_None, 0,
                   HW_IntensityOnly10BPP},
        OutputCase{"ZI24", DepthFormat_ZI24, IntensityAddition_None, 0, HW_ZI},
        OutputCase{"ZV24", DepthFormat_ZV24, IntensityAddition_None, 0, HW_ZV24},
        OutputCase{"Unknown", static_cast<TDepthFormat>(3), IntensityAddition_None, 0,
                   kNoOutputType}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(PlaneLayout, ColourFormatsOutsideTheTableSelectYuy2) {
  EXPECT_EQ(HW_ColorNone, ColorOutputType(ColorProfile(Res_640x480, 30, ColorFormat_None)));
  EXPECT_EQ(HW_BGR32, ColorOutputType(ColorProfile(Res_640x480, 30, ColorFormat_BGR32)));
  EXPECT_EQ(HW_INV_RAW16, ColorOutputType(ColorProfile(Res_640x480, 30, ColorFormat_INV_RAW16)));
  // Unlike an unknown depth format, an unknown colour format such as 7 still yields a usable type,
  // HW_YUY.
  EXPECT_EQ(HW_YUY, ColorOutputType(ColorProfile(Res_640x480, 30, static_cast<TColorFormat>(7))));
}

}  // namespace
}  // namespace streamtest
