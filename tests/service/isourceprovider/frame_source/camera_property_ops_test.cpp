// What the camera property objects read from and send to the SDK device.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/isourceprovider/camera_property_ops.h"
#include "tests/service/isourceprovider/frame_source/fake_sdk_device.h"

namespace {

using tessaview_test::FakeSdkDevice;
using Dev = QVRCapture::Device;
using namespace TessaviewCam;

// Scripts a fake device with statuses and values, calls the query and set helpers on it, and
// compares what comes back or what the device was sent. For queries the status decides: a negative
// one must give the helper's fallback, whatever value stands beside it. Sets are checked from both
// ends, the returned bool and the calls the device recorded, so a refused value must leave no call
// behind. Each case builds its own device, so recorded calls do not carry over.
TEST(ExposureInfoTest, StoredUnchangedWhenTheCameraAnswers) {
  FakeSdkDevice device;
  device.infoStatus = 0;
  device.exposureInfo.range.min = -13.5f;
  device.exposureInfo.range.max = 0.25f;
  device.exposureInfo.step = 0.125f;
  device.exposureInfo.defaultValue = -6.0f;
  device.exposureInfo.isAutoCapable = 1;
  const auto info = QueryExposureInfo(device);
  EXPECT_EQ(info.range.min, -13.5f);
  EXPECT_EQ(info.range.max, 0.25f);
  EXPECT_EQ(info.step, 0.125f);
  EXPECT_EQ(info.defaultValue, -6.0f);
  EXPECT_EQ(info.isAutoCapable, 1);
}

// The fake leaves the info record unwritten on a negative status, so what is checked here comes
// from the helper. Step and auto capability fall back to zero, the other three to the placeholder.
TEST(ExposureInfoTest, PlaceholdersWhenTheQueryFails) {
  FakeSdkDevice device;
  device.infoStatus = -201;
  const auto info = QueryExposureInfo(device);
  EXPECT_EQ(info.range.min, kPropertyPlaceholder);
  EXPECT_EQ(info.range.max, kPropertyPlaceholder);
  EXPECT_EQ(info.step, 0.0f);
  EXPECT_EQ(info.defaultValue, kPropertyPlaceholder);
  EXPECT_EQ(info.isAutoCapable, 0);
}

TEST(DepthRangeTest, EachHalfFallsBackOnItsOwn) {
  const struct {
    FakeSdkDevice::Answer min, max;
    float wantMin, wantMax;
  } cases[] = {
      {{0, 150.0f}, {0, 4000.0f}, 150.0f, 4000.0f},
      {{-1, 150.0f}, {0, 4000.0f}, kPropertyPlaceholder, 4000.0f},
      {{0, 150.0f}, {-201, 4000.0f}, 150.0f, kPropertyPlaceholder},
      {{-1, 0}, {-1, 0}, kPropertyPlaceholder, kPropertyPlaceholder},
  };
  for (const auto& c : cases) {
    FakeSdkDevice device;
    device.answers[Dev::PROPERTY_DEPTH_SENSOR_RANGE] = c.min;
    // The upper end is a separate property, addressed by its number, so either half can fail
    // alone: with {-1, 150} and {0, 4000} the minimum becomes the placeholder and the maximum
    // stays 4000.
    device.answers[static_cast<Dev::Property>(2003)] = c.max;
    const auto [min, max] = QueryDepthRange(device);
    EXPECT_EQ(min, c.wantMin);
    EXPECT_EQ(max, c.wantMax);
  }
}

// The fraction is cut off, not rounded down: -1.5 gives -1, where a floor would give -2. In the
// failing row the scripted 5.0 is ignored and 32767 comes back.
TEST(ExposureValueTest, WholeNumberTowardZeroOrPlaceholder) {
  const struct {
    FakeSdkDevice::Answer answer;
    double want;
  } cases[] = {
      {{0, 2.9f}, 2.0},
      {{0, -1.5f}, -1.0},
      {{0, -0.5f}, 0.0},
      {{-1, 5.0f}, 32767.0},
  };
  for (const auto& c : cases) {
    FakeSdkDevice device;
    device.answers[Dev::PROPERTY_COLOR_EXPOSURE] = c.answer;
    EXPECT_EQ(QueryExposureValue(device), c.want);
  }
}

struct SetCase {
  double value;
  bool sent;
  // Read only when sent is true; the refused rows carry 0 as filler.
  float wantSent;
};

class SetExposureTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetExposureTest, TruncatesOrRefuses) {
  const SetCase& c = GetParam();
  FakeSdkDevice device;
  EXPECT_EQ(SetExposureValue(device, c.value), c.sent);
  if (c.sent) {
    // Fatal on purpose: the next lines index the first entry, which does not exist if nothing was
    // sent.
    ASSERT_EQ(device.sets.size(), 1u);
    EXPECT_EQ(device.sets[0].first, Dev::PROPERTY_COLOR_EXPOSURE);
    EXPECT_EQ(device.sets[0].second, c.wantSent);
  } else {
    EXPECT_TRUE(device.sets.empty());
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
// The limits apply after truncation: 2147483647.9 drops to 2147483647 and is sent, while
// 2147483648.0 no longer fits a signed 32-bit integer and is refused. The lower end mirrors this
// with -2147483648.5 and -2147483649.0.
INSTANTIATE_TEST_SUITE_P(Values, SetExposureTest,
                         ::testing::Values(SetCase{2.9, true, 2.0f}, SetCase{-1.5, true, -1.0f},
                                           SetCase{0.0, true, 0.0f}, SetCase{-0.99, true, 0.0f},
                                           SetCase{2147483647.9, true, 2147483647.0f},
                                           SetCase{-2147483648.5, true, -2147483648.0f},
                                           SetCase{2147483648.0, false, 0},
                                           SetCase{-2147483649.0, false, 0},
                                           SetCase{1e300, false, 0},
                                           SetCase{std::nan(""), false, 0}, SetCase{kInf, false, 0},
                                           SetCase{-kInf, false, 0}));

TEST(SetExposureStatusTest, NegativeStatusIsFalse) {
  // Success means "not negative", so the positive status 1 counts as true just like 0.
  for (const qvrStatus status : {0, 1, -1, -203}) {
    FakeSdkDevice device;
    device.setStatus = status;
    EXPECT_EQ(SetExposureValue(device, 3.0), status >= 0) << status;
    EXPECT_EQ(SetExposureAuto(device, true), status >= 0) << status;
  }
}

TEST(SetExposureStatusTest, AutoFlagReachesTheCamera) {
  FakeSdkDevice device;
  EXPECT_TRUE(SetExposureAuto(device, true));
  EXPECT_TRUE(SetExposureAuto(device, false));
  ASSERT_EQ(device.autoSets.size(), 2u);
  EXPECT_EQ(device.autoSets[0], std::make_pair(Dev::PROPERTY_COLOR_EXPOSURE, 1));
  EXPECT_EQ(device.autoSets[1], std::make_pair(Dev::PROPERTY_COLOR_EXPOSURE, 0));
}

}  // namespace
