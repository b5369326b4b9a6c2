/*
 * Checks how calibration values move between the table of doubles and the 112 float parameters, in
 * both directions, and how a table version becomes one number. Filling a table with its own
 * indices makes each parameter show which table entry it came from. The round trips then show what
 * is lost: table values 19 and 20, and the parameter positions that CarriedOver rejects. Inputs
 * such as 0.5 + i and 100.25 + i are exact in a float, so results are compared for equality.
 */
#include "hwlib/hal/utility/calibration_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include "tests/support/test_support.h"

using calibration::kDoubleTableValues;

namespace {

// Accepts 75 + 5 = 80 parameter positions, those that have a counterpart in the table.
bool CarriedOver(int p) { return p <= 74 || (p >= 96 && p <= 100); }

TEST(CalibrationTables, TableWithIndexValuesLandsTransposed) {
  double d[kDoubleTableValues];
  for (int i = 0; i < kDoubleTableValues; ++i) d[i] = i;
  Zanto::TCalibrationParameters p{};
  calibration::CalibrationTableToParameters(d, &p);

  EXPECT_EQ(p.p[0], 21.0f);
  const float m3[9] = {0, 3, 6, 1, 4, 7, 2, 5, 8};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p.p[1 + k], m3[k]) << k;
  EXPECT_EQ(p.p[10], 9.0f);
  EXPECT_EQ(p.p[19], 18.0f);
  // The table holds this block by columns of three, the parameters by rows of four: row r, column
  // c comes from d[22 + r + 3c], so row 0 reads 22, 25, 28, 31.
  const float row0[4] = {22, 25, 28, 31};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.p[20 + k], row0[k]) << k;
  EXPECT_EQ(p.p[24], 23.0f);  // second row, first column: d[22 + 1]
  EXPECT_EQ(p.p[32], 34.0f);
  EXPECT_EQ(p.p[62], 64.0f);
  const float row0b[4] = {65, 68, 71, 74};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p.p[63 + k], row0b[k]) << k;
  EXPECT_EQ(p.p[96], 77.0f);
  EXPECT_EQ(p.p[100], 81.0f);
  EXPECT_EQ(p.p[75], 0.0f);
  EXPECT_EQ(p.p[101], 0.0f);
}

TEST(CalibrationTables, PositionsWithoutCounterpartAreLeftAlone) {
  double d[kDoubleTableValues] = {};
  Zanto::TCalibrationParameters p;
  // A nonzero fill separates positions written with zero from positions never written.
  for (float& v : p.p) v = -5.0f;
  calibration::CalibrationTableToParameters(d, &p);
  for (int i = 0; i < 112; ++i) EXPECT_EQ(p.p[i], CarriedOver(i) ? 0.0f : -5.0f) << i;
}

TEST(CalibrationTables, ParametersRoundTripThroughTable) {
  Zanto::TCalibrationParameters in;
  for (int i = 0; i < 112; ++i) in.p[i] = 0.5f + i;
  double d[kDoubleTableValues];
  calibration::ParametersToCalibrationTable(in, d);
  EXPECT_EQ(d[19], 0.0);
  EXPECT_EQ(d[20], 0.0);
  Zanto::TCalibrationParameters out{};
  calibration::CalibrationTableToParameters(d, &out);
  for (int i = 0; i < 112; ++i) EXPECT_EQ(out.p[i], CarriedOver(i) ? in.p[i] : 0.0f) << i;
}

TEST(CalibrationTables, TableRoundTripThroughParametersDropsTwoValues) {
  double in[kDoubleTableValues];
  for (int i = 0; i < kDoubleTableValues; ++i) in[i] = 100.25 + i;
  Zanto::TCalibrationParameters p{};
  calibration::CalibrationTableToParameters(in, &p);
  double out[kDoubleTableValues];
  calibration::ParametersToCalibrationTable(p, out);
  for (int i = 0; i < kDoubleTableValues; ++i)
    EXPECT_EQ(out[i], (i == 19 || i == 20) ? 0.0 : in[i]) << i;
}

TEST(CalibrationTables, OlderSingleLayoutZeroesThenPlaces) {
  float f[kDoubleTableValues];
  for (int i = 0; i < kDoubleTableValues; ++i) f[i] = static_cast<float>(i);
  Zanto::TCalibrationParameters p;
  for (float& v : p.p) v = -1.0f;
  calibration::ConvertToCalibrationParameters(f, &p);
  EXPECT_EQ(p.p[0], 21.0f);
  EXPECT_EQ(p.p[2], 3.0f);
  // Positions without a counterpart end up zero here, whereas CalibrationTableToParameters would
  // have left the -1 in place.
  EXPECT_EQ(p.p[75], 0.0f);
  EXPECT_EQ(p.p[111], 0.0f);
}

struct VersionCase {
  uint8_t major, minor;
  int expected;
};

class CalibrationVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CalibrationVersion, Number) {
  // The minor number is appended to the major: 1.12 gives 100 + 12 = 112 and 1.101 gives 1000 +
  // 101. A minor of 10 still gets the factor ten, so 1.10 gives 10 + 10 = 20, the same number as
  // 2.0.
  EXPECT_EQ(calibration::VersionNumber(GetParam().major, GetParam().minor), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationVersion,
                         ::testing::Values(VersionCase{1, 1, 11}, VersionCase{1, 3, 13},
                                           VersionCase{1, 7, 17}, VersionCase{1, 12, 112},
                                           VersionCase{2, 0, 20}, VersionCase{1, 10, 20},
                                           VersionCase{1, 101, 1101}),
                         [](const auto& info) {
                           return "Version" + std::to_string(info.param.major) + "_" +
                                  std::to_string(info.param.minor);
                         });

}  // namespace
