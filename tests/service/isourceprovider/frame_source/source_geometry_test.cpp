// The pose, intrinsics and model names a frame source hands Windows, from the SDK's records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "service/isourceprovider/source_geometry.h"

namespace {

using TessaviewCam::DeviceModelName;
using TessaviewCam::IntrinsicsOf;
using TessaviewCam::PoseFromTransform;

// Translations are in millimetres and positions in metres, so -1500 becomes -1.5. The matrix is
// indexed row first: in Z90, rotation[1][0] is 1 and rotation[0][1] is -1, and their difference of
// 2 gives z its positive sign.
struct PoseCase {
  const char* name;
  float translation[3];
  float rotation[3][3];
  float position[3];
  float orientation[4];  // x, y, z, w
};

// Half the square root of 2. A 90-degree turn about Z has diagonal 0, 0, 1, so the radicands of z
// and w are both 1 + 1 = 2, while those of x and y are 1 - 1 = 0.
constexpr float kHalfRoot2 = 0.70710678f;

// Zero records are what this system's camera module gives: each radicand is 1 and every sign
// difference 0, hence all halves positive.
const PoseCase kPoses[] = {
    {"Zero", {0, 0, 0}, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}},
    {"IdentityShifted",
     {25, 0, 0},
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {0.025f, 0, 0},
     {0, 0, 0, 1}},
    {"MillimetresToMetres",
     {-1500, 2, 1000},
     {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {-1.5f, 0.002f, 1.0f},
     {0, 0, 0, 1}},
    {"Z90",
     {0, 0, 0},
     {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
     {0, 0, 0},
     {0, 0, kHalfRoot2, kHalfRoot2}},
    {"ZMinus90",
     {0, 0, 0},
     {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
     {0, 0, 0},
     {0, 0, -kHalfRoot2, kHalfRoot2}},
    {"X90",
     {0, 0, 0},
     {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
     {0, 0, 0},
     {kHalfRoot2, 0, 0, kHalfRoot2}},
    {"YMinus90",
     {0, 0, 0},
     {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
     {0, 0, 0},
     {0, -kHalfRoot2, 0, kHalfRoot2}},
    {"X180", {0, 0, 0}, {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {0, 0, 0}, {1, 0, 0, 0}},
    // Radicands below zero from rounding: x, y and z clamp to 0 instead of turning NaN.
    {"ClampedBelowZero",
     {0, 0, 0},
     {{1.0001f, 0, 0}, {0, 1, 0}, {0, 0, 1}},
     {0, 0, 0},
     {0.005f, 0, 0, 1.0000125f}},
};

class PoseTest : public ::testing::TestWithParam<PoseCase> {};

TEST_P(PoseTest, PositionInMetresAndQuaternion) {
  const PoseCase& c = GetParam();
  QVRCalibration::StreamTransform t{};
  std::memcpy(t.translation, c.translation, sizeof t.translation);
  // The matrix is copied as one block, so the case and the SDK record must both hold nine floats
  // in the same row order.
  std::memcpy(t.rotation, c.rotation, sizeof t.rotation);
  const auto pose = PoseFromTransform(t);

  const auto p = pose.position;
  EXPECT_FLOAT_EQ(p.x, c.position[0]);
  EXPECT_FLOAT_EQ(p.y, c.position[1]);
  EXPECT_FLOAT_EQ(p.z, c.position[2]);
  const auto q = pose.orientation;
  // The square roots leave rounding errors, and a relative comparison would be too strict near 0.
  // The bound of 1e-5 still tells the w of 1.0000125 in the clamped case from a plain 1.
  EXPECT_NEAR(q.x, c.orientation[0], 1e-5);
  EXPECT_NEAR(q.y, c.orientation[1], 1e-5);
  EXPECT_NEAR(q.z, c.orientation[2], 1e-5);
  EXPECT_NEAR(q.w, c.orientation[3], 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Rotations, PoseTest, ::testing::ValuesIn(kPoses),
                         [](const auto& info) { return std::string(info.param.name); });

// The w radicand is not clamped: a 180-degree turn that rounds below zero gives NaN there only.
TEST(PoseEdgeTest, NegativeTraceMakesOnlyWNaN) {
  QVRCalibration::StreamTransform t{};
  t.rotation[0][0] = 1.0f;
  t.rotation[1][1] = -1.0f;
  // The w radicand is 1 + 1 - 1 - 1.0001 = -0.0001, hence NaN. The x radicand is 1 + 1 + 1 +
  // 1.0001 = 4.0001, whose half root is about 1.0000125, and the z radicand of -0.0001 clamps to
  // 0.
  t.rotation[2][2] = -1.0001f;
  const auto q = PoseFromTransform(t).orientation;
  EXPECT_TRUE(std::isnan(q.w));
  EXPECT_TRUE(std::isfinite(q.x));
  EXPECT_TRUE(std::isfinite(q.y));
  EXPECT_TRUE(std::isfinite(q.z));
  EXPECT_NEAR(q.x, 1.0f, 1e-4);
}

// A NaN in the matrix must not leak into the clamped components.
TEST(PoseEdgeTest, NaNRadicandClampsToZero) {
  QVRCalibration::StreamTransform t{};
  // This element enters all four radicands. Comparisons with NaN are false, so the way a clamp is
  // written matters: std::max(0.0f, r) gives 0 for a NaN r, but std::max(r, 0.0f) gives the NaN
  // back.
  t.rotation[0][0] = std::nanf("");
  const auto q = PoseFromTransform(t).orientation;
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);
  EXPECT_TRUE(std::isnan(q.w));
}

// The values differ from one another, so swapped axes, reordered coefficients or a lost sign would
// show. They are compared exactly because the record's numbers should pass through without
// arithmetic.
TEST(IntrinsicsTest, ArraysCarryTheRecordInOrder) {
  QVRCalibration::StreamCalibration c{};
  c.focalLength = {601.5f, 602.25f};
  c.principalPoint = {319.5f, -239.5f};
  c.radialDistortion[0] = 0.1f;
  c.radialDistortion[1] = -0.2f;
  c.radialDistortion[2] = 0.3f;
  c.tangentialDistortion[0] = 0.004f;
  c.tangentialDistortion[1] = -0.005f;
  const auto a = IntrinsicsOf(c);
  EXPECT_EQ(a.focalLength, (std::array<float, 2>{601.5f, 602.25f}));
  EXPECT_EQ(a.principalPoint, (std::array<float, 2>{319.5f, -239.5f}));
  EXPECT_EQ(a.radialDistortion, (std::array<float, 3>{0.1f, -0.2f, 0.3f}));
  EXPECT_EQ(a.tangentialDistortion, (std::array<float, 2>{0.004f, -0.005f}));
}

TEST(IntrinsicsTest, ZeroRecordGivesZeros) {
  const auto a = IntrinsicsOf(QVRCalibration::StreamCalibration{});
  for (float v : a.focalLength) EXPECT_EQ(v, 0.0f);
  for (float v : a.principalPoint) EXPECT_EQ(v, 0.0f);
  for (float v : a.radialDistortion) EXPECT_EQ(v, 0.0f);
  for (float v : a.tangentialDistortion) EXPECT_EQ(v, 0.0f);
}

// 0x20000D and 0x200011 sit directly below and above the run of known models, and -1 covers a
// negative number. All three must fall back to the text for the rest.
TEST(DeviceModelNameTest, KnownModelsAndTheRest) {
  const struct {
    int32_t model;
    const char* text;
  } cases[] = {
      {0, "DEVICE_MODEL_GENERIC"},
      {0x20000E, "DEVICE_MODEL_M410"},
      {0x20000F, "DEVICE_MODEL_M520"},
      {0x200010, "DEVICE_MODEL_M470"},
      {0x200011, "Unknown"},
      {0x20000D, "Unknown"},
      {-1, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceModelName(c.model), c.text) << c.model;
}

}  // namespace
