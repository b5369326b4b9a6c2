// The tables a calibration load computes once for the 640 x 480 depth image, so that the
// per-frame mapping is a multiply-add chain with one division per pixel: the undistorted
// normalised ray direction of every depth pixel (lens table), that direction through the colour
// projection matrix (ray table, and the same as three planes and three mirrored planes).
//
// Made once with the projection, filled on every load; not locked itself (the projection is).
#pragma once

#include <cstddef>
#include <memory>

#include "hwlib/hal/utility/calibration_tables.h"

namespace projection {

inline constexpr int kTableWidth = 640;
inline constexpr int kTableHeight = 480;
inline constexpr size_t kTablePixels = size_t{kTableWidth} * kTableHeight;

// Indices of the calibration parameters the tables and the mapping read.
enum Param : int {
  kDepthRange = 0,  // millimetres of depth code 65535
  kFx = 1,
  kPx = 3,
  kFy = 5,
  kPy = 6,
  kK1 = 15,
  kK2 = 16,
  kP1 = 17,
  kP2 = 18,
  kK3 = 19,
  kColorProjection = 63,  // 3 x 4, row by row, 63 .. 74
  kColorFx = 75,
  kColorPx = 77,
  kColorFy = 79,
  kColorPy = 80,
};

struct ProjectionTables {
  ProjectionTables();

  // Recomputes every table from the parameters.
  void Compute(const Zanto::TCalibrationParameters& params);

  std::unique_ptr<float[]> lens;  // (xd, yd) per pixel
  std::unique_ptr<float[]> rays;  // (rx, ry, rz) per pixel
  std::unique_ptr<float[]> rayX, rayY, rayZ;
  std::unique_ptr<float[]> mirroredX, mirroredY, mirroredZ;  // rows reversed
};

}  // namespace projection
