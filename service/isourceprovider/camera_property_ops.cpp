/*
 * Wraps the device's property calls for colour exposure and depth range. Queries fill their
 * results with placeholders first and ignore the status, so a failed query shows up as a
 * placeholder, not as an error; sets report success from a non-negative status.
 */
#include "service/isourceprovider/camera_property_ops.h"

#include <cmath>
#include <limits>

namespace TessaviewCam {
namespace {

constexpr auto kExposure = QVRCapture::Device::PROPERTY_COLOR_EXPOSURE;
constexpr auto kRangeMin = QVRCapture::Device::PROPERTY_DEPTH_SENSOR_RANGE;
// The second half of the pair property.
constexpr auto kRangeMax = static_cast<QVRCapture::Device::Property>(kRangeMin + 1);

}  // namespace

QVRCapture::Device::PropertyInfo QueryExposureInfo(QVRCapture::Device& device) {
  QVRCapture::Device::PropertyInfo info{};
  info.range.min = kPropertyPlaceholder;
  info.range.max = kPropertyPlaceholder;
  info.step = 0;
  info.defaultValue = kPropertyPlaceholder;
  info.isAutoCapable = 0;
  (void)device.QueryPropertyInfo(kExposure, &info);
  return info;
}

std::pair<float, float> QueryDepthRange(QVRCapture::Device& device) {
  // The two halves are queried separately, so one can be real while the other is a placeholder.
  std::pair<float, float> range{kPropertyPlaceholder, kPropertyPlaceholder};
  (void)device.QueryProperty(kRangeMin, &range.first);
  (void)device.QueryProperty(kRangeMax, &range.second);
  return range;
}

double QueryExposureValue(QVRCapture::Device& device) {
  float value = kPropertyPlaceholder;
  (void)device.QueryProperty(kExposure, &value);
  // Truncation, not flooring: -6.7 reads as -6.
  return std::trunc(static_cast<double>(value));
}

bool SetExposureValue(QVRCapture::Device& device, double value) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  // Checked before the cast, since converting an out-of-range double to int32_t is undefined. The
  // fraction is already gone, so 2147483647.9 still passes.
  if (whole < std::numeric_limits<int32_t>::min() || whole > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  // The device takes a float, exact for whole numbers only up to 2^24: 16777217 is sent as
  // 16777216.
  return device.SetProperty(kExposure, static_cast<float>(static_cast<int32_t>(whole))) >= 0;
}

bool SetExposureAuto(QVRCapture::Device& device, bool autoMode) {
  return device.SetPropertyAuto(kExposure, autoMode ? 1 : 0) >= 0;
}

}  // namespace TessaviewCam
