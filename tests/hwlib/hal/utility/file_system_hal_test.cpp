// Fixed intrinsics: constants and the values scaled to the configured stream resolutions.
#include "hwlib/hal/utility/file_system_hal.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

// One row of the intrinsics table: the property and both stream resolutions go to ComputeProperty,
// and its answer is compared with the expected value. Res_None stands for a stream without a
// configured resolution, and such rows must still get an answer.
struct IntrinsicCase {
  Property property;
  TSurfaceResolution color;
  TSurfaceResolution depth;
  float expected;
};

class IntrinsicsTest : public ::testing::TestWithParam<IntrinsicCase> {};

TEST_P(IntrinsicsTest, ComputedAnswer) {
  // No row expects -1, so a call that reports success without writing the value fails the
  // comparison.
  float value = -1;
  ASSERT_TRUE(FileSystemHal::ComputeProperty(GetParam().property, GetParam().color,
                                             GetParam().depth, value));
  // The tolerance covers expected values rounded to three decimals, such as 321.677 for 965.03 /
  // 3.
  EXPECT_NEAR(GetParam().expected, value, 0.001f);
}

// The colour rows pin how each value scales from 1920x1080. The principal point follows its own
// axis: at 640x480, x is 965.03 * 640 / 1920 = 321.677 and y is 499.75 * 480 / 1080 = 222.111. The
// focal length follows the height at 640x480 (1328.5715 * 480 / 1080 = 590.476) but the width at
// 848x480 (1328.5715 * 848 / 1920 = 586.786). With Res_None the principal point stays at 965.03,
// while the focal length is a third of its full value, 442.857.
INSTANTIATE_TEST_SUITE_P(
    Resolutions, IntrinsicsTest,
    ::testing::Values(
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, Res_1920x1080, Res_None, 965.03f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y, Res_1920x1080, Res_None, 499.75f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, Res_1920x1080, Res_None, 1328.5715f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y, Res_1920x1080, Res_None, 1328.5715f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, Res_640x480, Res_None, 321.677f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y, Res_640x480, Res_None, 222.111f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, Res_640x480, Res_None, 590.476f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y, Res_640x480, Res_None, 590.476f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, Res_848x480, Res_None, 426.222f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, Res_848x480, Res_None, 586.786f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, Res_None, Res_None, 965.03f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH, Res_None, Res_None, 442.857f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y, Res_None, Res_640x240, 120.0f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y, Res_None, Res_320x240, 240.0f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH, Res_None, Res_320x240, 463.88889f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y, Res_None, Res_None,
                      463.88889f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW, Res_None, Res_None, 72.0f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX, Res_None, Res_None, 2047.0f},
        IntrinsicCase{ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM, Res_None, Res_None, 1.86f},
        IntrinsicCase{ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y, Res_None, Res_None, 1.67f}),
    [](const auto& info) {
      std::string property = ToString(info.param.property);
      // The prefix is 15 characters long; rfind from position 0 matches only at the start of the
      // name.
      if (property.rfind("ZANTO_PROPERTY_", 0) == 0) property.erase(0, 15);
      // Test names must be unique within a suite, and properties repeat across rows, so both
      // resolutions are part of the name.
      return tstest::ReadableName(property) + "_Colour" +
             tstest::ReadableName(ToString(info.param.color)) + "_Depth" +
             tstest::ReadableName(ToString(info.param.depth));
    });

class FileSystemHalTest : public videotest::VideoFixture {};

TEST_F(FileSystemHalTest, AnswersFromTheCurrentProfilesOrTheFixedTable) {
  FileSystemHal fs(&slot->m_seams, 0);
  // Set after fs is constructed, so the query has to use the resolution current at the time of the
  // call.
  handler->colorResolution = Res_640x480;
  float value = 0;
  ASSERT_EQ(zantoSuccess, fs.QueryProperty(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, value));
  EXPECT_NEAR(321.677f, value, 0.001f);
  EXPECT_EQ(zantoNotImplemented, fs.QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));

  RangeF32 range{};
  // The step and the auto flag start at values opposite to the expected ones, which proves that
  // the query writes them.
  float step = 1, def = 0;
  bool autoCapable = true;
  ASSERT_EQ(zantoSuccess, fs.QueryPropertyInfo(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH, range,
                                               step, def, autoCapable));
  EXPECT_FLOAT_EQ(473.11f, def);
  // A fixed value is reported as a range of one point: minimum, maximum and default are equal and
  // the step is zero.
  EXPECT_FLOAT_EQ(473.11f, range.min);
  EXPECT_FLOAT_EQ(473.11f, range.max);
  EXPECT_EQ(0.0f, step);
  EXPECT_FALSE(autoCapable);
  EXPECT_EQ(zantoNotImplemented,
            fs.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_GAIN, range, step, def, autoCapable));
}

TEST(SurfaceResolutionToSizeTest, OnlyRealResolutionsWriteTheSize) {
  int w = -1, h = -1;
  EXPECT_EQ(0, SurfaceResolutionToSize(Res_320x180, &w, &h));
  EXPECT_EQ(320, w);
  EXPECT_EQ(180, h);
  // The return value is 0 for real and unusable resolutions alike, so only untouched -1 sizes show
  // that nothing was written.
  w = h = -1;
  EXPECT_EQ(0, SurfaceResolutionToSize(Res_None, &w, &h));
  EXPECT_EQ(0, SurfaceResolutionToSize(static_cast<TSurfaceResolution>(11), &w, &h));
  EXPECT_EQ(-1, w);
  EXPECT_EQ(-1, h);
  TZANTOStreamProfile profile;
  EXPECT_EQ(1, profile.syncPerformance);
  EXPECT_EQ(Res_None, profile.depthResolution);
}

}  // namespace
