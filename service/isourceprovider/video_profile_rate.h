// Frame rate and frame duration (100-ns units) of a video profile, each derived from the other.
#pragma once

#include <cstdint>

namespace TessaviewCam {

constexpr double kTicksPerSecond = 10'000'000.0;

// Rounded to the nearest tick; rate 0 has no duration and gives 0.
constexpr int64_t DurationForRate(int32_t rate) {
  return rate == 0 ? 0 : static_cast<int64_t>(kTicksPerSecond / rate + 0.5);
}

// Rounded to the nearest frame; a duration of 0 (which Windows may pass in a profile) gives 0
// rather than dividing by it.
constexpr int32_t RateForDuration(int64_t duration) {
  return duration == 0 ? 0 : static_cast<int32_t>(kTicksPerSecond / duration + 0.5);
}

}  // namespace TessaviewCam
