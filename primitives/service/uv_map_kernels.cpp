// UV-map validation, inverse UV map and nearest remap, compiled once per level. The validation and
// the remap have code only in the objects whose results differ: generic, SSE2 (validation, levels
// 1 to 5), AVX (remap) and AVX2. The inverse map has a variant in every object but MOVBE, since
// each fills its destination with the float fill of its own level (their bytes are the same); its
// rasterisation differs only at AVX2. What a caller can see of the levels:
// - AVX2 validation: the range test lets a not-a-number coordinate pass, except in the last
//   width mod 8 columns of a row when a depth image and a nonzero invalid-depth value are given;
// - AVX2 inverse map: edge values start from a fused multiply-add, and with a destination of 8 or
//   more pixels a row the class of an edge value is its sign bit (a negative zero is negative);
// - AVX and AVX2 remap: the 1.5 is added in single precision, except for the last pixel of a row
//   of odd width, which keeps the double sum of the lower levels.
//
// Every float-to-integer conversion is guarded first: a coordinate that is not a number, infinite
// or beyond the 32-bit range selects the fill value (remap) or gives its quad an empty box
// (inverse map).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if VEXA_LEVEL >= 1
#include <immintrin.h>
#endif

#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/levels.h"
#include "primitives/service/uv_map_levels.h"

namespace vexa::service {

// The MOVBE object holds nothing: level 3 runs the SSSE3 variants.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
#define VEXA_UV_HAS_CODE 1
#endif

#ifdef VEXA_UV_HAS_CODE
namespace {

// Rows sit a byte step apart and may start at any byte, so every scalar access goes through
// memcpy.
template <class T>
[[maybe_unused]] T* RowAt(T* base, int32_t step, int64_t row) {
  using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + row * static_cast<int64_t>(step));
}

template <class T>
[[maybe_unused]] T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
[[maybe_unused]] void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

const float kMark = -1.0f;

[[maybe_unused]] VexaStatus CheckValidate(const float* uv, VexaSize size) {
  if (uv == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  return vexaStsNoError;
}

[[maybe_unused]] VexaStatus CheckInvert(const float* src, VexaSize srcSize, VexaRect region,
                                        const float* dst, VexaSize dstSize) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0 ||
      region.width <= 0 || region.height <= 0)
    return vexaStsBadSize;
  if (region.x < 0 || region.y < 0 || region.x >= srcSize.width || region.y >= srcSize.height)
    return vexaStsBadSize;
  return vexaStsNoError;
}

[[maybe_unused]] VexaStatus CheckRemap(const uint16_t* src, VexaSize srcSize, const float* map,
                                       const uint16_t* dst, VexaSize dstSize,
                                       int32_t interpolation) {
  if (src == nullptr || dst == nullptr || map == nullptr) return vexaStsNullPointer;
  if (srcSize.width <= 0 || srcSize.height <= 0 || dstSize.width <= 0 || dstSize.height <= 0)
    return vexaStsBadSize;
  if (interpolation != 1) return vexaStsBadInterpolation;
  return vexaStsNoError;
}

// --- Validation -------------------------------------------------------------------------------

// The lower levels' range test: a not-a-number coordinate fails it.
[[maybe_unused]] bool InUnit(float u, float v) {
  return u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f;
}

// The AVX2 blocks' test, a search for a coordinate out of range: a not-a-number one is not found.
[[maybe_unused]] bool NotOutOfUnit(float u, float v) {
  return !(u < 0.0f || u >= 1.0f || v < 0.0f || v >= 1.0f);
}

// Columns [from, to) of one row; `nanPasses` picks the range test.
[[maybe_unused]] void ValidateScalar(float* uv, const uint16_t* depth, int32_t from, int32_t to,
                                     uint16_t invalid, bool nanPasses) {
  for (int32_t x = from; x < to; ++x) {
    float* e = uv + 2 * static_cast<int64_t>(x);
    bool keep;
    if (depth != nullptr) {
      const uint16_t d = Load<uint16_t>(depth + x);
      if (d == 0 || d == invalid) {
        keep = false;
      } else {
        keep = nanPasses ? NotOutOfUnit(Load<float>(e), Load<float>(e + 1))
                         : InUnit(Load<float>(e), Load<float>(e + 1));
      }
    } else {
      keep = nanPasses ? NotOutOfUnit(Load<float>(e), Load<float>(e + 1))
                       : InUnit(Load<float>(e), Load<float>(e + 1));
    }
    if (!keep) {
      Store(e, kMark);
      Store(e + 1, kMark);
    }
  }
}

// --- Inverse UV map ---------------------------------------------------------------------------

struct Pt {
  float x, y;
};

// One quad ready to rasterise: its corners (P0..P2, or V0..V3 ordered), its box and its value.
struct Quad {
  int n;
  Pt p[4];
  int32_t x0, x1, y0, y1;
};

// One axis of the box, as the algorithm states it: [max(0, ceil(lo)), min(n - 1, trunc(hi))].
// The caller has kept lo and hi inside the 32-bit range, so both conversions are defined.
[[maybe_unused]] bool BoxAxis(float lo, float hi, int32_t n, int32_t* a, int32_t* b) {
  const int32_t c = static_cast<int32_t>(std::ceil(lo));
  const int32_t t = static_cast<int32_t>(hi);
  *a = c > 0 ? c : 0;
  *b = t < n - 1 ? t : n - 1;
  return *b >= *a;
}

// A scaled corner within the 32-bit range. One beyond it (huge, infinite or not a number) lies
// far outside any destination; its quad writes nothing rather than convert it.
[[maybe_unused]] bool InIntRange(float v) { return std::fabs(v) < 2147483648.0f; }

// Collects the usable corners (u >= 0) of the quad with upper-left entry c of rows r0 and r1,
// scales them to destination pixels, orders four of them and computes the box. False when the
// quad writes nothing: fewer than three usable corners, a corner beyond the 32-bit range once
// scaled, or an empty box.
[[maybe_unused]] bool SetupQuad(const float* r0, const float* r1, int32_t c, float dw, float dh,
                                VexaSize dstSize, Quad* q) {
  const float* corner[4] = {r0 + 2 * static_cast<int64_t>(c), r0 + 2 * static_cast<int64_t>(c) + 2,
                            r1 + 2 * static_cast<int64_t>(c), r1 + 2 * static_cast<int64_t>(c) + 2};
  Pt got[4];
  int n = 0;
  for (const float* e : corner) {
    const float u = Load<float>(e);
    if (!(u >= 0.0f)) continue;
    got[n++] = {u * dw, Load<float>(e + 1) * dh};
  }
  if (n < 3) return false;
  for (int k = 0; k < n; ++k)
    if (!InIntRange(got[k].x) || !InIntRange(got[k].y)) return false;
  float lx = got[0].x, hx = got[0].x, ly = got[0].y, hy = got[0].y;
  for (int k = 1; k < n; ++k) {
    lx = got[k].x < lx ? got[k].x : lx;
    hx = got[k].x > hx ? got[k].x : hx;
    ly = got[k].y < ly ? got[k].y : ly;
    hy = got[k].y > hy ? got[k].y : hy;
  }
  if (!BoxAxis(lx, hx, dstSize.width, &q->x0, &q->x1)) return false;
  if (!BoxAxis(ly, hy, dstSize.height, &q->y0, &q->y1)) return false;
  q->n = n;
  if (n == 3) {
    q->p[0] = got[0];
    q->p[1] = got[1];
    q->p[2] = got[2];
    return true;
  }
  // Four corners A, B, C, D: upper left, upper right, lower left, lower right for a quad that
  // keeps the source's orientation; ties keep the earlier corner.
  const Pt A = got[0], B = got[1], C = got[2], D = got[3];
  const Pt a = B.x < A.x ? B : A, m = B.x < A.x ? A : B;
  const Pt v0 = C.y < a.y ? C : a, o1 = C.y < a.y ? a : C;
  const Pt v2 = D.x < o1.x ? D : o1, o2 = D.x < o1.x ? o1 : D;
  const Pt v1 = o2.y < m.y ? o2 : m, v3 = o2.y < m.y ? m : o2;
  q->p[0] = v0;
  q->p[1] = v1;
  q->p[2] = v2;
  q->p[3] = v3;
  return true;
}

// The directed edges of a quad: a triangle's P0P1, P1P2, P2P0; four corners' V1V2, V0V1, V2V0,
// V2V3, V3V1 (the shared diagonal first).
[[maybe_unused]] int QuadEdges(const Quad& q, Pt from[5], Pt to[5]) {
  if (q.n == 3) {
    from[0] = q.p[0], to[0] = q.p[1];
    from[1] = q.p[1], to[1] = q.p[2];
    from[2] = q.p[2], to[2] = q.p[0];
    return 3;
  }
  from[0] = q.p[1], to[0] = q.p[2];
  from[1] = q.p[0], to[1] = q.p[1];
  from[2] = q.p[2], to[2] = q.p[0];
  from[3] = q.p[2], to[3] = q.p[3];
  from[4] = q.p[3], to[4] = q.p[1];
  return 5;
}

// Edge values at (x, y), the pixel left of the box's first column in its first row.
template <bool kFma>
[[maybe_unused]] float EdgeStart(Pt p, Pt q, float x, float y) {
  const float dy = q.y - p.y, dx = q.x - p.x;
  if constexpr (kFma) {
    return std::fma(p.x - x, dy, -((p.y - y) * dx));
  } else {
    return (p.x - x) * dy - (p.y - y) * dx;
  }
}

[[maybe_unused]] bool Same3(float a, float b, float c) {
  return (a >= 0.0f && b >= 0.0f && c >= 0.0f) || (a < 0.0f && b < 0.0f && c < 0.0f);
}

template <int kEdges>
[[maybe_unused]] bool Inside(const float* e) {
  if constexpr (kEdges == 3) {
    return Same3(e[0], e[1], e[2]);
  } else {
    return Same3(e[0], e[1], e[2]) || Same3(e[0], e[3], e[4]);
  }
}

struct EdgeSet {
  int ne;
  float row[5];  // value left of the box in the current row
  float dx[5];   // added per row down
  float dy[5];   // subtracted per column right
};

template <bool kFma>
[[maybe_unused]] EdgeSet StartEdges(const Quad& q) {
  Pt from[5], to[5];
  EdgeSet s;
  s.ne = QuadEdges(q, from, to);
  const float x = static_cast<float>(q.x0 - 1), y = static_cast<float>(q.y0);
  for (int k = 0; k < s.ne; ++k) {
    s.row[k] = EdgeStart<kFma>(from[k], to[k], x, y);
    s.dx[k] = to[k].x - from[k].x;
    s.dy[k] = to[k].y - from[k].y;
  }
  return s;
}

// One pixel at a time; the edge count is a template argument so the values stay in registers.
template <bool kFma, int kEdges>
[[maybe_unused]] void RasteriseScalarN(const EdgeSet& start, const Quad& q, float vu, float vv,
                                       float* dst, int32_t dstStep) {
  float row[kEdges];
  for (int k = 0; k < kEdges; ++k) row[k] = start.row[k];
  for (int32_t y = q.y0; y <= q.y1; ++y) {
    if (y > q.y0)
      for (int k = 0; k < kEdges; ++k) row[k] += start.dx[k];
    float e[kEdges];
    for (int k = 0; k < kEdges; ++k) e[k] = row[k];
    float* out = RowAt(dst, dstStep, y);
    for (int32_t x = q.x0; x <= q.x1; ++x) {
      for (int k = 0; k < kEdges; ++k) e[k] -= start.dy[k];
      float* px = out + 2 * static_cast<int64_t>(x);
      if (Load<float>(px) == kMark && Inside<kEdges>(e)) {
        Store(px, vu);
        Store(px + 1, vv);
      }
    }
  }
}

template <bool kFma>
[[maybe_unused]] void RasteriseScalar(const Quad& q, float vu, float vv, float* dst,
                                      int32_t dstStep) {
  const EdgeSet s = StartEdges<kFma>(q);
  if (s.ne == 3) {
    RasteriseScalarN<kFma, 3>(s, q, vu, vv, dst, dstStep);
  } else {
    RasteriseScalarN<kFma, 5>(s, q, vu, vv, dst, dstStep);
  }
}

template <class Rasterise>
[[maybe_unused]] VexaStatus InvertBody(const float* src, int32_t srcStep, VexaSize srcSize,
                                       VexaRect region, float* dst, int32_t dstStep,
                                       VexaSize dstSize, int32_t normalize, Rasterise rasterise) {
  VexaStatus st = CheckInvert(src, srcSize, region, dst, dstSize);
  if (st != vexaStsNoError) return st;
  // Every pair to (-1, -1) through this level's float fill, two floats a pixel. Its refusal of a
  // byte count beyond 32 bits is the call's result, with nothing written; a width whose float
  // count does not fit the fill's width is such a count already.
  if (dstSize.width > INT32_MAX / 2) return vexaStsBadSize;
  st = VEXA_FN(vexaiSet_32f_C1R)(kMark, dst, dstStep, {2 * dstSize.width, dstSize.height});
  if (st != vexaStsNoError) return st;
  // 64-bit sums: a region width near the 32-bit limit must not wrap.
  const int32_t cw = static_cast<int64_t>(region.x) + region.width > srcSize.width
                         ? srcSize.width - region.x
                         : region.width;
  const int32_t ch = static_cast<int64_t>(region.y) + region.height > srcSize.height
                         ? srcSize.height - region.y
                         : region.height;
  const float sx = normalize != 0 ? 1.0f / static_cast<float>(srcSize.width) : 1.0f;
  const float sy = normalize != 0 ? 1.0f / static_cast<float>(srcSize.height) : 1.0f;
  const float dw = static_cast<float>(dstSize.width), dh = static_cast<float>(dstSize.height);
  if (cw >= 2 && ch >= 2) {
    for (int32_t i = 0; i + 1 < ch; ++i) {
      const float* r0 = RowAt(src, srcStep, i);
      const float* r1 = RowAt(src, srcStep, i + 1);
      const float vv = (static_cast<float>(region.y + i) + 0.5f) * sy;
      for (int32_t c = 0; c + 1 < cw; ++c) {
        Quad q;
        if (!SetupQuad(r0, r1, c, dw, dh, dstSize, &q)) continue;
        const float vu = (static_cast<float>(region.x + c) + 0.5f) * sx;
        rasterise(q, vu, vv);
      }
    }
  }
  return cw != region.width || ch != region.height ? static_cast<VexaStatus>(vexaStsRegionClipped)
                                                   : vexaStsNoError;
}

// --- Nearest remap ----------------------------------------------------------------------------

// 1 <= trunc(s) <= n, tested before the conversion; s is x + 1.5.
[[maybe_unused]] bool SumInRange(double s, int32_t n) {
  return s >= 1.0 && s < static_cast<double>(n) + 1.0;
}

[[maybe_unused]] uint16_t PickDouble(const uint16_t* src, int32_t srcStep, VexaSize srcSize,
                                     const float* e, uint16_t fill) {
  const double sx = static_cast<double>(Load<float>(e)) + 1.5;
  const double sy = static_cast<double>(Load<float>(e + 1)) + 1.5;
  if (!SumInRange(sx, srcSize.width) || !SumInRange(sy, srcSize.height)) return fill;
  const int32_t xi = static_cast<int32_t>(sx) - 1, yi = static_cast<int32_t>(sy) - 1;
  return Load<uint16_t>(RowAt(src, srcStep, yi) + xi);
}

[[maybe_unused]] uint16_t PickFloat(const uint16_t* src, int32_t srcStep, VexaSize srcSize,
                                    const float* e, uint16_t fill) {
  const float sx = Load<float>(e) + 1.5f;
  const float sy = Load<float>(e + 1) + 1.5f;
  if (!SumInRange(sx, srcSize.width) || !SumInRange(sy, srcSize.height)) return fill;
  const int32_t xi = static_cast<int32_t>(sx) - 1, yi = static_cast<int32_t>(sy) - 1;
  return Load<uint16_t>(RowAt(src, srcStep, yi) + xi);
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
// Eight pixels whose sums trunc to t (x, y alternating; the conversion gives INT32_MIN for a sum
// that is not a number or too large); `ok` bit k set where pixel k lies in the source.
void GatherEight(const uint16_t* src, int32_t srcStep, const int32_t* t, unsigned ok, uint16_t fill,
                 uint16_t* out) {
  uint16_t v[8];
  for (int k = 0; k < 8; ++k) {
    v[k] = fill;
    if ((ok >> k) & 1u)
      v[k] = Load<uint16_t>(RowAt(src, srcStep, t[2 * k + 1] - 1) + (t[2 * k] - 1));
  }
  std::memcpy(out, v, sizeof v);
}

// The single-precision sums of eight pixels' coordinates, truncated.
void SumsEight(const float* e, int32_t* t) {
  const __m256 h = _mm256_set1_ps(1.5f);
  const __m256 a = _mm256_add_ps(_mm256_loadu_ps(e), h);
  const __m256 b = _mm256_add_ps(_mm256_loadu_ps(e + 8), h);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(t), _mm256_cvttps_epi32(a));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(t + 8), _mm256_cvttps_epi32(b));
}

// The rest of a row after the blocks of eight: single precision but for the last pixel of an odd
// width.
void RemapRowTail(const uint16_t* src, int32_t srcStep, VexaSize srcSize, const float* m,
                  uint16_t* out, int32_t from, int32_t width, uint16_t fill) {
  const int32_t singleEnd = (width & 1) != 0 ? width - 1 : width;
  for (int32_t x = from; x < singleEnd; ++x)
    Store(out + x, PickFloat(src, srcStep, srcSize, m + 2 * static_cast<int64_t>(x), fill));
  if (singleEnd != width)
    Store(out + singleEnd,
          PickDouble(src, srcStep, srcSize, m + 2 * static_cast<int64_t>(singleEnd), fill));
}
#endif

}  // namespace
#endif  // VEXA_UV_HAS_CODE

// --- Generic level ----------------------------------------------------------------------------
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC

VEXA_SVC_SIG_VALIDATE_UV(VEXA_FN(vexaiValidateUVMap_32f_C2IR)) {
  const VexaStatus st = CheckValidate(uv, size);
  if (st != vexaStsNoError) return st;
  for (int32_t y = 0; y < size.height; ++y)
    ValidateScalar(RowAt(uv, uvStep, y), depth != nullptr ? RowAt(depth, depthStep, y) : nullptr, 0,
                   size.width, invalidDepth, false);
  return vexaStsNoError;
}

VEXA_SVC_SIG_REMAP_NEAREST(VEXA_FN(vexaiRemapNearest_16u_C1R)) {
  const VexaStatus st = CheckRemap(src, srcSize, map, dst, dstSize, interpolation);
  if (st != vexaStsNoError) return st;
  for (int32_t y = 0; y < dstSize.height; ++y) {
    const float* m = RowAt(map, mapStep, y);
    uint16_t* out = RowAt(dst, dstStep, y);
    for (int32_t x = 0; x < dstSize.width; ++x)
      Store(out + x, PickDouble(src, srcStep, srcSize, m + 2 * static_cast<int64_t>(x), fill));
  }
  return vexaStsNoError;
}

#endif

// --- SSE2: validation, four entries at a time -------------------------------------------------
#if VEXA_LEVEL == VEXA_LEVEL_SSE2

VEXA_SVC_SIG_VALIDATE_UV(VEXA_FN(vexaiValidateUVMap_32f_C2IR)) {
  const VexaStatus st = CheckValidate(uv, size);
  if (st != vexaStsNoError) return st;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), mark = _mm_set1_ps(kMark);
  const __m128i zero16 = _mm_setzero_si128(),
                invalid16 = _mm_set1_epi16(static_cast<short>(invalidDepth));
  const int32_t blocks = size.width / 4 * 4;
  for (int32_t y = 0; y < size.height; ++y) {
    float* row = RowAt(uv, uvStep, y);
    const uint16_t* d = depth != nullptr ? RowAt(depth, depthStep, y) : nullptr;
    for (int32_t x = 0; x < blocks; x += 4) {
      float* p = row + 2 * static_cast<int64_t>(x);
      __m128 lo = _mm_loadu_ps(p), hi = _mm_loadu_ps(p + 4);
      // In range per lane (ordered: not a number is out), then per entry both of its lanes.
      __m128 inLo = _mm_and_ps(_mm_cmpge_ps(lo, zero), _mm_cmplt_ps(lo, one));
      __m128 inHi = _mm_and_ps(_mm_cmpge_ps(hi, zero), _mm_cmplt_ps(hi, one));
      inLo = _mm_and_ps(inLo, _mm_shuffle_ps(inLo, inLo, _MM_SHUFFLE(2, 3, 0, 1)));
      inHi = _mm_and_ps(inHi, _mm_shuffle_ps(inHi, inHi, _MM_SHUFFLE(2, 3, 0, 1)));
      if (d != nullptr) {
        const __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + x));
        const __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(s, zero16), _mm_cmpeq_epi16(s, invalid16));
        const __m128i bad32 = _mm_unpacklo_epi16(bad, bad);  // one lane per entry
        const __m128 badLo = _mm_castsi128_ps(_mm_unpacklo_epi32(bad32, bad32));
        const __m128 badHi = _mm_castsi128_ps(_mm_unpackhi_epi32(bad32, bad32));
        inLo = _mm_andnot_ps(badLo, inLo);
        inHi = _mm_andnot_ps(badHi, inHi);
      }
      _mm_storeu_ps(p, _mm_or_ps(_mm_and_ps(inLo, lo), _mm_andnot_ps(inLo, mark)));
      _mm_storeu_ps(p + 4, _mm_or_ps(_mm_and_ps(inHi, hi), _mm_andnot_ps(inHi, mark)));
    }
    ValidateScalar(row, d, blocks, size.width, invalidDepth, false);
  }
  return vexaStsNoError;
}

#endif

// --- AVX: remap, eight pixels at a time -------------------------------------------------------
#if VEXA_LEVEL == VEXA_LEVEL_AVX

VEXA_SVC_SIG_REMAP_NEAREST(VEXA_FN(vexaiRemapNearest_16u_C1R)) {
  const VexaStatus st = CheckRemap(src, srcSize, map, dst, dstSize, interpolation);
  if (st != vexaStsNoError) return st;
  const int32_t blocks = dstSize.width / 8 * 8;
  for (int32_t y = 0; y < dstSize.height; ++y) {
    const float* m = RowAt(map, mapStep, y);
    uint16_t* out = RowAt(dst, dstStep, y);
    for (int32_t x = 0; x < blocks; x += 8) {
      alignas(32) int32_t t[16];
      SumsEight(m + 2 * static_cast<int64_t>(x), t);
      unsigned ok = 0;
      for (int k = 0; k < 8; ++k) {
        // 1 <= t <= size, as one unsigned comparison each.
        const bool in =
            static_cast<uint32_t>(t[2 * k]) - 1u < static_cast<uint32_t>(srcSize.width) &&
            static_cast<uint32_t>(t[2 * k + 1]) - 1u < static_cast<uint32_t>(srcSize.height);
        ok |= static_cast<unsigned>(in) << k;
      }
      GatherEight(src, srcStep, t, ok, fill, out + x);
    }
    RemapRowTail(src, srcStep, srcSize, m, out, blocks, dstSize.width, fill);
  }
  return vexaStsNoError;
}

#endif

// --- Inverse map, levels 0 to 5: one pixel at a time, each level with its own fill ------------
#if defined(VEXA_UV_HAS_CODE) && VEXA_LEVEL < VEXA_LEVEL_AVX2

VEXA_SVC_SIG_INVERT_UV(VEXA_FN(vexaiInvertUVMap_32f_C2R)) {
  return InvertBody(
      src, srcStep, srcSize, region, dst, dstStep, dstSize, normalize,
      [&](const Quad& q, float vu, float vv) { RasteriseScalar<false>(q, vu, vv, dst, dstStep); });
}

#endif

// --- AVX2 ---------------------------------------------------------------------------------------
#if VEXA_LEVEL == VEXA_LEVEL_AVX2

namespace {

// Which of the 32 sign patterns of the five edges V1V2, V0V1, V2V0, V2V3, V3V1 (bits 0 to 4) lie
// inside: the first three or the first and last two of one sign. Three edges: bits 0 to 2.
constexpr uint32_t InsideMask(int edges) {
  uint32_t m = 0;
  for (uint32_t b = 0; b < 32; ++b) {
    const uint32_t t1 = b & 7u, t2 = (b & 1u) | ((b >> 2) & 6u);
    const bool in =
        edges == 3 ? (b < 8 && (t1 == 0 || t1 == 7)) : (t1 == 0 || t1 == 7 || t2 == 0 || t2 == 7);
    m |= static_cast<uint32_t>(in) << b;
  }
  return m;
}

// Every edge in one lane of a vector, four pixels at a time, both triangles together: one
// subtraction steps all edges a pixel right (the same single-precision steps as the scalar walk),
// the sign bits of the lanes give the pixel's pattern, and the patterns of four pixels decide them
// at once. The edges' start values are formed in the lanes too (one fused multiply-add for all).
// The few pixels inside are then tested for the mark and written one by one.
template <int kEdges>
void RasteriseFourN(const __m256 fromX, const __m256 fromY, const __m256 toX, const __m256 toY,
                    const Quad& q, float vu, float vv, float* dst, int32_t dstStep) {
  constexpr uint32_t kInside = InsideMask(kEdges);
  const __m256 dx = _mm256_sub_ps(toX, fromX), dy = _mm256_sub_ps(toY, fromY);
  const __m256 xs = _mm256_set1_ps(static_cast<float>(q.x0 - 1));
  const __m256 ys = _mm256_set1_ps(static_cast<float>(q.y0));
  // (P.x - x) * dy - (P.y - y) * dx, the first product fused.
  const __m256 second = _mm256_mul_ps(_mm256_sub_ps(fromY, ys), dx);
  __m256 row = _mm256_fmsub_ps(_mm256_sub_ps(fromX, xs), dy, second);
  for (int32_t y = q.y0; y <= q.y1; ++y) {
    if (y > q.y0) row = _mm256_add_ps(row, dx);
    __m256 e = row;
    float* out = RowAt(dst, dstStep, y);
    for (int32_t x = q.x0; x <= q.x1; x += 4) {
      // Four steps whatever the group's width: a short group ends the row, and its extra lanes
      // are masked off.
      uint32_t inside = 0;
      for (int j = 0; j < 4; ++j) {
        e = _mm256_sub_ps(e, dy);
        // Only the edges' lanes: the others may hold a negative zero.
        const uint32_t pattern =
            static_cast<uint32_t>(_mm256_movemask_ps(e)) & ((1u << kEdges) - 1u);
        inside |= ((kInside >> pattern) & 1u) << j;
      }
      const int32_t n = q.x1 - x + 1 < 4 ? q.x1 - x + 1 : 4;
      inside &= (1u << n) - 1u;
      while (inside != 0) {
        const int j = __builtin_ctz(inside);
        inside &= inside - 1;
        float* px = out + 2 * static_cast<int64_t>(x + j);
        if (Load<float>(px) == kMark) {
          Store(px, vu);
          Store(px + 1, vv);
        }
      }
    }
  }
}

void RasteriseFour(const Quad& q, float vu, float vv, float* dst, int32_t dstStep) {
  const Pt* p = q.p;
  if (q.n == 3) {  // P0P1, P1P2, P2P0
    RasteriseFourN<3>(_mm256_setr_ps(p[0].x, p[1].x, p[2].x, 0, 0, 0, 0, 0),
                      _mm256_setr_ps(p[0].y, p[1].y, p[2].y, 0, 0, 0, 0, 0),
                      _mm256_setr_ps(p[1].x, p[2].x, p[0].x, 0, 0, 0, 0, 0),
                      _mm256_setr_ps(p[1].y, p[2].y, p[0].y, 0, 0, 0, 0, 0), q, vu, vv, dst,
                      dstStep);
  } else {  // V1V2, V0V1, V2V0, V2V3, V3V1
    RasteriseFourN<5>(_mm256_setr_ps(p[1].x, p[0].x, p[2].x, p[2].x, p[3].x, 0, 0, 0),
                      _mm256_setr_ps(p[1].y, p[0].y, p[2].y, p[2].y, p[3].y, 0, 0, 0),
                      _mm256_setr_ps(p[2].x, p[1].x, p[0].x, p[3].x, p[1].x, 0, 0, 0),
                      _mm256_setr_ps(p[2].y, p[1].y, p[0].y, p[3].y, p[1].y, 0, 0, 0), q, vu, vv,
                      dst, dstStep);
  }
}

}  // namespace

VEXA_SVC_SIG_VALIDATE_UV(VEXA_FN(vexaiValidateUVMap_32f_C2IR)) {
  const VexaStatus st = CheckValidate(uv, size);
  if (st != vexaStsNoError) return st;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), mark = _mm256_set1_ps(kMark);
  const __m128i zero16 = _mm_setzero_si128(),
                invalid16 = _mm_set1_epi16(static_cast<short>(invalidDepth));
  const int32_t blocks = size.width / 8 * 8;
  // The tail keeps the lower levels' test only where depth and a nonzero invalid value are given.
  const bool tailNanPasses = depth == nullptr || invalidDepth == 0;
  for (int32_t y = 0; y < size.height; ++y) {
    float* row = RowAt(uv, uvStep, y);
    const uint16_t* d = depth != nullptr ? RowAt(depth, depthStep, y) : nullptr;
    for (int32_t x = 0; x < blocks; x += 8) {
      float* p = row + 2 * static_cast<int64_t>(x);
      const __m256 lo = _mm256_loadu_ps(p), hi = _mm256_loadu_ps(p + 8);
      // Out of range per lane (ordered: not a number is not out), then per entry either lane.
      __m256 outLo =
          _mm256_or_ps(_mm256_cmp_ps(lo, zero, _CMP_LT_OQ), _mm256_cmp_ps(lo, one, _CMP_GE_OQ));
      __m256 outHi =
          _mm256_or_ps(_mm256_cmp_ps(hi, zero, _CMP_LT_OQ), _mm256_cmp_ps(hi, one, _CMP_GE_OQ));
      outLo = _mm256_or_ps(outLo, _mm256_permute_ps(outLo, _MM_SHUFFLE(2, 3, 0, 1)));
      outHi = _mm256_or_ps(outHi, _mm256_permute_ps(outHi, _MM_SHUFFLE(2, 3, 0, 1)));
      if (d != nullptr) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        const __m128i bad = _mm_or_si128(_mm_cmpeq_epi16(s, zero16), _mm_cmpeq_epi16(s, invalid16));
        outLo = _mm256_or_ps(outLo, _mm256_castsi256_ps(_mm256_cvtepi16_epi64(bad)));
        outHi =
            _mm256_or_ps(outHi, _mm256_castsi256_ps(_mm256_cvtepi16_epi64(_mm_srli_si128(bad, 8))));
      }
      _mm256_storeu_ps(p, _mm256_blendv_ps(lo, mark, outLo));
      _mm256_storeu_ps(p + 8, _mm256_blendv_ps(hi, mark, outHi));
    }
    ValidateScalar(row, d, blocks, size.width, invalidDepth, tailNanPasses);
  }
  return vexaStsNoError;
}

VEXA_SVC_SIG_INVERT_UV(VEXA_FN(vexaiInvertUVMap_32f_C2R)) {
  if (dstSize.width >= 8) {
    return InvertBody(
        src, srcStep, srcSize, region, dst, dstStep, dstSize, normalize,
        [&](const Quad& q, float vu, float vv) { RasteriseFour(q, vu, vv, dst, dstStep); });
  }
  return InvertBody(
      src, srcStep, srcSize, region, dst, dstStep, dstSize, normalize,
      [&](const Quad& q, float vu, float vv) { RasteriseScalar<true>(q, vu, vv, dst, dstStep); });
}

VEXA_SVC_SIG_REMAP_NEAREST(VEXA_FN(vexaiRemapNearest_16u_C1R)) {
  const VexaStatus st = CheckRemap(src, srcSize, map, dst, dstSize, interpolation);
  if (st != vexaStsNoError) return st;
  const int32_t blocks = dstSize.width / 8 * 8;
  // Per lane the limit of t (x, y alternating): 1 <= t <= size as 0 < t < size + 1.
  const __m256i limit =
      _mm256_setr_epi32(srcSize.width, srcSize.height, srcSize.width, srcSize.height, srcSize.width,
                        srcSize.height, srcSize.width, srcSize.height);
  const __m256i zero = _mm256_setzero_si256();
  for (int32_t y = 0; y < dstSize.height; ++y) {
    const float* m = RowAt(map, mapStep, y);
    uint16_t* out = RowAt(dst, dstStep, y);
    for (int32_t x = 0; x < blocks; x += 8) {
      alignas(32) int32_t t[16];
      SumsEight(m + 2 * static_cast<int64_t>(x), t);
      unsigned ok = 0;
      for (int h = 0; h < 2; ++h) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(t + 8 * h));
        // t > 0 and not t > size (INT32_MIN, from a sum out of range, fails the first).
        const __m256i in =
            _mm256_andnot_si256(_mm256_cmpgt_epi32(v, limit), _mm256_cmpgt_epi32(v, zero));
        const __m256i pair =
            _mm256_and_si256(in, _mm256_shuffle_epi32(in, _MM_SHUFFLE(2, 3, 0, 1)));
        const unsigned bits = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(pair)));
        for (int k = 0; k < 4; ++k) ok |= ((bits >> (2 * k)) & 1u) << (4 * h + k);
      }
      GatherEight(src, srcStep, t, ok, fill, out + x);
    }
    RemapRowTail(src, srcStep, srcSize, m, out, blocks, dstSize.width, fill);
  }
  return vexaStsNoError;
}

#endif

}  // namespace vexa::service
