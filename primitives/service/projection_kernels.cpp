// Point projection, pixel rays and depth conversion, compiled once per level. Levels 0 to 4 run
// one point or pixel at a time over a ray table of (x, y) pairs; level 0 keeps its intermediate
// values in double precision. Levels 5 and 6 keep the table in groups of eight x values and eight
// y values and convert depth eight pixels at a time (level 6 also projects points eight at a
// time); their vector lanes give (-1, -1) for a depth too close to zero and raise no warning for
// it, while the columns or points after the last whole group take the one-at-a-time path.
// Level 6 fuses every product with the sum it feeds.
//
// Levels 2 and 3 share the SSSE3 variant, so the MOVBE object holds none of this.
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/levels.h"
#include "primitives/service/projection_levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE

namespace vexa::service {
namespace {

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
using Real = double;
#else
using Real = float;
#endif

// The per-pixel helpers are small; the compiler must not leave them as calls that pass vectors
// through memory.
#define VEXA_SVC_INLINE inline __attribute__((always_inline))

// The ray table's arrangement and the vector paths.
constexpr bool kGrouped = VEXA_LEVEL >= VEXA_LEVEL_AVX;
constexpr int32_t kHeaderBytes = 64;
constexpr int32_t kIntrinsicsFloats = sizeof(VexaCameraIntrinsics) / sizeof(float);
constexpr int32_t kDistortionFloats = sizeof(VexaLensDistortion) / sizeof(float);
// The smallest normal float: a transformed depth at or below it in magnitude is not divided by.
constexpr float kMinDepth = 1.1754944e-38f;

VEXA_SVC_INLINE Real MulAdd(Real a, Real b, Real c) {
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  return std::fma(a, b, c);
#else
  return a * b + c;
#endif
}

// Every buffer may sit at any byte address (odd row steps included), so scalar accesses go
// through memcpy.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void StoreF(void* p, float v) { std::memcpy(p, &v, sizeof v); }

// Row widths of the table in floats.
int64_t TableRowFloats(int32_t width) {
  if constexpr (kGrouped) return (int64_t{width} + 7) / 8 * 16;
  return int64_t{width} * 2;
}

// The whole buffer's bytes, or -1 when they do not fit a signed 32-bit count.
// The size is positive; the division keeps the product itself from overflowing.
int32_t BufferBytes(VexaSize size) {
  const int64_t rowBytes = TableRowFloats(size.width) * 4;
  if (size.height > (INT32_MAX - kHeaderBytes) / rowBytes) return -1;
  return static_cast<int32_t>(kHeaderBytes + rowBytes * size.height);
}

struct Lens {
  bool on = false;
  bool tangential = false;
  Real k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
};

// The source gate takes the tangential terms when either coefficient is nonzero (NaN counts as
// nonzero); the destination gate only when p1 is.
Lens MakeLens(const VexaLensDistortion* d, bool sourceGate) {
  Lens l;
  if (d == nullptr) return l;
  const auto r = Load<VexaLensDistortion>(d);
  l.on = true;
  l.tangential = sourceGate ? !(r.p1 == 0.0f && r.p2 == 0.0f) : r.p1 != 0.0f;
  l.k1 = r.k1;
  l.k2 = r.k2;
  l.p1 = r.p1;
  l.p2 = r.p2;
  l.k3 = r.k3;
  return l;
}

VEXA_SVC_INLINE void Distort(const Lens& l, Real& x, Real& y) {
  const Real r = MulAdd(x, x, y * y);
  const Real radial = MulAdd(r, MulAdd(r, MulAdd(r, l.k3, l.k2), l.k1), Real(1));
  if (!l.tangential) {
    x *= radial;
    y *= radial;
    return;
  }
  const Real xy2 = 2 * x * y;
  const Real nx = MulAdd(x, radial, MulAdd(l.p1, xy2, l.p2 * MulAdd(2 * x, x, r)));
  const Real ny = MulAdd(y, radial, MulAdd(l.p1, MulAdd(2 * y, y, r), l.p2 * xy2));
  x = nx;
  y = ny;
}

struct Rigid {
  bool rotate = false;
  bool translate = false;
  Real r[9] = {};
  Real t[3] = {};
};

Rigid MakeRigid(const float* rotation, const float* translation) {
  Rigid g;
  if (rotation != nullptr) {
    g.rotate = true;
    for (int i = 0; i < 9; ++i) g.r[i] = Load<float>(rotation + i);
  }
  if (translation != nullptr) {
    g.translate = true;
    for (int i = 0; i < 3; ++i) g.t[i] = Load<float>(translation + i);
  }
  return g;
}

VEXA_SVC_INLINE void Transform(const Rigid& g, Real& x, Real& y, Real& z) {
  if (g.rotate) {
    const Real nx = MulAdd(g.r[0], x, MulAdd(g.r[1], y, g.r[2] * z));
    const Real ny = MulAdd(g.r[3], x, MulAdd(g.r[4], y, g.r[5] * z));
    const Real nz = MulAdd(g.r[6], x, MulAdd(g.r[7], y, g.r[8] * z));
    x = nx;
    y = ny;
    z = nz;
  }
  if (g.translate) {
    x += g.t[0];
    y += g.t[1];
    z += g.t[2];
  }
}

// A destination camera: its lens and intrinsics.
struct Camera {
  Lens lens;
  Real fx = 0, cx = 0, fy = 0, cy = 0;
};

Camera MakeCamera(const VexaCameraIntrinsics* intrinsics, const VexaLensDistortion* distortion) {
  Camera c;
  const auto in = Load<VexaCameraIntrinsics>(intrinsics);
  c.fx = in.fx;
  c.cx = in.cx;
  c.fy = in.fy;
  c.cy = in.cy;
  c.lens = MakeLens(distortion, false);
  return c;
}

// The pixel of a camera-space point; false (and (0, 0)) for a depth too close to zero.
VEXA_SVC_INLINE bool ToPixel(const Camera& c, Real x, Real y, Real z, uint8_t* out) {
  if (std::fabs(z) <= Real(kMinDepth)) {
    StoreF(out, 0.0f);
    StoreF(out + 4, 0.0f);
    return false;
  }
  const Real inv = Real(1) / z;
  x *= inv;
  y *= inv;
  if (c.lens.on) Distort(c.lens, x, y);
  StoreF(out, static_cast<float>(MulAdd(x, c.fx, c.cx)));
  StoreF(out + 4, static_cast<float>(MulAdd(y, c.fy, c.cy)));
  return true;
}

struct Source {
  bool pixels = false;
  Lens lens;
  Real ifx = 0, cx = 0, ify = 0, cy = 0;
};

// Projects points [from, to); false when one of them met a near-zero depth.
bool ProjectOneByOne(const float* src, float* dst, int32_t from, int32_t to, const Source& s,
                     const Rigid& g, const Camera* cam) {
  bool allDivided = true;
  const int32_t outFloats = cam != nullptr ? 2 : 3;
  for (int32_t i = from; i < to; ++i) {
    const float* p = src + int64_t{i} * 3;
    Real x = Load<float>(p), y = Load<float>(p + 1), z = Load<float>(p + 2);
    if (s.pixels) {
      Real nx = (x - s.cx) * s.ifx, ny = (y - s.cy) * s.ify;
      if (s.lens.on) Distort(s.lens, nx, ny);
      x = nx * z;
      y = ny * z;
    }
    Transform(g, x, y, z);
    float* out = dst + int64_t{i} * outFloats;
    if (cam != nullptr) {
      allDivided &= ToPixel(*cam, x, y, z, reinterpret_cast<uint8_t*>(out));
    } else {
      StoreF(out, static_cast<float>(x));
      StoreF(out + 1, static_cast<float>(y));
      StoreF(out + 2, static_cast<float>(z));
    }
  }
  return allDivided;
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
using V = __m256;

VEXA_SVC_INLINE V Splat(Real v) { return _mm256_set1_ps(v); }
VEXA_SVC_INLINE V MulAddV(V a, V b, V c) {
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  return _mm256_fmadd_ps(a, b, c);
#else
  return _mm256_add_ps(_mm256_mul_ps(a, b), c);
#endif
}

struct LensV {
  bool on, tangential;
  V k1, k2, p1, p2, k3;
  explicit LensV(const Lens& l)
      : on(l.on),
        tangential(l.tangential),
        k1(Splat(l.k1)),
        k2(Splat(l.k2)),
        p1(Splat(l.p1)),
        p2(Splat(l.p2)),
        k3(Splat(l.k3)) {}
};

VEXA_SVC_INLINE void DistortV(const LensV& l, V& x, V& y) {
  const V one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f);
  const V r = MulAddV(x, x, _mm256_mul_ps(y, y));
  const V radial = MulAddV(r, MulAddV(r, MulAddV(r, l.k3, l.k2), l.k1), one);
  if (!l.tangential) {
    x = _mm256_mul_ps(x, radial);
    y = _mm256_mul_ps(y, radial);
    return;
  }
  const V xy2 = _mm256_mul_ps(_mm256_mul_ps(two, x), y);
  const V nx = MulAddV(
      x, radial, MulAddV(l.p1, xy2, _mm256_mul_ps(l.p2, MulAddV(_mm256_mul_ps(two, x), x, r))));
  const V ny = MulAddV(
      y, radial, MulAddV(l.p1, MulAddV(_mm256_mul_ps(two, y), y, r), _mm256_mul_ps(l.p2, xy2)));
  x = nx;
  y = ny;
}

struct RigidV {
  bool rotate, translate;
  V r[9], t[3];
  explicit RigidV(const Rigid& g) : rotate(g.rotate), translate(g.translate) {
    for (int i = 0; i < 9; ++i) r[i] = Splat(g.r[i]);
    for (int i = 0; i < 3; ++i) t[i] = Splat(g.t[i]);
  }
};

VEXA_SVC_INLINE void RotateV(const RigidV& g, V& x, V& y, V& z) {
  const V nx = MulAddV(g.r[0], x, MulAddV(g.r[1], y, _mm256_mul_ps(g.r[2], z)));
  const V ny = MulAddV(g.r[3], x, MulAddV(g.r[4], y, _mm256_mul_ps(g.r[5], z)));
  const V nz = MulAddV(g.r[6], x, MulAddV(g.r[7], y, _mm256_mul_ps(g.r[8], z)));
  x = nx;
  y = ny;
  z = nz;
}

VEXA_SVC_INLINE void TranslateV(const RigidV& g, V& x, V& y, V& z) {
  x = _mm256_add_ps(x, g.t[0]);
  y = _mm256_add_ps(y, g.t[1]);
  z = _mm256_add_ps(z, g.t[2]);
}

VEXA_SVC_INLINE void TransformV(const RigidV& g, V& x, V& y, V& z) {
  if (g.rotate) RotateV(g, x, y, z);
  if (g.translate) TranslateV(g, x, y, z);
}

struct CameraV {
  LensV lens;
  V fx, cx, fy, cy;
  explicit CameraV(const Camera& c)
      : lens(c.lens), fx(Splat(c.fx)), cx(Splat(c.cx)), fy(Splat(c.fy)), cy(Splat(c.cy)) {}
};

// Lanes whose depth can be divided by: |z| above the smallest normal float; NaN is not.
VEXA_SVC_INLINE V Divisible(V z) {
  const V magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), z);
  return _mm256_cmp_ps(magnitude, _mm256_set1_ps(kMinDepth), _CMP_GT_OQ);
}

VEXA_SVC_INLINE void ToPixelV(const CameraV& c, V x, V y, V z, V& u, V& v) {
  const V inv = _mm256_div_ps(_mm256_set1_ps(1.0f), z);
  x = _mm256_mul_ps(x, inv);
  y = _mm256_mul_ps(y, inv);
  if (c.lens.on) DistortV(c.lens, x, y);
  u = MulAddV(x, c.fx, c.cx);
  v = MulAddV(y, c.fy, c.cy);
}

// Eight (u, v) pairs from their two halves.
VEXA_SVC_INLINE void StorePairs(float* out, V u, V v) {
  const V lo = _mm256_unpacklo_ps(u, v);  // pixels 0, 1 | 4, 5
  const V hi = _mm256_unpackhi_ps(u, v);  // pixels 2, 3 | 6, 7
  _mm_storeu_ps(out, _mm256_castps256_ps128(lo));
  _mm_storeu_ps(out + 4, _mm256_castps256_ps128(hi));
  _mm_storeu_ps(out + 8, _mm256_extractf128_ps(lo, 1));
  _mm_storeu_ps(out + 12, _mm256_extractf128_ps(hi, 1));
}

// Eight (x, y, z) triples: each 128-bit lane interleaves its four points into three quarters.
VEXA_SVC_INLINE void StoreTriples(float* out, V x, V y, V z) {
  const V xy = _mm256_unpacklo_ps(x, y), xyHi = _mm256_unpackhi_ps(x, y);
  const V zx = _mm256_unpacklo_ps(z, x), zxHi = _mm256_unpackhi_ps(z, x);
  const V yz = _mm256_unpacklo_ps(y, z), yzHi = _mm256_unpackhi_ps(y, z);
  const V q0 = _mm256_shuffle_ps(xy, zx, _MM_SHUFFLE(3, 0, 1, 0));      // x0 y0 z0 x1
  const V q1 = _mm256_shuffle_ps(yz, xyHi, _MM_SHUFFLE(1, 0, 3, 2));    // y1 z1 x2 y2
  const V q2 = _mm256_shuffle_ps(zxHi, yzHi, _MM_SHUFFLE(3, 2, 3, 0));  // z2 x3 y3 z3
  // Quarter stores: the high halves go out straight from the register, with no lane shuffle.
  _mm_storeu_ps(out, _mm256_castps256_ps128(q0));
  _mm_storeu_ps(out + 4, _mm256_castps256_ps128(q1));
  _mm_storeu_ps(out + 8, _mm256_castps256_ps128(q2));
  _mm_storeu_ps(out + 12, _mm256_extractf128_ps(q0, 1));
  _mm_storeu_ps(out + 16, _mm256_extractf128_ps(q1, 1));
  _mm_storeu_ps(out + 20, _mm256_extractf128_ps(q2, 1));
}

// StoreTriples with non-temporal stores; `out` is a multiple of 16.
VEXA_SVC_INLINE void StreamTriples(float* out, V x, V y, V z) {
  const V xy = _mm256_unpacklo_ps(x, y), xyHi = _mm256_unpackhi_ps(x, y);
  const V zx = _mm256_unpacklo_ps(z, x), zxHi = _mm256_unpackhi_ps(z, x);
  const V yz = _mm256_unpacklo_ps(y, z), yzHi = _mm256_unpackhi_ps(y, z);
  const V q0 = _mm256_shuffle_ps(xy, zx, _MM_SHUFFLE(3, 0, 1, 0));
  const V q1 = _mm256_shuffle_ps(yz, xyHi, _MM_SHUFFLE(1, 0, 3, 2));
  const V q2 = _mm256_shuffle_ps(zxHi, yzHi, _MM_SHUFFLE(3, 2, 3, 0));
  _mm_stream_ps(out, _mm256_castps256_ps128(q0));
  _mm_stream_ps(out + 4, _mm256_castps256_ps128(q1));
  _mm_stream_ps(out + 8, _mm256_castps256_ps128(q2));
  _mm_stream_ps(out + 12, _mm256_extractf128_ps(q0, 1));
  _mm_stream_ps(out + 16, _mm256_extractf128_ps(q1, 1));
  _mm_stream_ps(out + 20, _mm256_extractf128_ps(q2, 1));
}

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// The inverse of StoreTriples.
VEXA_SVC_INLINE void LoadTriples(const float* in, V& x, V& y, V& z) {
  const V q0 = _mm256_loadu2_m128(in + 12, in);
  const V q1 = _mm256_loadu2_m128(in + 16, in + 4);
  const V q2 = _mm256_loadu2_m128(in + 20, in + 8);
  const V a = _mm256_shuffle_ps(q1, q2, _MM_SHUFFLE(2, 1, 3, 2));  // x2 y2 x3 y3
  const V b = _mm256_shuffle_ps(q0, q1, _MM_SHUFFLE(1, 0, 2, 1));  // y0 z0 y1 z1
  x = _mm256_shuffle_ps(q0, a, _MM_SHUFFLE(2, 0, 3, 0));
  y = _mm256_shuffle_ps(b, a, _MM_SHUFFLE(3, 1, 2, 0));
  z = _mm256_shuffle_ps(b, q2, _MM_SHUFFLE(3, 0, 3, 1));
}
#endif

// Eight depth samples as floats.
VEXA_SVC_INLINE V LoadDepth(const uint16_t* p) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(d));
#else
  const __m128i zero = _mm_setzero_si128();
  return _mm256_cvtepi32_ps(
      _mm256_set_m128i(_mm_unpackhi_epi16(d, zero), _mm_unpacklo_epi16(d, zero)));
#endif
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
// Groups ahead of the one converted whose rays, output and depth are asked for early. A frame
// goes through memory (its three streams are megabytes), and the processor's own prefetch keeps
// too few lines in flight to hide that.
constexpr int kAhead = 64;
// Vertex frames of at least this many bytes are written around the cache.
constexpr int64_t kStreamBytes = int64_t{1} << 20;

// Vertex mode over `groups` whole groups of one row, with the transform's parts fixed at compile
// time so the loop tests none of them; a zero sample gives (0, 0, 0). The arithmetic is that of
// the general group loop.
template <bool kRotate, bool kTranslate, bool kStream>
void VertexGroups(const uint8_t* d, const uint8_t* rays, uint8_t* out, int32_t groups,
                  const RigidV& g) {
  const V zero = _mm256_setzero_ps();
  for (int32_t n = 0; n < groups; ++n, d += 16, rays += 64, out += 96) {
    __builtin_prefetch(rays + kAhead * 64, 0, 3);
    if constexpr (!kStream) {
      __builtin_prefetch(out + kAhead * 96, 1, 3);
      __builtin_prefetch(out + kAhead * 96 + 64, 1, 3);
    }
    if ((n & 3) == 0) __builtin_prefetch(d + kAhead * 16, 0, 3);
    const V dv = LoadDepth(reinterpret_cast<const uint16_t*>(d));
    const V some = _mm256_cmp_ps(dv, zero, _CMP_NEQ_OQ);
    const auto* group = reinterpret_cast<const float*>(rays);
    V x = _mm256_mul_ps(_mm256_loadu_ps(group), dv);
    V y = _mm256_mul_ps(_mm256_loadu_ps(group + 8), dv);
    V z = dv;
    if constexpr (kRotate) RotateV(g, x, y, z);
    if constexpr (kTranslate) TranslateV(g, x, y, z);
    if constexpr (kStream) {
      StreamTriples(reinterpret_cast<float*>(out), _mm256_and_ps(x, some), _mm256_and_ps(y, some),
                    _mm256_and_ps(z, some));
    } else {
      StoreTriples(reinterpret_cast<float*>(out), _mm256_and_ps(x, some), _mm256_and_ps(y, some),
                   _mm256_and_ps(z, some));
    }
  }
}

using VertexGroupsFn = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int32_t, const RigidV&);

template <bool kStream>
VertexGroupsFn PickVertexGroups(const Rigid& g) {
  if (g.rotate)
    return g.translate ? VertexGroups<true, true, kStream> : VertexGroups<true, false, kStream>;
  return g.translate ? VertexGroups<false, true, kStream> : VertexGroups<false, false, kStream>;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// Points [0, 8 * (count / 8)) eight at a time: a depth too close to zero, or NaN, gives (0, 0)
// without the warning.
void ProjectByEight(const float* src, float* dst, int32_t count, const Source& s, const Rigid& g,
                    const Camera* cam) {
  const LensV srcLens(s.lens);
  const V ifx = Splat(s.ifx), cx = Splat(s.cx), ify = Splat(s.ify), cy = Splat(s.cy);
  const RigidV gv(g);
  const CameraV camv(cam != nullptr ? *cam : Camera{});
  for (int32_t i = 0; i + 8 <= count; i += 8) {
    V x, y, z;
    LoadTriples(src + int64_t{i} * 3, x, y, z);
    if (s.pixels) {
      V nx = _mm256_mul_ps(_mm256_sub_ps(x, cx), ifx);
      V ny = _mm256_mul_ps(_mm256_sub_ps(y, cy), ify);
      if (srcLens.on) DistortV(srcLens, nx, ny);
      x = _mm256_mul_ps(nx, z);
      y = _mm256_mul_ps(ny, z);
    }
    TransformV(gv, x, y, z);
    if (cam != nullptr) {
      const V ok = Divisible(z);
      V u, v;
      ToPixelV(camv, x, y, z, u, v);
      StorePairs(dst + int64_t{i} * 2, _mm256_and_ps(u, ok), _mm256_and_ps(v, ok));
    } else {
      StoreTriples(dst + int64_t{i} * 3, x, y, z);
    }
  }
}
#endif

}  // namespace

VEXA_SVC_SIG_PROJECT(VEXA_FN(vexasProjectPoints_32f)) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (count < 0) return vexaStsBadSize;
  if (count == 0) return vexaStsNoError;
  Source s;
  if (srcIntrinsics != nullptr) {
    const auto in = Load<VexaCameraIntrinsics>(srcIntrinsics);
    s.pixels = true;
    s.ifx = Real(1) / Real(in.fx);
    s.ify = Real(1) / Real(in.fy);
    s.cx = in.cx;
    s.cy = in.cy;
    s.lens = MakeLens(srcDistortion, true);
  }
  const Rigid g = MakeRigid(rotation, translation);
  Camera cam;
  const Camera* camp = nullptr;
  if (dstIntrinsics != nullptr) {
    cam = MakeCamera(dstIntrinsics, dstDistortion);
    camp = &cam;
  }
  int32_t done = 0;
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  done = count / 8 * 8;
  ProjectByEight(src, dst, done, s, g, camp);
#endif
  const bool allDivided = ProjectOneByOne(src, dst, done, count, s, g, camp);
  return allDivided ? VexaStatus{vexaStsNoError} : VexaStatus{vexaStsZeroDepthPoints};
}

VEXA_SVC_SIG_RAYS_SIZE(VEXA_FN(vexaiPixelRaysGetSize_32f_C2)) {
  if (bytes == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int32_t n = BufferBytes(size);
  if (n < 0) return vexaStsBadSize;
  *bytes = n;
  return vexaStsNoError;
}

VEXA_SVC_SIG_RAYS_INIT(VEXA_FN(vexaiPixelRaysInit_32f_C2)) {
  if (intrinsics == nullptr || rays == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || BufferBytes(size) < 0) return vexaStsBadSize;
  if (Load<int32_t>(rays) == size.width && Load<int32_t>(rays + 4) == size.height &&
      std::memcmp(rays + 8, intrinsics, sizeof(VexaCameraIntrinsics)) == 0 &&
      (distortion == nullptr ||
       std::memcmp(rays + 24, distortion, sizeof(VexaLensDistortion)) == 0))
    return vexaStsNoError;
  std::memcpy(rays, &size.width, 4);
  std::memcpy(rays + 4, &size.height, 4);
  // The camera records go through this level's vector copy; its statuses cannot fail here (both
  // pointers are set, the counts fixed).
  (void)VEXA_FN(vexasCopy_32f)(reinterpret_cast<const float*>(intrinsics),
                               reinterpret_cast<float*>(rays + 8), kIntrinsicsFloats);
  if (distortion != nullptr)
    (void)VEXA_FN(vexasCopy_32f)(reinterpret_cast<const float*>(distortion),
                                 reinterpret_cast<float*>(rays + 24), kDistortionFloats);

  const auto in = Load<VexaCameraIntrinsics>(intrinsics);
  const Real ifx = Real(1) / Real(in.fx), ify = Real(1) / Real(in.fy);
  const Lens lens = MakeLens(distortion, true);
  const int64_t rowFloats = TableRowFloats(size.width);
  uint8_t* table = rays + kHeaderBytes;
  for (int32_t j = 0; j < size.height; ++j) {
    uint8_t* row = table + j * rowFloats * 4;
    const Real y0 = (Real(j) - Real(in.cy)) * ify;
    for (int32_t k = 0; k < size.width; ++k) {
      Real x = (Real(k) - Real(in.cx)) * ifx, y = y0;
      if (lens.on) Distort(lens, x, y);
      uint8_t* px;
      uint8_t* py;
      if constexpr (kGrouped) {
        px = row + (k / 8) * 64 + (k % 8) * 4;
        py = px + 32;
      } else {
        px = row + int64_t{k} * 8;
        py = px + 4;
      }
      StoreF(px, static_cast<float>(x));
      StoreF(py, static_cast<float>(y));
    }
    if constexpr (kGrouped) {
      // The row's last group completed with zero entries.
      for (int32_t k = size.width; k % 8 != 0; ++k) {
        uint8_t* px = row + (k / 8) * 64 + (k % 8) * 4;
        StoreF(px, 0.0f);
        StoreF(px + 32, 0.0f);
      }
    }
  }
  return vexaStsNoError;
}

VEXA_SVC_SIG_DEPTH_POINTS(VEXA_FN(vexaiDepthToPoints_16u32f_C1R)) {
  if (depth == nullptr || dst == nullptr || rays == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || Load<int32_t>(rays) != size.width ||
      Load<int32_t>(rays + 4) != size.height || BufferBytes(size) < 0)
    return vexaStsBadSize;
  const Rigid g = MakeRigid(rotation, translation);
  const bool map = intrinsics != nullptr;
  Camera cam;
  if (map) cam = MakeCamera(intrinsics, distortion);
  const int64_t rowFloats = TableRowFloats(size.width);
  const uint8_t* table = rays + kHeaderBytes;
  const int32_t outFloats = map ? 2 : 3;
  int32_t byEight = 0;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  byEight = size.width / 8 * 8;
  const RigidV gv(g);
  const CameraV camv(cam);
  const V none = _mm256_set1_ps(-1.0f), zero = _mm256_setzero_ps();
  // A frame too large to stay in the cache goes out with non-temporal stores, which skip the
  // read of every destination line; rows that do not start at a multiple of 16 take plain ones.
  const bool stream = !map && int64_t{size.width} * size.height * 12 >= kStreamBytes;
  const VertexGroupsFn vertexGroups = PickVertexGroups<false>(g);
  const VertexGroupsFn streamGroups = PickVertexGroups<true>(g);
#endif
  bool allDivided = true;
  for (int32_t j = 0; j < size.height; ++j) {
    const auto* d = reinterpret_cast<const uint8_t*>(depth) + int64_t{j} * depthStep;
    auto* out = reinterpret_cast<uint8_t*>(dst) + int64_t{j} * dstStep;
    const uint8_t* row = table + j * rowFloats * 4;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
    if (!map) {
      const bool aligned = (reinterpret_cast<uintptr_t>(out) & 15) == 0;
      (stream && aligned ? streamGroups : vertexGroups)(d, row, out, byEight / 8, gv);
    }
    for (int32_t k = 0; map && k < byEight; k += 8) {  // map mode
      const V dv = LoadDepth(reinterpret_cast<const uint16_t*>(d + k * 2));
      const V some = _mm256_cmp_ps(dv, zero, _CMP_NEQ_OQ);
      const auto* group = reinterpret_cast<const float*>(row + (k / 8) * 64);
      V x = _mm256_mul_ps(_mm256_loadu_ps(group), dv);
      V y = _mm256_mul_ps(_mm256_loadu_ps(group + 8), dv);
      V z = dv;
      TransformV(gv, x, y, z);
      auto* o = reinterpret_cast<float*>(out + int64_t{k} * 8);
      const V ok = _mm256_and_ps(some, Divisible(z));
      V u, v;
      ToPixelV(camv, x, y, z, u, v);
      StorePairs(o, _mm256_blendv_ps(none, u, ok), _mm256_blendv_ps(none, v, ok));
    }
#endif
    for (int32_t k = byEight; k < size.width; ++k) {
      const uint16_t sample = Load<uint16_t>(d + int64_t{k} * 2);
      uint8_t* o = out + int64_t{k} * outFloats * 4;
      const uint8_t* ray = kGrouped ? row + (k / 8) * 64 + (k % 8) * 4 : row + int64_t{k} * 8;
      const int32_t yOffset = kGrouped ? 32 : 4;
      if (sample == 0) {
        const float fill = map ? -1.0f : 0.0f;
        for (int32_t c = 0; c < outFloats; ++c) StoreF(o + c * 4, fill);
        continue;
      }
      const Real dz = sample;
      Real x = Real(Load<float>(ray)) * dz, y = Real(Load<float>(ray + yOffset)) * dz, z = dz;
      Transform(g, x, y, z);
      if (map) {
        allDivided &= ToPixel(cam, x, y, z, o);
      } else {
        StoreF(o, static_cast<float>(x));
        StoreF(o + 4, static_cast<float>(y));
        StoreF(o + 8, static_cast<float>(z));
      }
    }
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  if (stream) _mm_sfence();
#endif
  return allDivided ? VexaStatus{vexaStsNoError} : VexaStatus{vexaStsZeroDepthPoints};
}

}  // namespace vexa::service

#undef VEXA_SVC_INLINE

#endif
