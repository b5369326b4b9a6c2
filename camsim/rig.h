// The simulated camera's optics: a depth camera with a distorting lens and, 25 mm beside it, a
// colour camera looking the same way, both described by one calibration in the camera's own
// parameter layout (112 floats, image coordinates normalised to -1 .. 1 across the image). The
// scene is rendered through these rays, so the depth-to-colour mapping of the calibration lines
// the two images up, and a reference computed from the rig checks it.
//
// Depth pixel (c, r) of a W x H image looks along the ray (xd, yd, 1): the normalised position
// x = (c / W * 2 - 1 - px) / fx (y likewise) through the lens polynomial. The colour camera sees
// the point X (depth-camera millimetres) at normalised K (R (X - C)), in a 16:9 image; a 4:3
// colour image is its middle three quarters. Stateless, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace camsim::rig {

inline constexpr int kParameterCount = 112;
inline constexpr int kCalibrationTableBytes = 800;

struct Vec3 {
  double x = 0, y = 0, z = 0;
};

// The generation-1.0 camera's depth code counts this many per millimetre (its depth unit is
// 31.25 um); the generation-1.5 camera's code is millimetres.
inline constexpr int kGen10CodesPerMm = 32;

// The rig's calibration parameters (value 0, the depth range, as generation 1.5 has it).
const std::array<float, kParameterCount>& Parameters();

// The calibration table as the firmware hands it out for a generation (0 = 1.0, 1 = 1.5); the
// generation-1.0 table's depth range is its code's (65535 / 32 mm).
std::vector<uint8_t> CalibrationTable(int generation);

// Ray direction (z = 1) of depth pixel position (c, r) of a width x height depth image.
Vec3 DepthRay(double c, double r, int width, int height);

// DepthRay in parts, for renderers that walk a row: the normalised x of column position c, the
// normalised y of row position r, and the rays of `count` columns (their normalised x) in one row.
// Bit for bit what DepthRay gives for the same pixels.
double DepthColumn(double c, int width);
double DepthRow(double r, int height);
void DepthRays(const double* columns, int count, double row, Vec3* rays);
// The same rays apart by component (their z is 1), four at a time where the machine has AVX.
void DepthRays(const double* columns, int count, double row, double* xs, double* ys);

// Where the colour camera sits and where a colour pixel looks, in depth-camera millimetres;
// (cu, cv) is a position in pixels of a width x height colour image (the pixel's centre is
// cu + 0.5).
Vec3 ColorOrigin();
Vec3 ColorRay(double cu, double cv, int width, int height);

// ColorRay in parts, for renderers that walk a row: the colour camera's normalised x of column
// position cu, its normalised y of row position cv, and the rays of `count` columns (their
// normalised x) in one row. Bit for bit what ColorRay gives for the same pixels.
double ColorColumn(double cu, int width, int height);
double ColorRow(double cv, int height);
void ColorRays(const double* columns, int count, double row, Vec3* rays);
// The same rays apart by component, four at a time where the machine has AVX.
void ColorRays(const double* columns, int count, double row, double* xs, double* ys, double* zs);

// The colour pixel position (u x width, v x height) at which the colour camera sees depth-camera
// point p; false behind the camera.
bool ProjectToColor(const Vec3& p, int width, int height, double& cu, double& cv);

}  // namespace camsim::rig
