/*
 * Gives the expected results of three UV map operations: marking invalid entries in place,
 * inverting a map by rasterizing its cells into the destination, and nearest-neighbour lookup
 * through a map. An entry of (-1, -1) means no mapping; ValidateUVMap writes it, and InvertUVMap
 * skips such corners and also uses it to find free destination pixels. The level selects variants
 * that differ in NaN handling, the sign of zero and float rounding. Steps are in bytes, and values
 * go through memcpy, so they need no alignment.
 */
#include "tests/primitives/service/reference_uv_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace svc_ref {

using namespace vexa::service;

namespace {

float GetF(const void* base, int64_t byteOffset) {
  float v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + byteOffset, 4);
  return v;
}
void PutF(void* base, int64_t byteOffset, float v) {
  std::memcpy(static_cast<uint8_t*>(base) + byteOffset, &v, 4);
}
uint16_t GetU(const void* base, int64_t byteOffset) {
  uint16_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + byteOffset, 2);
  return v;
}
void PutU(void* base, int64_t byteOffset, uint16_t v) {
  std::memcpy(static_cast<uint8_t*>(base) + byteOffset, &v, 2);
}

struct P {
  float x, y;
};

// The class of an edge value: 1 non-negative, -1 negative, 0 neither (not a number).
int ClassOf(float e, bool signBit) {
  // The two modes differ at the edges: -0.0 is negative by sign bit but non-negative by
  // comparison, and NaN takes the class of its sign bit in the first mode and 0 in the second.
  if (signBit) return std::signbit(e) ? -1 : 1;
  if (e >= 0.0f) return 1;
  if (e < 0.0f) return -1;
  return 0;
}

// Class 0 matches nothing, so a NaN edge value puts the pixel outside.
bool SameClass(int a, int b, int c) { return a != 0 && a == b && a == c; }

}  // namespace

VexaStatus ValidateUVMap(int level, float* uv, int32_t uvStep, VexaSize size, const uint16_t* depth,
                         int32_t depthStep, uint16_t invalidDepth) {
  if (uv == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int32_t tailFrom = size.width - size.width % 8;
  for (int32_t y = 0; y < size.height; ++y) {
    for (int32_t x = 0; x < size.width; ++x) {
      const int64_t at = int64_t{y} * uvStep + int64_t{x} * 8;
      const float u = GetF(uv, at), v = GetF(uv, at + 4);
      bool mark;
      if (depth != nullptr) {
        const uint16_t d = GetU(depth, int64_t{y} * depthStep + int64_t{x} * 2);
        if (d == 0 || d == invalidDepth) {
          PutF(uv, at, -1.0f);
          PutF(uv, at + 4, -1.0f);
          continue;
        }
      }
      // The two range tests differ only for NaN: the negated form marks it, while in the other
      // form all four comparisons are false and NaN stays in the map. At level 6 with a depth
      // image and a nonzero invalidDepth, the columns after the last group of eight use the
      // negated form; for width 20 these are columns 16 to 19.
      const bool lowerTest = level < 6 || (depth != nullptr && invalidDepth != 0 && x >= tailFrom);
      if (lowerTest)
        mark = !(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f);
      else
        mark = u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f;
      if (mark) {
        PutF(uv, at, -1.0f);
        PutF(uv, at + 4, -1.0f);
      }
    }
  }
  return vexaStsNoError;
}

// Each 2 x 2 cell of source entries becomes a triangle or quadrilateral in destination pixels, and
// the free pixels it covers get the cell's source position. Cells are visited row by row and the
// first one to cover a pixel keeps it, so the visiting order is part of the result.
VexaStatus InvertUVMap(int level, const float* src, int32_t srcStep, VexaSize srcSize,
                       VexaRect region, float* dst, int32_t dstStep, VexaSize dstSize,
                       int32_t normalize) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0 ||
      region.width <= 0 || region.height <= 0)
    return vexaStsBadSize;
  if (region.x < 0 || region.y < 0 || region.x >= srcSize.width || region.y >= srcSize.height)
    return vexaStsBadSize;
  // The fill covers the whole destination before any cell is drawn, so a region too thin to hold a
  // cell still leaves a fully marked map.
  for (int32_t y = 0; y < dstSize.height; ++y)
    for (int64_t i = 0; i < 2 * int64_t{dstSize.width}; ++i)
      PutF(dst, int64_t{y} * dstStep + i * 4, -1.0f);
  // The sum is taken in 64 bits so that a huge region cannot overflow. With x = 6, width 10 and a
  // source width of 8, cw is 2, and the difference from the request produces the clipped status at
  // the end.
  const int64_t cw =
      int64_t{region.x} + region.width > srcSize.width ? srcSize.width - region.x : region.width;
  const int64_t ch = int64_t{region.y} + region.height > srcSize.height ? srcSize.height - region.y
                                                                        : region.height;
  const bool fused = level == 6;
  const bool signBit = level == 6 && dstSize.width >= 8;
  const float sx = normalize != 0 ? 1.0f / static_cast<float>(srcSize.width) : 1.0f;
  const float sy = normalize != 0 ? 1.0f / static_cast<float>(srcSize.height) : 1.0f;
  if (cw >= 2 && ch >= 2) {
    for (int64_t i = 0; i <= ch - 2; ++i) {
      for (int64_t c = 0; c <= cw - 2; ++c) {
        const int64_t cols[4] = {c, c + 1, c, c + 1};
        const int64_t rows[4] = {i, i, i + 1, i + 1};
        P got[4];
        int n = 0;
        for (int k = 0; k < 4; ++k) {
          const int64_t at = rows[k] * srcStep + cols[k] * 8;
          const float u = GetF(src, at), v = GetF(src, at + 4);
          // Only u decides whether a corner is present: -1 and NaN both fail. One missing corner
          // leaves a triangle, more drop the cell. A NaN v is caught by the range test below.
          if (u >= 0.0f)
            got[n++] = {u * static_cast<float>(dstSize.width),
                        v * static_cast<float>(dstSize.height)};
        }
        if (n < 3) continue;
        // The open point settled: a corner beyond the 32-bit range gives an empty box.
        bool far = false;
        for (int k = 0; k < n; ++k)
          far = far || !(std::fabs(double{got[k].x}) < 2147483648.0) ||
                !(std::fabs(double{got[k].y}) < 2147483648.0);
        if (far) continue;
        float lx = got[0].x, hx = got[0].x, ly = got[0].y, hy = got[0].y;
        for (int k = 1; k < n; ++k) {
          lx = std::fmin(lx, got[k].x);
          hx = std::fmax(hx, got[k].x);
          ly = std::fmin(ly, got[k].y);
          hy = std::fmax(hy, got[k].y);
        }
        // Rounding up the low side and truncating the high side keeps the whole coordinates within
        // the box: 1.2 to 3.7 gives 2 to 3. A high side of -0.5 truncates to 0, so pixel 0 is
        // still put to the edge test.
        const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(double{lx})));
        const int64_t x1 =
            std::min<int64_t>(dstSize.width - 1, static_cast<int64_t>(std::trunc(double{hx})));
        const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(double{ly})));
        const int64_t y1 =
            std::min<int64_t>(dstSize.height - 1, static_cast<int64_t>(std::trunc(double{hy})));
        if (x1 < x0 || y1 < y0) continue;
        // Edges: a triangle's P0P1, P1P2, P2P0; four corners ordered V0..V3 and the edges
        // V0V1, V1V2, V2V0 (first triangle), V1V2, V2V3, V3V1 (second).
        P from[6], to[6];
        int ne;
        if (n == 3) {
          from[0] = got[0], to[0] = got[1];
          from[1] = got[1], to[1] = got[2];
          from[2] = got[2], to[2] = got[0];
          ne = 3;
        } else {
          // Sorts the corners so that V1V2 is the diagonal shared by both triangles. For A (0, 0),
          // B (4, 0), C (0, 4), D (4, 4) this gives V0 = A, V1 = B, V2 = C, V3 = D; the mirrored
          // cell, with A and B swapped and C and D swapped, ends in the same four positions. The
          // strict comparisons leave ties in their first order.
          const P A = got[0], B = got[1], C = got[2], D = got[3];
          P a = A, m = B;
          if (B.x < A.x) a = B, m = A;
          P v0 = a, o1 = C;
          if (C.y < a.y) v0 = C, o1 = a;
          P v2 = o1, o2 = D;
          if (D.x < o1.x) v2 = D, o2 = o1;
          P v1 = m, v3 = o2;
          if (o2.y < m.y) v1 = o2, v3 = m;
          from[0] = v0, to[0] = v1;
          from[1] = v1, to[1] = v2;
          from[2] = v2, to[2] = v0;
          from[3] = v1, to[3] = v2;
          from[4] = v2, to[4] = v3;
          from[5] = v3, to[5] = v1;
          ne = 6;
        }
        float left[6];
        // The edge values start one pixel left of the box because the inner loop steps before it
        // tests.
        const float xs = static_cast<float>(x0 - 1), ys = static_cast<float>(y0);
        for (int k = 0; k < ne; ++k) {
          const float dyk = to[k].y - from[k].y, dxk = to[k].x - from[k].x;
          // The fused form rounds the first product and the subtraction together, so a pixel very
          // near an edge may fall on the other side than with separate roundings.
          left[k] = fused ? std::fma(from[k].x - xs, dyk, -((from[k].y - ys) * dxk))
                          : (from[k].x - xs) * dyk - (from[k].y - ys) * dxk;
        }
        // The centre of the cell's first source pixel, the same for every destination pixel the
        // cell covers. With region.x = 2, c = 1 and a source width of 8, normalized u is 3.5 / 8 =
        // 0.4375.
        const float vu = (static_cast<float>(region.x + c) + 0.5f) * sx;
        const float vv = (static_cast<float>(region.y + i) + 0.5f) * sy;
        for (int64_t y = y0; y <= y1; ++y) {
          // Moving down a row adds dx and moving right subtracts dy. The values are accumulated in
          // float rather than recomputed, so their rounding errors carry along and can decide
          // pixels near an edge.
          if (y > y0)
            for (int k = 0; k < ne; ++k) left[k] += to[k].x - from[k].x;
          float e[6];
          for (int k = 0; k < ne; ++k) e[k] = left[k];
          for (int64_t x = x0; x <= x1; ++x) {
            int cls[6];
            for (int k = 0; k < ne; ++k) {
              e[k] -= to[k].y - from[k].y;
              cls[k] = ClassOf(e[k], signBit);
            }
            // All three classes must agree, whichever sign they have, so both windings count as
            // inside. Entries 1 and 3 are the same diagonal, tested once per triangle.
            const bool inside =
                ne == 3 ? SameClass(cls[0], cls[1], cls[2])
                        : SameClass(cls[1], cls[0], cls[2]) || SameClass(cls[3], cls[4], cls[5]);
            const int64_t at = y * dstStep + x * 8;
            // A written u is always positive, so -1 here can only be the initial fill.
            if (inside && GetF(dst, at) == -1.0f) {
              PutF(dst, at, vu);
              PutF(dst, at + 4, vv);
            }
          }
        }
      }
    }
  }
  return cw != region.width || ch != region.height ? static_cast<VexaStatus>(vexaStsRegionClipped)
                                                   : vexaStsNoError;
}

VexaStatus RemapNearest(int level, const uint16_t* src, VexaSize srcSize, int32_t srcStep,
                        const float* map, int32_t mapStep, uint16_t* dst, VexaSize dstSize,
                        int32_t dstStep, int32_t interpolation, uint16_t fill) {
  if (src == nullptr || dst == nullptr || map == nullptr) return vexaStsNullPointer;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0)
    return vexaStsBadSize;
  if (interpolation != 1) return vexaStsBadInterpolation;
  for (int32_t y = 0; y < dstSize.height; ++y) {
    for (int32_t x = 0; x < dstSize.width; ++x) {
      const int64_t at = int64_t{y} * mapStep + int64_t{x} * 8;
      const float mx = GetF(map, at), my = GetF(map, at + 4);
      // From level 5 the sum is rounded to float, except in the last column of an odd width. This
      // matters just below a half: for mx = 0.5 - 2^-25 the float sum rounds to 2 and picks column
      // 1, while the double sum stays under 2 and picks column 0.
      const bool single = level >= 5 && !(dstSize.width % 2 == 1 && x == dstSize.width - 1);
      double sx, sy;
      if (single) {
        sx = mx + 1.5f;
        sy = my + 1.5f;
      } else {
        sx = double{mx} + 1.5;
        sy = double{my} + 1.5;
      }
      uint16_t out = fill;
      // trunc in double: defined for every finite value; not-a-number and huge sums fail here.
      if (std::isfinite(sx) && std::isfinite(sy) && std::fabs(sx) < 4e9 && std::fabs(sy) < 4e9) {
        // Truncation goes toward zero, so the extra 1 is added before it and removed after it. For
        // mx = -0.7 the sum 0.8 truncates to 0 and the index is -1, which keeps the fill; adding
        // just 0.5 would have given column 0.
        const int64_t xi = static_cast<int64_t>(std::trunc(sx)) - 1;
        const int64_t yi = static_cast<int64_t>(std::trunc(sy)) - 1;
        if (xi >= 0 && xi < srcSize.width && yi >= 0 && yi < srcSize.height)
          out = GetU(src, yi * srcStep + xi * 2);
      }
      PutU(dst, int64_t{y} * dstStep + int64_t{x} * 2, out);
    }
  }
  return vexaStsNoError;
}

}  // namespace svc_ref
