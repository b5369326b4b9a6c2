// The property values the handler knows, their name texts (every identifier of a value, joined by
// "/") and the fallback text, and the rows of a default snapshot.
#include <gtest/gtest.h>

#include <string>

#include "hwlib/base/property_records.h"
#include "hwlib/streams/handler/properties.h"

namespace {

using namespace Zanto;

// Checks the table of property values through IsKnownProperty, ToString and a default-built
// AllProperties. Each Named row is cast to a Property that must be accepted and turned into its
// text, while a second test feeds in values from the gaps and edges of the table and expects a
// refusal. The last test looks at rows of the snapshot by index, so it also pins their positions.
// The tests share no state and can run in any order.
struct Named {
  int value;
  const char* text;
};
class KnownProperty : public ::testing::TestWithParam<Named> {};

// Both functions are asked about the same value because they decide separately: a value can have a
// name and still be refused, as ZANTO_PROPERTY_CUSTOMIZED is.
TEST_P(KnownProperty, IsKnownAndNamedByAllItsIdentifiers) {
  const Property p = static_cast<Property>(GetParam().value);
  EXPECT_TRUE(zanto_streams::IsKnownProperty(p));
  EXPECT_EQ(GetParam().text, ToString(p));
}

// The value becomes the last part of the test name, such as 207. GoogleTest wants these names
// unique and made of letters, digits and underscores, so a value may stand here once and
// identifiers that share it go into one joined text.
INSTANTIATE_TEST_SUITE_P(
    Table, KnownProperty,
    ::testing::Values(
        Named{1, "ZANTO_PROPERTY_COLOR_EXPOSURE"}, Named{2, "ZANTO_PROPERTY_COLOR_BRIGHTNESS"},
        Named{3, "ZANTO_PROPERTY_COLOR_CONTRAST"}, Named{4, "ZANTO_PROPERTY_COLOR_SATURATION"},
        Named{5, "ZANTO_PROPERTY_COLOR_HUE"}, Named{6, "ZANTO_PROPERTY_COLOR_GAMMA"},
        Named{7, "ZANTO_PROPERTY_COLOR_WHITE_BALANCE"}, Named{8, "ZANTO_PROPERTY_COLOR_SHARPNESS"},
        Named{9, "ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION"},
        Named{10, "ZANTO_PROPERTY_COLOR_GAIN"},
        Named{11, "ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY"},
        Named{204, "ZANTO_PROPERTY_DEPTH_MIRROR"}, Named{205, "ZANTO_PROPERTY_COLOR_MIRROR"},
        Named{207, "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW/ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X"},
        Named{208, "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_Y"},
        Named{213, "ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT/ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_X"},
        Named{214, "ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT_Y"},
        Named{215, "ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW/ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_X"},
        Named{216, "ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW_Y"},
        Named{217, "ZANTO_PROPERTY_DEPTH_SENSOR_RANGE/ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN"},
        Named{218, "ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX"},
        Named{221, "ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT/ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_X"},
        Named{222, "ZANTO_PROPERTY_DEPTH_PRINCIPAL_POINT_Y"},
        Named{223,
              "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW/"
              "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_X"},
        Named{224, "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FIELD_OF_VIEW_Y"},
        Named{225,
              "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH/"
              "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X"},
        Named{226, "ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y"},
        Named{230,
              "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X/"
              "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X"},
        Named{231,
              "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_Y/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_Y"},
        Named{232,
              "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH/ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X"},
        Named{233, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_Y"},
        Named{234,
              "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_MM/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_X"},
        Named{235, "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_MM_Y"},
        Named{236,
              "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_MM/ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_X"},
        Named{237, "ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_MM_Y"},
        Named{238, "ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY"},
        Named{5004, "ZANTO_PROPERTY_MF_LASER_POWER"}, Named{5005, "ZANTO_PROPERTY_MF_ACCURACY"},
        Named{5007, "ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE"},
        Named{5008, "ZANTO_PROPERTY_MF_POWER_GEAR"}, Named{5009, "ZANTO_PROPERTY_MF_FILTER_OPTION"},
        Named{5013, "ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD"},
        Named{5020, "ZANTO_PROPERTY_MF_DYNAMIC_FPS"}),
    [](const ::testing::TestParamInfo<Named>& info) { return std::to_string(info.param.value); });

TEST(UnknownProperty, TheCustomisedPlaceholderAndUnnamedValuesAreRefused) {
  EXPECT_FALSE(zanto_streams::IsKnownProperty(ZANTO_PROPERTY_CUSTOMIZED));
  EXPECT_EQ("ZANTO_PROPERTY_CUSTOMIZED", ToString(ZANTO_PROPERTY_CUSTOMIZED));
  // Most of these values sit next to known ones: 0 before 1, 12 after 11, 206 between 205 and 207,
  // 5006 between 5005 and 5007, 5021 after 5020. The -1 covers a negative number.
  for (int v : {0, 12, 206, 5006, 5021, -1}) {
    EXPECT_FALSE(zanto_streams::IsKnownProperty(static_cast<Property>(v))) << v;
    // The fallback keeps the sign, so -1 reads (Zanto::Property)-1.
    EXPECT_EQ("(Zanto::Property)" + std::to_string(v), ToString(static_cast<Property>(v)));
  }
}

TEST(DefaultSnapshot, RowsHoldTheIdentifiersWithTheDefaults) {
  const AllProperties all;
  for (const PropertyInfoStruct& row : all.properties) {
    EXPECT_EQ(-10000.0f, row.value);
    // One expectation covers three flags, so a failure does not tell which of them was set.
    EXPECT_FALSE(row.isValid || row.isAuto || row.isAutoCapable);
    EXPECT_TRUE(row.isForGeneration1_5);
  }
  // Rows do not follow numeric order: exposure priority has the value 238 but stands in row 11,
  // ahead of value 207 in row 12.
  EXPECT_EQ(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, all.properties[11].property);
  EXPECT_FALSE(all.properties[11].isForGeneration1_0);
  EXPECT_TRUE(all.properties[10].isForGeneration1_0);
  EXPECT_EQ(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, all.properties[12].property);
  // Rows 12 and 13 hold the same value, since the field of view and its _X identifier are both
  // 207. A property value therefore need not identify a single row.
  EXPECT_EQ(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, all.properties[13].property);
  EXPECT_EQ(ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MAX, all.properties[32].property);
  EXPECT_EQ(ZANTO_PROPERTY_MF_LASER_POWER, all.properties[45].property);
  // Rows 45 and 49 are four apart, while 5004 and 5013 are five entries apart in the list of known
  // values, so a row index cannot be worked out from that list.
  EXPECT_EQ(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, all.properties[49].property);
  // The answer follows the flags of the row: isForGeneration1_0 is false for row 11 and
  // isForGeneration1_5 is true.
  EXPECT_FALSE(RowAppliesTo(all.properties[11], Generation_1_0));
  EXPECT_TRUE(RowAppliesTo(all.properties[11], Generation_1_5));
}

}  // namespace
