#include "service/isourceprovider/source_geometry.h"

#include <cmath>

namespace TessaviewCam {
namespace {

// Half the root of a radicand; the x, y and z radicands are clamped at 0 (NaN included) because
// rounding can push them just below it, while w keeps its radicand as it is.
double HalfRootClamped(double v) { return 0.5 * std::sqrt(v > 0.0 ? v : 0.0); }

// A zero difference keeps the positive sign.
double Signed(double magnitude, double difference) {
  return difference < 0.0 ? -magnitude : magnitude;
}

}  // namespace

SourcePose PoseFromTransform(const QVRCalibration::StreamTransform& transform) {
  SourcePose pose;
  const float* t = transform.translation;
  pose.position = Float3{t[0] / 1000.0f, t[1] / 1000.0f, t[2] / 1000.0f};

  const auto m = [&transform](int r, int c) {
    return static_cast<double>(transform.rotation[r][c]);
  };
  const double w = 0.5 * std::sqrt(1.0 + m(0, 0) + m(1, 1) + m(2, 2));
  const double x = Signed(HalfRootClamped(1.0 + m(0, 0) - m(1, 1) - m(2, 2)), m(2, 1) - m(1, 2));
  const double y = Signed(HalfRootClamped(1.0 - m(0, 0) + m(1, 1) - m(2, 2)), m(0, 2) - m(2, 0));
  const double z = Signed(HalfRootClamped(1.0 - m(0, 0) - m(1, 1) + m(2, 2)), m(1, 0) - m(0, 1));
  pose.orientation = Quaternion{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                                static_cast<float>(w)};
  return pose;
}

IntrinsicArrays IntrinsicsOf(const QVRCalibration::StreamCalibration& c) {
  return IntrinsicArrays{
      {c.focalLength.x, c.focalLength.y},
      {c.principalPoint.x, c.principalPoint.y},
      {c.radialDistortion[0], c.radialDistortion[1], c.radialDistortion[2]},
      {c.tangentialDistortion[0], c.tangentialDistortion[1]},
  };
}

std::string_view DeviceModelName(int32_t model) {
  switch (model) {
    case 0:
      return "DEVICE_MODEL_GENERIC";
    case QVRCapture::DEVICE_MODEL_M410:
      return "DEVICE_MODEL_M410";
    case QVRCapture::DEVICE_MODEL_M520:
      return "DEVICE_MODEL_M520";
    case QVRCapture::DEVICE_MODEL_M470:
      return "DEVICE_MODEL_M470";
    default:
      return "Unknown";
  }
}

}  // namespace TessaviewCam
