/*
 * Turns lens and colour calibration into per-pixel lookup tables. Compute bends each normalised
 * depth ray with the lens polynomial, then multiplies it by the left 3 x 3 part of the colour
 * projection matrix. It overwrites the constructor's zeroed buffers in place, so no reader may run
 * beside it.
 */
#include "hwlib/streams/projection/projection_tables.h"

namespace projection {

ProjectionTables::ProjectionTables()
    : lens(new float[kTablePixels * 2]()),
      rays(new float[kTablePixels * 3]()),
      rayX(new float[kTablePixels]()),
      rayY(new float[kTablePixels]()),
      rayZ(new float[kTablePixels]()),
      mirroredX(new float[kTablePixels]()),
      mirroredY(new float[kTablePixels]()),
      mirroredZ(new float[kTablePixels]()) {}

void ProjectionTables::Compute(const Zanto::TCalibrationParameters& params) {
  const float* P = params.p;
  const float k1 = P[kK1], k2 = P[kK2], k3 = P[kK3], p1 = P[kP1], p2 = P[kP2];
  const float* m = P + kColorProjection;
  for (int r = 0; r < kTableHeight; ++r) {
    for (int c = 0; c < kTableWidth; ++c) {
      // Columns map to -1 up to just under 1: c = 0 gives -1, c = 320 gives 0. The focal lengths
      // must not be zero.
      const float x = (static_cast<float>(c) / kTableWidth * 2 - 1 - P[kPx]) / P[kFx];
      const float y = (static_cast<float>(r) / kTableHeight * 2 - 1 - P[kPy]) / P[kFy];
      const float s = x * x + y * y;
      const float radial = 1 + k1 * s + k2 * s * s + k3 * s * s * s;
      const float xd = radial * x + 2 * p1 * x * y + p2 * (s + 2 * x * x);
      const float yd = radial * y + 2 * p2 * x * y + p1 * (s + 2 * y * y);
      const float rx = m[0] * xd + m[1] * yd + m[2];
      const float ry = m[4] * xd + m[5] * yd + m[6];
      const float rz = m[8] * xd + m[9] * yd + m[10];
      const size_t i = size_t{static_cast<size_t>(r)} * kTableWidth + c;
      // Same row, opposite column: r = 1, c = 0 has i = 640 and mi = 1279.
      const size_t mi = size_t{static_cast<size_t>(r)} * kTableWidth + (kTableWidth - 1 - c);
      lens[2 * i] = xd;
      lens[2 * i + 1] = yd;
      rays[3 * i] = rx;
      rays[3 * i + 1] = ry;
      rays[3 * i + 2] = rz;
      rayX[i] = rx;
      rayY[i] = ry;
      rayZ[i] = rz;
      mirroredX[mi] = rx;
      mirroredY[mi] = ry;
      mirroredZ[mi] = rz;
    }
  }
}

}  // namespace projection
