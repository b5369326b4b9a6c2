// Where a frame source sits and how its lens maps: the pose Windows correlates the source with
// (from the SDK's stream transform), the intrinsics it publishes (from the SDK's stream
// calibration) and the texts of the SDK's device models. Plain values, usable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/qvr_projection.h"

namespace TessaviewCam {

struct Float3 {
  float x = 0, y = 0, z = 0;
};

struct Quaternion {
  float x = 0, y = 0, z = 0, w = 0;
};

// A stream's extrinsics as Windows wants them: metres and a rotation quaternion.
struct SourcePose {
  Float3 position;
  Quaternion orientation;
};
SourcePose PoseFromTransform(const QVRCalibration::StreamTransform& transform);

// The intrinsics as the four float arrays of the camera-intrinsics property set.
struct IntrinsicArrays {
  std::array<float, 2> focalLength;
  std::array<float, 2> principalPoint;
  std::array<float, 3> radialDistortion;
  std::array<float, 2> tangentialDistortion;
};
IntrinsicArrays IntrinsicsOf(const QVRCalibration::StreamCalibration& calibration);

// The name of an SDK device model, "Unknown" for numbers the SDK does not list.
std::string_view DeviceModelName(int32_t model);

}  // namespace TessaviewCam
