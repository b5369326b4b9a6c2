/*
 * Computes colour coordinates and vertices from depth, pixel by pixel, using ray and lens tables
 * the caller passes in. MapOnePixel holds the arithmetic of the UV mapping; the scalar loops call
 * it, and MapDepthToUv repeats it on four lanes at a time and leaves the remainder to the scalar
 * form. Pixels without depth get a fixed marker: (-1, -1) in a UV map, (0, 0, 0) among vertices.
 * Nothing is checked here, so the caller answers for pointers and buffer sizes.
 */
#include "hwlib/streams/projection/mapping_kernels.h"

#include <emmintrin.h>

namespace projection {

namespace {

// Stretches the middle three quarters of the width to the full range: u = 0.125 becomes 0 and u =
// 0.875 becomes 1.
constexpr float kFourByThreeScale = 1.3333334f;
constexpr float kFourByThreeShift = 0.16666667f;

}  // namespace

// The 0.5 in w and the 0.5 added afterwards turn a projected range of -1..1 into 0..1. The order
// matters: the crop and the mirror work on normalized u, so scaling to colour pixels must come
// last.
void MapOnePixel(float rx, float ry, float rz, float d, const UvMapConstants& k, float& u,
                 float& v) {
  const float w = 0.5f / (rz * d + k.p74);
  u = (rx * d + k.p66) * w + 0.5f;
  v = (ry * d + k.p70) * w + 0.5f;
  if (k.fourByThree) u = u * kFourByThreeScale - kFourByThreeShift;
  if (k.mirror) u = 1.0f - u;
  if (!k.normalized) {
    u = u * k.colorWidth;
    v = v * k.colorHeight;
  }
}

void MapDepthToUvScalar(const uint16_t* depth, const float* rayX, const float* rayY,
                        const float* rayZ, size_t pixels, const UvMapConstants& k, float* uv) {
  for (size_t i = 0; i < pixels; ++i) {
    if (depth[i] == 0) {
      uv[2 * i] = -1.0f;
      uv[2 * i + 1] = -1.0f;
      continue;
    }
    MapOnePixel(rayX[i], rayY[i], rayZ[i], static_cast<float>(depth[i]) * k.depthUnitToMm, k,
                uv[2 * i], uv[2 * i + 1]);
  }
}

void MapMillimetresToUv(const float* depth, const float* rayX, const float* rayY, const float* rayZ,
                        size_t pixels, const UvMapConstants& k, float* uv) {
  for (size_t i = 0; i < pixels; ++i) {
    if (depth[i] == 0.0f) {
      uv[2 * i] = -1.0f;
      uv[2 * i + 1] = -1.0f;
      continue;
    }
    MapOnePixel(rayX[i], rayY[i], rayZ[i], depth[i], k, uv[2 * i], uv[2 * i + 1]);
  }
}

// The lambda keeps the operations and their order as in MapOnePixel, so a pixel gets the same
// result in a vector step or in the tail. Change both together.
void MapDepthToUv(const uint16_t* depth, const float* rayX, const float* rayY, const float* rayZ,
                  size_t pixels, const UvMapConstants& k, float* uv) {
  const __m128 unit = _mm_set1_ps(k.depthUnitToMm);
  const __m128 p66 = _mm_set1_ps(k.p66), p70 = _mm_set1_ps(k.p70), p74 = _mm_set1_ps(k.p74);
  const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
  const __m128 scale = _mm_set1_ps(kFourByThreeScale), shift = _mm_set1_ps(kFourByThreeShift);
  const __m128 cw = _mm_set1_ps(k.colorWidth), ch = _mm_set1_ps(k.colorHeight);
  const __m128i zero = _mm_setzero_si128();

  // Four pixels: codes as floats (and which were zero) to four (u, v) pairs.
  auto four = [&](__m128 codes, __m128 isZero, size_t i, float* out) {
    const __m128 d = _mm_mul_ps(codes, unit);
    const __m128 rx = _mm_loadu_ps(rayX + i), ry = _mm_loadu_ps(rayY + i),
                 rz = _mm_loadu_ps(rayZ + i);
    const __m128 w = _mm_div_ps(half, _mm_add_ps(_mm_mul_ps(rz, d), p74));
    __m128 u = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(rx, d), p66), w), half);
    __m128 v = _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(ry, d), p70), w), half);
    if (k.fourByThree) u = _mm_sub_ps(_mm_mul_ps(u, scale), shift);
    if (k.mirror) u = _mm_sub_ps(one, u);
    if (!k.normalized) {
      u = _mm_mul_ps(u, cw);
      v = _mm_mul_ps(v, ch);
    }
    // Lanes with a zero code were computed like the rest; the mask now swaps their result for -1.
    u = _mm_or_ps(_mm_and_ps(isZero, minusOne), _mm_andnot_ps(isZero, u));
    v = _mm_or_ps(_mm_and_ps(isZero, minusOne), _mm_andnot_ps(isZero, v));
    // Interleaves the lanes: the low half stores u0 v0 u1 v1, the high half u2 v2 u3 v3.
    _mm_storeu_ps(out, _mm_unpacklo_ps(u, v));
    _mm_storeu_ps(out + 4, _mm_unpackhi_ps(u, v));
  };

  size_t i = 0;
  for (; i + 8 <= pixels; i += 8) {
    const __m128i codes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + i));
    float* out = uv + 2 * i;
    const __m128i zeroCodes = _mm_cmpeq_epi16(codes, zero);
    // The mask has one bit per byte, two for each code, so 0xFFFF means that all eight codes are
    // zero.
    if (_mm_movemask_epi8(zeroCodes) == 0xFFFF) {
      // Nothing measured in these eight: eight (-1, -1) pairs at once.
      for (int j = 0; j < 4; ++j) _mm_storeu_ps(out + 4 * j, minusOne);
      continue;
    }
    // Interleaving with zero widens the codes without a sign: 65535 stays 65535 rather than
    // turning into -1.
    const __m128i lo = _mm_unpacklo_epi16(codes, zero);
    const __m128i hi = _mm_unpackhi_epi16(codes, zero);
    four(_mm_cvtepi32_ps(lo), _mm_castsi128_ps(_mm_cmpeq_epi32(lo, zero)), i, out);
    four(_mm_cvtepi32_ps(hi), _mm_castsi128_ps(_mm_cmpeq_epi32(hi, zero)), i + 4, out + 8);
  }
  // Takes the last 0 to 7 pixels, or the whole input when it has fewer than eight.
  MapDepthToUvScalar(depth + i, rayX + i, rayY + i, rayZ + i, pixels - i, k, uv + 2 * i);
}

void CodesToVertices(const uint16_t* depth, const float* lens, int width, int height,
                     float depthUnitToMm, float xSign, bool mirrored, float* vertices) {
  for (int r = 0; r < height; ++r) {
    const uint16_t* row = depth + static_cast<size_t>(r) * width;
    const float* lensRow = lens + static_cast<size_t>(r) * width * 2;
    float* out = vertices + static_cast<size_t>(r) * width * 3;
    for (int c = 0; c < width; ++c) {
      const uint16_t code = row[c];
      float* v = out + 3 * c;
      if (code == 0) {
        v[0] = v[1] = v[2] = 0.0f;
        continue;
      }
      // Only the lens entry is mirrored: at width 640, column 0 uses the entry of column 639,
      // while the vertex stays at column 0.
      const float* l = lensRow + 2 * (mirrored ? width - 1 - c : c);
      const float z = static_cast<float>(code) * depthUnitToMm;
      v[0] = xSign * (l[0] * z);
      v[1] = -(l[1] * z);
      v[2] = z;
    }
  }
}

// Gives the same signs as CodesToVertices with xSign -1 and no mirroring, but takes depth already
// in millimetres.
void MillimetresToVertices(const float* depth, const float* lens, size_t pixels, float* vertices) {
  for (size_t i = 0; i < pixels; ++i) {
    const float z = depth[i];
    float* v = vertices + 3 * i;
    if (z == 0.0f) {
      v[0] = v[1] = v[2] = 0.0f;
      continue;
    }
    v[0] = -(lens[2 * i] * z);
    v[1] = -(lens[2 * i + 1] * z);
    v[2] = z;
  }
}

}  // namespace projection
