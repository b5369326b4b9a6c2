// The per-frame kernels of the projection: depth codes to a UV map (eight pixels a step with
// 128-bit vectors, a plain loop for the tail) and depth to vertices. They read the tables of
// ProjectionTables and take no lock; the projection calls them under its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace projection {

// What the mapping of one image needs beyond the ray planes.
struct UvMapConstants {
  float depthUnitToMm = 0;          // millimetres per depth code
  float p66 = 0, p70 = 0, p74 = 0;  // translation column of the colour projection matrix
  bool fourByThree = false;         // the colour image is the middle three quarters of the 16:9 one
  bool mirror = false;              // u := 1 - u
  bool normalized = true;           // else u and v are scaled to colour pixels
  float colorWidth = 0, colorHeight = 0;
};

// Maps `pixels` depth codes to (u, v) pairs; a zero code gives (-1, -1). Any pixel count; the
// vector path takes eight at a time. The two forms give the same bits.
void MapDepthToUv(const uint16_t* depth, const float* rayX, const float* rayY, const float* rayZ,
                  size_t pixels, const UvMapConstants& k, float* uv);
void MapDepthToUvScalar(const uint16_t* depth, const float* rayX, const float* rayY,
                        const float* rayZ, size_t pixels, const UvMapConstants& k, float* uv);

// The same from millimetre floats; 0.0 gives (-1, -1).
void MapMillimetresToUv(const float* depth, const float* rayX, const float* rayY, const float* rayZ,
                        size_t pixels, const UvMapConstants& k, float* uv);

// One pixel of the mapping with depth d > 0 in millimetres.
void MapOnePixel(float rx, float ry, float rz, float d, const UvMapConstants& k, float& u,
                 float& v);

// Depth codes of a width x height image to (x, y, z) vertices in millimetres: a zero code gives
// (0, 0, 0); else z = code x unit, x = xSign x xd x z, y = -yd x z, with (xd, yd) from the lens
// table at the same pixel, or at the mirrored column when `mirrored`.
void CodesToVertices(const uint16_t* depth, const float* lens, int width, int height,
                     float depthUnitToMm, float xSign, bool mirrored, float* vertices);

// Millimetre depth (floats) to vertices: 0.0 gives (0, 0, 0), else (-xd z, -yd z, z).
void MillimetresToVertices(const float* depth, const float* lens, size_t pixels, float* vertices);

}  // namespace projection
