// A plain scalar reference of the depth-to-colour mapping and of vertices, computed in double
// precision straight from the 112 calibration parameters (no tables): the lens polynomial on the
// pixel's normalised position, then the colour projection matrix on the point in millimetres.
#pragma once

#include <cstdint>

namespace projection_reference {

struct Uv {
  double u, v;
};
struct Vertex {
  double x, y, z;
};

// Undistorted ray direction of depth pixel (c, r) of the 640 x 480 tables.
inline void Ray(const float* P, int c, int r, double& xd, double& yd) {
  const double x = (c / 640.0 * 2 - 1 - P[3]) / P[1];
  const double y = (r / 480.0 * 2 - 1 - P[6]) / P[5];
  const double s = x * x + y * y;
  const double radial = 1 + P[15] * s + P[16] * s * s + P[19] * s * s * s;
  xd = radial * x + 2 * P[17] * x * y + P[18] * (s + 2 * x * x);
  yd = radial * y + 2 * P[18] * x * y + P[17] * (s + 2 * y * y);
}

// Normalised colour position of depth pixel (c, r) at `mm` millimetres; (-1, -1) for 0.
inline Uv MapPixel(const float* P, int c, int r, double mm, bool fourByThree) {
  if (mm <= 0) return {-1, -1};
  double xd, yd;
  Ray(P, c, r, xd, yd);
  const double X = xd * mm, Y = yd * mm, Z = mm;
  const float* m = P + 63;
  const double U = m[0] * X + m[1] * Y + m[2] * Z + m[3];
  const double V = m[4] * X + m[5] * Y + m[6] * Z + m[7];
  const double W = m[8] * X + m[9] * Y + m[10] * Z + m[11];
  Uv uv{0.5 * U / W + 0.5, 0.5 * V / W + 0.5};
  if (fourByThree) uv.u = uv.u * 4.0 / 3.0 - 1.0 / 6.0;
  return uv;
}

// Vertex of depth pixel (c, r): (-xd z, -yd z, z); 0 gives (0, 0, 0).
inline Vertex VertexOf(const float* P, int c, int r, double mm) {
  if (mm == 0) return {0, 0, 0};
  double xd, yd;
  Ray(P, c, r, xd, yd);
  return {-xd * mm, -yd * mm, mm};
}

// Whole images, 640 x 480, codes in millimetres times `unit`.
inline void MapImage(const float* P, const uint16_t* depth, double unit, bool fourByThree,
                     float* uv) {
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const int i = r * 640 + c;
      const Uv m = MapPixel(P, c, r, depth[i] * unit, fourByThree);
      uv[2 * i] = static_cast<float>(m.u);
      uv[2 * i + 1] = static_cast<float>(m.v);
    }
}
inline void VerticesImage(const float* P, const uint16_t* depth, double unit, float* out) {
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 640; ++c) {
      const int i = r * 640 + c;
      const Vertex v = VertexOf(P, c, r, depth[i] * unit);
      out[3 * i] = static_cast<float>(v.x);
      out[3 * i + 1] = static_cast<float>(v.y);
      out[3 * i + 2] = static_cast<float>(v.z);
    }
}

}  // namespace projection_reference
