/*
 * Computes expected projection results in double precision: points or depth pixels are turned into
 * rays, scaled by depth, moved rigidly and, when target intrinsics are given, divided by depth
 * into pixels. ProjectPoints and DepthToPoints share the same rigid step, lens polynomial and
 * perspective divide. Ray feeds both RayTable and DepthToPoints, so the table and the points come
 * from the same rays. The level decides which points or columns count as vector lanes, how those
 * treat a depth near zero or NaN, and how the ray table is laid out.
 */
#include "tests/primitives/service/reference_projection.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace svc_projection_ref {
namespace {

// Depths of this magnitude or smaller count as zero, even when they are not exactly zero.
constexpr double kMinDepth = 1.1754944e-38;

double F(const float* p, int64_t i) {
  float v;
  std::memcpy(&v, p + i, sizeof v);
  return v;
}

// Rotates first (row-major 3x3), then translates; a null pointer skips its step. The new
// coordinates are held apart until all three rows are done, because each row needs the old x, y
// and z.
void Rigid(const float* rotation, const float* translation, double& x, double& y, double& z) {
  if (rotation != nullptr) {
    const double r[9] = {F(rotation, 0), F(rotation, 1), F(rotation, 2),
                         F(rotation, 3), F(rotation, 4), F(rotation, 5),
                         F(rotation, 6), F(rotation, 7), F(rotation, 8)};
    const double nx = r[0] * x + r[1] * y + r[2] * z;
    const double ny = r[3] * x + r[4] * y + r[5] * z;
    const double nz = r[6] * x + r[7] * y + r[8] * z;
    x = nx;
    y = ny;
    z = nz;
  }
  if (translation != nullptr) {
    x += F(translation, 0);
    y += F(translation, 1);
    z += F(translation, 2);
  }
}

// Returns false when z is too close to zero to divide by (the (0, 0) case).
bool ToPixel(const VexaCameraIntrinsics& c, const VexaLensDistortion* d, double x, double y,
             double z, double* u, double* v) {
  // The negated comparison would catch NaN too, so NaN is let through explicitly: it gives NaN
  // pixels and a true return instead of (0, 0) and false.
  if (!(std::fabs(z) > kMinDepth) && !std::isnan(z)) {
    *u = 0;
    *v = 0;
    return false;
  }
  x *= 1.0 / z;
  y *= 1.0 / z;
  if (d != nullptr) Distort(*d, false, x, y);
  *u = x * c.fx + c.cx;
  *v = y * c.fy + c.cy;
  return true;
}

}  // namespace

// Here r is the squared radius: with k1 = 0.1, the rest 0 and the point (1, 2), r = 5 and radial =
// 1.5, giving (1.5, 3). The gate matters when p1 is 0 but p2 is not: with only p2 = 0.5, the point
// (1, 0) becomes (2.5, 0) through the source gate and stays (1, 0) through the other.
void Distort(const VexaLensDistortion& d, bool sourceGate, double& x, double& y) {
  const double k1 = d.k1, k2 = d.k2, p1 = d.p1, p2 = d.p2, k3 = d.k3;
  const double r = x * x + y * y;
  const double radial = 1 + k1 * r + k2 * r * r + k3 * r * r * r;
  const bool tangential = sourceGate ? (p1 != 0 || p2 != 0 || std::isnan(p1) || std::isnan(p2))
                                     : (p1 != 0 || std::isnan(p1));
  if (!tangential) {
    x *= radial;
    y *= radial;
    return;
  }
  const double nx = x * radial + 2 * p1 * x * y + p2 * (r + 2 * x * x);
  const double ny = y * radial + p1 * (r + 2 * y * y) + 2 * p2 * x * y;
  x = nx;
  y = ny;
}

VexaStatus ProjectPoints(const float* src, int32_t count, const VexaCameraIntrinsics* srcIntrinsics,
                         const VexaLensDistortion* srcDistortion, const float* rotation,
                         const float* translation, const VexaLensDistortion* dstDistortion,
                         const VexaCameraIntrinsics* dstIntrinsics, int level,
                         std::vector<double>* out) {
  out->clear();
  // Whole groups of eight at level 6 only: of 20 points the first 16 are lanes and the last 4
  // follow the scalar rules.
  const int32_t byEight = level == 6 ? count / 8 * 8 : 0;
  VexaStatus status = 0;
  for (int32_t i = 0; i < count; ++i) {
    double x = F(src, 3 * int64_t{i}), y = F(src, 3 * int64_t{i} + 1),
           z = F(src, 3 * int64_t{i} + 2);
    if (srcIntrinsics != nullptr) {
      // With source intrinsics, x and y are pixel coordinates and z the depth, so the undone
      // projection is scaled back by z. Without them the input is already a 3D point.
      double nx = (x - srcIntrinsics->cx) * (1.0 / srcIntrinsics->fx);
      double ny = (y - srcIntrinsics->cy) * (1.0 / srcIntrinsics->fy);
      if (srcDistortion != nullptr) Distort(*srcDistortion, true, nx, ny);
      x = nx * z;
      y = ny * z;
    }
    Rigid(rotation, translation, x, y, z);
    if (dstIntrinsics == nullptr) {
      out->insert(out->end(), {x, y, z});
      continue;
    }
    double u, v;
    if (i < byEight && std::isnan(z)) {
      // ToPixel has to run for a lane as well, since it writes u and v; the index test after it
      // only holds back the warning.
      u = v = 0;  // a vector lane: NaN is not divided by either, and no lane warns
    } else if (!ToPixel(*dstIntrinsics, dstDistortion, x, y, z, &u, &v) && i >= byEight) {
      status = vexa::service::vexaStsZeroDepthPoints;
    }
    out->insert(out->end(), {u, v});
  }
  return status;
}

// A 64-byte header plus two 4-byte floats per pixel, with the width rounded up to eight from level
// 5. A 10 x 2 image takes 64 + 8 * 16 * 2 = 320 bytes there and 224 below.
int64_t RaysBytes(VexaSize size, int level) {
  const int64_t w = level >= 5 ? (int64_t{size.width} + 7) / 8 * 8 : size.width;
  return 64 + 8 * w * size.height;
}

void Ray(const VexaCameraIntrinsics& in, const VexaLensDistortion* d, int32_t k, int32_t j,
         double* rx, double* ry) {
  double x = (k - double{in.cx}) * (1.0 / in.fx), y = (j - double{in.cy}) * (1.0 / in.fy);
  if (d != nullptr) Distort(*d, true, x, y);
  *rx = x;
  *ry = y;
}

std::vector<double> RayTable(VexaSize size, const VexaCameraIntrinsics& in,
                             const VexaLensDistortion* d, int level) {
  std::vector<double> t(static_cast<size_t>((RaysBytes(size, level) - 64) / 4), 0.0);
  const int64_t groups = (int64_t{size.width} + 7) / 8;
  for (int32_t j = 0; j < size.height; ++j)
    for (int32_t k = 0; k < size.width; ++k) {
      double rx, ry;
      Ray(in, d, k, j, &rx, &ry);
      if (level >= 5) {
        // Each block holds eight x values, then the eight y values. For width 10, pixel (9, 1) has
        // x at 1 * 2 * 16 + 16 + 1 = 49 and y at 57; the padding entries keep their 0.
        const int64_t at = j * groups * 16 + (k / 8) * 16 + k % 8;
        t[at] = rx;
        t[at + 8] = ry;
      } else {
        const int64_t at = (int64_t{j} * size.width + k) * 2;
        t[at] = rx;
        t[at + 1] = ry;
      }
    }
  return t;
}

VexaStatus DepthToPoints(const uint16_t* depth, VexaSize size, int32_t depthStep,
                         const float* rotation, const float* translation,
                         const VexaLensDistortion* distortion,
                         const VexaCameraIntrinsics* intrinsics,
                         const VexaCameraIntrinsics& rayIntrinsics,
                         const VexaLensDistortion* rayDistortion, int level,
                         std::vector<double>* out) {
  out->clear();
  const int32_t byEight = level >= 5 ? size.width / 8 * 8 : 0;
  VexaStatus status = 0;
  for (int32_t j = 0; j < size.height; ++j)
    for (int32_t k = 0; k < size.width; ++k) {
      uint16_t s;
      std::memcpy(&s, reinterpret_cast<const uint8_t*>(depth) + int64_t{j} * depthStep + 2 * k, 2);
      if (s == 0) {
        // A zero sample skips the rigid step, so a translation does not move its marker, and it
        // raises no warning.
        if (intrinsics != nullptr)
          out->insert(out->end(), {-1.0, -1.0});
        else
          out->insert(out->end(), {0.0, 0.0, 0.0});
        continue;
      }
      double rx, ry;
      Ray(rayIntrinsics, rayDistortion, k, j, &rx, &ry);
      // The ray is the point at depth 1, so the sample scales it and becomes z itself.
      double x = rx * s, y = ry * s, z = s;
      Rigid(rotation, translation, x, y, z);
      if (intrinsics == nullptr) {
        out->insert(out->end(), {x, y, z});
        continue;
      }
      double u, v;
      // The same vanishing depth gives different results along a row: at width 10 and level 5,
      // column 3 yields (-1, -1) silently, while column 9 yields ToPixel's (0, 0) and the warning.
      // NaN fails the lane's comparison, but in a scalar column it passes through as NaN.
      if (k < byEight) {
        if (std::fabs(z) > kMinDepth) {
          ToPixel(*intrinsics, distortion, x, y, z, &u, &v);
        } else {
          u = v = -1;  // a vector lane: (-1, -1) and no warning, NaN included
        }
      } else if (!ToPixel(*intrinsics, distortion, x, y, z, &u, &v)) {
        status = vexa::service::vexaStsZeroDepthPoints;
      }
      out->insert(out->end(), {u, v});
    }
  return status;
}

}  // namespace svc_projection_ref
