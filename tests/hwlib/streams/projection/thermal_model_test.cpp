// The thermal model on its own: the derived terms, the correction for a temperature (the raised
// small warming, the threshold, the model off), the clamps of the wait, the calibration tables the
// model is made for, and the coefficients for a mode and an image size.
#include "hwlib/streams/projection/thermal_model.h"
#include "hwlib/hal/command/command_records.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Zanto;
using namespace thermal;

namespace {

// Every entry gets its own nonzero value (entry 31 is 0.81, entry 36 is 0.86), so a formula that
// reads the wrong index gives a different result. The entries set by hand afterwards are those the
// correction moves or the coefficients divide by. The tests pass this table in as the loaded
// calibration and derive their expected values from it.
TCalibrationParameters Params() {
  TCalibrationParameters p{};
  for (int i = 0; i < 112; ++i) p.p[i] = 0.5f + 0.01f * static_cast<float>(i);
  p.p[0] = 65535.0f;
  p.p[1] = 1.327f;
  p.p[3] = 0.012f;
  p.p[5] = 1.770f;
  p.p[6] = -0.009f;
  return p;
}

// One case: memsRise is added to the 40 degree reference, and z is the term expected in the
// formulas after small warmings have been raised.
struct Warming {
  const char* name;
  float memsRise;
  double z;  // the term the correction uses
};

class Correction : public testing::TestWithParam<Warming> {};

TEST_P(Correction, MovesFxFyAndPxByTheModel) {
  const IRThermalLoopParams params;
  const TCalibrationParameters loaded = Params();
  const ThermalTerms terms = DeriveTerms(params, loaded);
  TemperatureData reference{40.0f, 30.0f, 0};
  TemperatureData now{40.0f + GetParam().memsRise, 30.0f, 0};
  // Far from every rise tested, so the distance to the last applied term exceeds the threshold and
  // an update must follow.
  float last = 10000000.0f;
  TCalibrationParameters current = loaded;
  const auto c = thermal::Correct(params, terms, reference, now, loaded, last, current);
  ASSERT_TRUE(c.updateNeeded);
  EXPECT_EQ(c.waitMs, 10000);
  const double z = GetParam().z;
  // Summed in double and narrowed once at the end. The comparison is exact, so a different
  // grouping or an earlier narrowing could fail in the last bit.
  const float fx = static_cast<float>(terms.focalSlope * z + loaded.p[1] + terms.focalOffset);
  EXPECT_EQ(current.p[1], fx);
  // Fy follows Fx by the ratio new Fx / loaded Fx, and that ratio is narrowed to float before it
  // multiplies.
  EXPECT_EQ(current.p[5],
            static_cast<float>(static_cast<float>(fx / static_cast<double>(loaded.p[1])) *
                               static_cast<double>(loaded.p[5])));
  EXPECT_EQ(current.p[3], static_cast<float>(terms.principalPointSlope * z + loaded.p[3] +
                                             terms.principalPointOffset));
  EXPECT_FLOAT_EQ(last, GetParam().memsRise);  // the applied term is Y, not Z
  EXPECT_EQ(current.p[6], loaded.p[6]);        // nothing else moves
}

// A rise of 1 is used as 3, while 10 and -4 pass through unchanged, the cooling with its sign.
INSTANTIATE_TEST_SUITE_P(Cases, Correction,
                         testing::Values(Warming{"OneDegreeCorrectsAsThree", 1.0f, 3.0},
                                         Warming{"TenDegrees", 10.0f, 10.0},
                                         Warming{"Cooling", -4.0f, -4.0}),
                         [](const testing::TestParamInfo<Warming>& info) {
                           return std::string(info.param.name);
                         });

TEST(ThermalModel, TheDerivedTerms) {
  const IRThermalLoopParams params;
  const TCalibrationParameters loaded = Params();
  const ThermalTerms t = DeriveTerms(params, loaded);
  EXPECT_FLOAT_EQ(t.focalSlope, -0.0036969881f * 1.327f + 0.0058092391f);
  EXPECT_FLOAT_EQ(t.principalPointSlope, -0.00021091801f * 0.012f + 3.4253953e-05f * 1.327f);
  const double tangent = std::tan(0.025 * 3.14159265 / 360);
  const double f = 1.327f;
  // With f = 1.327 the focal slope is about 0.000903 and g comes to about 0.667, which is under
  // the limit of 2.
  const float g = static_cast<float>(
      std::fabs((f * f + 1) * tangent / ((f * tangent + 1) * static_cast<double>(t.focalSlope))));
  EXPECT_EQ(t.updateThreshold, std::min(2.0f, g));
  IRThermalLoopParams unbounded;
  // Zero means no limit: taken as a limit, it would pull the threshold down to 0.
  unbounded.maxThreshold = 0;
  EXPECT_EQ(DeriveTerms(unbounded, loaded).updateThreshold, g);
}

TEST(ThermalModel, BelowTheThresholdNothingMoves) {
  const IRThermalLoopParams params;
  const TCalibrationParameters loaded = Params();
  const ThermalTerms terms = DeriveTerms(params, loaded);
  float last = 5.0f;
  TCalibrationParameters current = loaded;
  // The rise is 5 plus half a threshold, about 5.33, against a last applied term of 5.
  TemperatureData reference{40, 30, 0}, now{45.0f + terms.updateThreshold / 2, 30, 0};
  const auto c = thermal::Correct(params, terms, reference, now, loaded, last, current);
  EXPECT_FALSE(c.updateNeeded);
  EXPECT_EQ(c.waitMs, 10000);
  // The last term must stay put when nothing is applied. If it followed each small step, a slow
  // drift would never add up to the threshold.
  EXPECT_EQ(last, 5.0f);
  EXPECT_EQ(current.p[1], loaded.p[1]);
}

TEST(ThermalModel, TheModelOffWaitsLongest) {
  IRThermalLoopParams params;
  params.enabled = 0;
  const TCalibrationParameters loaded = Params();
  // The same far-off start value as for a first correction, so only the switched-off model can
  // explain the missing update.
  float last = 10000000.0f;
  TCalibrationParameters current = loaded;
  const auto c = thermal::Correct(params, DeriveTerms(params, loaded), {40, 30, 0}, {60, 30, 0},
                                  loaded, last, current);
  EXPECT_FALSE(c.updateNeeded);
  EXPECT_EQ(ClampWait(c.waitMs), 30000);
}

TEST(ThermalModel, TheWaitIsClamped) {
  EXPECT_EQ(ClampWait(1000), 5000);
  EXPECT_EQ(ClampWait(10000), 10000);
  EXPECT_EQ(ClampWait(60000), 30000);
}

// The low byte of the version word is the major number and the high byte the minor: 0x0401 gives 1
// and 4, read as 14, which is above 13.
TEST(ThermalModel, OnlyTable2580OfAVersionAbove13) {
  CalibrationDataWithVersion record{};
  record.formWord = 2580;
  record.version = 0x0401;  // 1.4
  EXPECT_TRUE(ThermalCompensationApplies(record));
  record.version = 0x0301;  // 1.3
  EXPECT_FALSE(ThermalCompensationApplies(record));
  record.version = 0x0C01;  // 1.12 reads 112
  EXPECT_TRUE(ThermalCompensationApplies(record));
  record.formWord = 7;
  record.version = 0x0401;
  EXPECT_FALSE(ThermalCompensationApplies(record));
  // The two numbers are joined as decimal digits, so the factor on the major number grows with the
  // digits of the minor: 10, 100, then 1000.
  EXPECT_EQ(CalibrationVersionNumber(1, 3), 13);
  EXPECT_EQ(CalibrationVersionNumber(2, 11), 211);
  EXPECT_EQ(CalibrationVersionNumber(1, 200), 1200);
}

TEST(AsicCoefficients, RangeZAt640x480) {
  const TCalibrationParameters params = Params();
  const float* P = params.p;
  AsicCoefficiants c{};
  ComputeAsicCoefficients(P, true, 640, 480, c);
  const float l = 2.0f / (480.0f * P[5]);
  const float t = 2.0f / (640.0f * 5.0f * P[1]) / l;
  // The square is taken in double and narrowed before s is derived from it. Here l is about
  // 0.002354 and s about 424.8, the inverse of l up to rounding.
  const float l2 = static_cast<float>(std::pow(static_cast<double>(l), 2));
  const float s = std::sqrt(1.0f / l2);
  const float d = 65536.0f / P[0];
  EXPECT_EQ(c.values[0], 1.0f);
  EXPECT_EQ(c.values[1], 3.0f);
  EXPECT_EQ(c.values[2], t);
  EXPECT_EQ(c.values[4], -((P[3] + 1.0f) / P[1]) / l + 2.5f * t);
  EXPECT_EQ(c.values[5], -((P[6] + 1.0f) / P[5]) / l + 0.5f);
  EXPECT_EQ(c.values[12], 1.0f / l2);
  EXPECT_EQ(c.values[13], P[31] * d * s);
  EXPECT_EQ(c.values[47], 6.1094819e-05f / P[36]);
  EXPECT_EQ(c.values[54], P[36] * 16368.0f);
  EXPECT_EQ(c.values[60], 32.0f);
  EXPECT_EQ(c.values[63], 0.0f);
  EXPECT_EQ(c.values[49], P[53]);
}

TEST(AsicCoefficients, RModeHasNoRangeScale) {
  const TCalibrationParameters params = Params();
  AsicCoefficiants z{}, r{};
  ComputeAsicCoefficients(params.p, true, 640, 480, z);
  ComputeAsicCoefficients(params.p, false, 640, 480, r);
  const float d = 65536.0f / params.p[0];
  // Entry 13 is about 0.81 here, against about 344 in the other mode, where s is about 424.8.
  EXPECT_EQ(r.values[13], params.p[31] * d);  // s = 1
  EXPECT_NE(z.values[13], r.values[13]);
  EXPECT_NE(r.values[42], z.values[42]);  // Q only in R mode
}

TEST(AsicCoefficients, A640x360ImageUsesTheHeightOf480AndScalesValue5) {
  const TCalibrationParameters params = Params();
  AsicCoefficiants wide{}, full{};
  ComputeAsicCoefficients(params.p, true, 640, 360, wide);
  ComputeAsicCoefficients(params.p, true, 640, 480, full);
  // 0.75 is 360 / 480: about -237.34 at full height becomes about -178.0.
  EXPECT_EQ(wide.values[5], full.values[5] * 0.75f);
  for (int i = 0; i < 64; ++i) {
    if (i != 5) {
      EXPECT_EQ(wide.values[i], full.values[i]) << i;
    }
  }
}

}  // namespace
