// Frame rate and frame duration of a video profile, each from the other.
#include <gtest/gtest.h>

#include <limits>

#include "service/isourceprovider/video_profile_rate.h"

namespace {

using TessaviewCam::DurationForRate;
using TessaviewCam::RateForDuration;

// Durations are 10,000,000 divided by the rate, rounded by adding a half and cutting towards zero.
// For 60 that gives 166,667, but -166,666.67 becomes -166,666. A rate of 0 gives 0.
TEST(VideoProfileRateTest, RateToDuration) {
  const struct {
    int32_t rate;
    int64_t duration;
  } cases[] = {
      {60, 166667},    {30, 333333}, {120, 83333},   {90, 111111},
      {1, 10'000'000}, {0, 0},       {-60, -166666},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationForRate(c.rate), c.duration) << c.rate;
}

// The same rounding turns about -59.9999 into -59. The longest duration gives a rate far below a
// half, hence 0, and a duration of 0 gives 0.
TEST(VideoProfileRateTest, DurationToRate) {
  const struct {
    int64_t duration;
    int32_t rate;
  } cases[] = {
      {166667, 60},
      {333333, 30},
      {83333, 120},
      {10'000'000, 1},
      {1, 10'000'000},
      {0, 0},
      {std::numeric_limits<int64_t>::max(), 0},
      {-166667, -59},
  };
  for (const auto& c : cases) EXPECT_EQ(RateForDuration(c.duration), c.rate) << c.duration;
}

}  // namespace
