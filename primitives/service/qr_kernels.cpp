// Householder QR decomposition and back-substitution, compiled once per level. Every level makes
// the same checks and runs the same steps with the same constants; the levels differ only in how
// many elements one step handles and with which instructions:
//   generic  one element at a time (plain C);
//   SSSE3    two elements in plain scalar doubles (levels 2 and 3: no MOVBE code of its own);
//   SSE2     two-lane packed doubles, the multiplier spread by a load and a shuffle;
//   SSE4.1   two-lane packed doubles, the multiplier loaded duplicated;
//   AVX      four-lane packed doubles;
//   AVX2     four-lane packed doubles with fused multiply-add (the scalar steps fuse too).
// Packed steps run along the rows of the reflected columns in the decomposition (the last columns
// in part of a pack) and along the column sums, the right-hand vector and the rows of R in the
// back-substitution; only the order of the partial sums changes with the level.
//
// Each variant has two kernels: a unit-stride one (elements of a row or vector next to each
// other) that loads lanes at once, and a general one that collects them one by one. Both run the
// same arithmetic in the same order, so they agree to the bit. Elements are reached by byte
// offsets; the packed loads and stores ask no alignment beyond a double's.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/service/qr_levels.h"

namespace vexa::service {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

// A column whose squared length from the diagonal down is below this is singular (2^-52).
constexpr double kSingularBound = 2.220446049250313e-16;
constexpr double kReflectScale = -2.0;
constexpr double kOne = 1.0;

double Ld(const char* p) {
  double v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void St(char* p, double v) { std::memcpy(p, &v, sizeof v); }

// a * b + c, fused where the level has it.
double Fma1(double a, double b, double c) {
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  return std::fma(a, b, c);  // one instruction with -mfma
#else
  return a * b + c;
#endif
}

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
// Two elements as two scalar doubles.
struct Pack {
  struct T {
    double lo, hi;
  };
  static constexpr int kLanes = 2;
  static T Zero() { return {0.0, 0.0}; }
  static T Set(double v) { return {v, v}; }
  template <bool kUnit>
  static T Load(const char* p, ptrdiff_t step) {
    return {Ld(p), Ld(p + (kUnit ? 8 : step))};
  }
  template <bool kUnit>
  static void Store(char* p, ptrdiff_t step, T v) {
    St(p, v.lo);
    St(p + (kUnit ? 8 : step), v.hi);
  }
  // The first n (1) lanes, the others zero; a store writes only them.
  template <bool kUnit>
  static T LoadPart(const char* p, ptrdiff_t, int32_t) {
    return {Ld(p), 0.0};
  }
  template <bool kUnit>
  static void StorePart(char* p, ptrdiff_t, int32_t, T v) {
    St(p, v.lo);
  }
  static T Splat(const double* p) { return {*p, *p}; }
  static T Add(T a, T b) { return {a.lo + b.lo, a.hi + b.hi}; }
  static T Mul(T a, T b) { return {a.lo * b.lo, a.hi * b.hi}; }
  static T MulAdd(T a, T b, T c) { return {a.lo * b.lo + c.lo, a.hi * b.hi + c.hi}; }
  static double Sum(T a) { return a.lo + a.hi; }
};
#elif VEXA_LEVEL == VEXA_LEVEL_SSE2 || VEXA_LEVEL == VEXA_LEVEL_SSE41
struct Pack {
  using T = __m128d;
  static constexpr int kLanes = 2;
  static T Zero() { return _mm_setzero_pd(); }
  static T Set(double v) { return _mm_set1_pd(v); }
  template <bool kUnit>
  static T Load(const char* p, ptrdiff_t step) {
    if constexpr (kUnit) return _mm_loadu_pd(reinterpret_cast<const double*>(p));
    return _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(p)),
                        reinterpret_cast<const double*>(p + step));
  }
  template <bool kUnit>
  static void Store(char* p, ptrdiff_t step, T v) {
    if constexpr (kUnit) {
      _mm_storeu_pd(reinterpret_cast<double*>(p), v);
    } else {
      _mm_store_sd(reinterpret_cast<double*>(p), v);
      _mm_storeh_pd(reinterpret_cast<double*>(p + step), v);
    }
  }
  template <bool kUnit>
  static T LoadPart(const char* p, ptrdiff_t, int32_t) {
    return _mm_load_sd(reinterpret_cast<const double*>(p));
  }
  template <bool kUnit>
  static void StorePart(char* p, ptrdiff_t, int32_t, T v) {
    _mm_store_sd(reinterpret_cast<double*>(p), v);
  }
#if VEXA_LEVEL == VEXA_LEVEL_SSE41
  static T Splat(const double* p) { return _mm_loaddup_pd(p); }
#else
  static T Splat(const double* p) { return _mm_load1_pd(p); }
#endif
  static T Add(T a, T b) { return _mm_add_pd(a, b); }
  static T Mul(T a, T b) { return _mm_mul_pd(a, b); }
  static T MulAdd(T a, T b, T c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
  static double Sum(T a) { return _mm_cvtsd_f64(_mm_add_sd(a, _mm_unpackhi_pd(a, a))); }
};
#elif VEXA_LEVEL == VEXA_LEVEL_AVX || VEXA_LEVEL == VEXA_LEVEL_AVX2
struct Pack {
  using T = __m256d;
  static constexpr int kLanes = 4;
  static T Zero() { return _mm256_setzero_pd(); }
  static T Set(double v) { return _mm256_set1_pd(v); }
  template <bool kUnit>
  static T Load(const char* p, ptrdiff_t step) {
    if constexpr (kUnit) return _mm256_loadu_pd(reinterpret_cast<const double*>(p));
    const __m128d lo = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(p)),
                                    reinterpret_cast<const double*>(p + step));
    const __m128d hi = _mm_loadh_pd(_mm_load_sd(reinterpret_cast<const double*>(p + 2 * step)),
                                    reinterpret_cast<const double*>(p + 3 * step));
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  }
  template <bool kUnit>
  static void Store(char* p, ptrdiff_t step, T v) {
    if constexpr (kUnit) {
      _mm256_storeu_pd(reinterpret_cast<double*>(p), v);
    } else {
      const __m128d lo = _mm256_castpd256_pd128(v);
      const __m128d hi = _mm256_extractf128_pd(v, 1);
      _mm_store_sd(reinterpret_cast<double*>(p), lo);
      _mm_storeh_pd(reinterpret_cast<double*>(p + step), lo);
      _mm_store_sd(reinterpret_cast<double*>(p + 2 * step), hi);
      _mm_storeh_pd(reinterpret_cast<double*>(p + 3 * step), hi);
    }
  }
  // The first n (1 to 3) lanes, the others zero; a store writes only them. Plain loads and
  // stores of halves and single elements: masked stores are slow on some processors.
  template <bool kUnit>
  static T LoadPart(const char* p, ptrdiff_t step, int32_t n) {
    const ptrdiff_t s = kUnit ? 8 : step;
    const __m128d first = _mm_load_sd(reinterpret_cast<const double*>(p));
    const __m128d lo = n > 1 ? _mm_loadh_pd(first, reinterpret_cast<const double*>(p + s)) : first;
    const __m128d hi =
        n > 2 ? _mm_load_sd(reinterpret_cast<const double*>(p + 2 * s)) : _mm_setzero_pd();
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(lo), hi, 1);
  }
  template <bool kUnit>
  static void StorePart(char* p, ptrdiff_t step, int32_t n, T v) {
    const ptrdiff_t s = kUnit ? 8 : step;
    const __m128d lo = _mm256_castpd256_pd128(v);
    _mm_store_sd(reinterpret_cast<double*>(p), lo);
    if (n > 1) _mm_storeh_pd(reinterpret_cast<double*>(p + s), lo);
    if (n > 2) _mm_store_sd(reinterpret_cast<double*>(p + 2 * s), _mm256_extractf128_pd(v, 1));
  }
  static T Splat(const double* p) { return _mm256_broadcast_sd(p); }
  static T Add(T a, T b) { return _mm256_add_pd(a, b); }
  static T Mul(T a, T b) { return _mm256_mul_pd(a, b); }
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  static T MulAdd(T a, T b, T c) { return _mm256_fmadd_pd(a, b, c); }
#else
  static T MulAdd(T a, T b, T c) { return _mm256_add_pd(_mm256_mul_pd(a, b), c); }
#endif
  static double Sum(T a) {
    const __m128d s = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
    return _mm_cvtsd_f64(_mm_add_sd(s, _mm_unpackhi_pd(s, s)));
  }
};
#else
// One element: the whole of the generic level.
struct Pack {
  using T = double;
  static constexpr int kLanes = 1;
  static T Zero() { return 0.0; }
  static T Set(double v) { return v; }
  template <bool kUnit>
  static T Load(const char* p, ptrdiff_t) {
    return Ld(p);
  }
  template <bool kUnit>
  static void Store(char* p, ptrdiff_t, T v) {
    St(p, v);
  }
  template <bool kUnit>
  static T LoadPart(const char* p, ptrdiff_t, int32_t) {
    return Ld(p);
  }
  template <bool kUnit>
  static void StorePart(char* p, ptrdiff_t, int32_t, T v) {
    St(p, v);
  }
  static T Splat(const double* p) { return *p; }
  static T Add(T a, T b) { return a + b; }
  static T Mul(T a, T b) { return a * b; }
  static T MulAdd(T a, T b, T c) { return Fma1(a, b, c); }
  static double Sum(T a) { return a; }
};
#endif

// Σ a[k]·b[k] over k < len, a and b `as` and `bs` bytes apart: whole packs, then single elements.
template <bool kUnitA, bool kUnitB>
double Dot(const char* a, ptrdiff_t as, const char* b, ptrdiff_t bs, int32_t len) {
  int32_t k = 0;
  double sum = 0.0;
  if constexpr (Pack::kLanes > 1) {
    Pack::T acc = Pack::Zero();
    for (; k + Pack::kLanes <= len;
         k += Pack::kLanes, a += Pack::kLanes * as, b += Pack::kLanes * bs)
      acc = Pack::MulAdd(Pack::Load<kUnitA>(a, as), Pack::Load<kUnitB>(b, bs), acc);
    sum = Pack::Sum(acc);
  }
  for (; k < len; ++k, a += as, b += bs) sum = Fma1(Ld(a), Ld(b), sum);
  return sum;
}

// Σ a[k]² over k < len, the elements `as` bytes apart (a column).
double SumSquares(const char* a, ptrdiff_t as, int32_t len) {
  int32_t k = 0;
  double sum = 0.0;
  if constexpr (Pack::kLanes > 1) {
    Pack::T acc = Pack::Zero();
    for (; k + Pack::kLanes <= len; k += Pack::kLanes, a += Pack::kLanes * as) {
      const Pack::T x = Pack::Load<false>(a, as);
      acc = Pack::MulAdd(x, x, acc);
    }
    sum = Pack::Sum(acc);
  }
  for (; k < len; ++k, a += as) {
    const double x = Ld(a);
    sum = Fma1(x, x, sum);
  }
  return sum;
}

// y[k] = a[k]·f or y[k] += a[k]·f over k < len; a is a column `as` bytes apart, y a buffer.
template <bool kAccumulate>
void ScaleColumn(const char* a, ptrdiff_t as, double f, double* y, int32_t len) {
  int32_t k = 0;
  if constexpr (Pack::kLanes > 1) {
    const Pack::T pf = Pack::Set(f);
    for (; k + Pack::kLanes <= len; k += Pack::kLanes, a += Pack::kLanes * as) {
      char* yk = reinterpret_cast<char*>(y + k);
      const Pack::T x = Pack::Load<false>(a, as);
      if constexpr (kAccumulate)
        Pack::Store<true>(yk, 8, Pack::MulAdd(pf, x, Pack::Load<true>(yk, 8)));
      else
        Pack::Store<true>(yk, 8, Pack::Mul(x, pf));
    }
  }
  for (; k < len; ++k, a += as) y[k] = kAccumulate ? Fma1(f, Ld(a), y[k]) : Ld(a) * f;
}

// Reflects `n` columns (a whole pack, or the last columns in part of one) over `len` rows from
// `top` down: t = Σ v[r]·D(r, j), then D(r, j) += β·t·v[r]. Above the generic level t is summed
// in two halves, even and odd rows, so that the sum does not wait on each row.
template <bool kUnit, bool kPart>
void ReflectColumns(char* top, ptrdiff_t rowStride, ptrdiff_t colStride, const double* v,
                    int32_t len, int32_t n, double beta) {
  auto load = [&](const char* p) {
    if constexpr (kPart)
      return Pack::LoadPart<kUnit>(p, colStride, n);
    else
      return Pack::Load<kUnit>(p, colStride);
  };
  Pack::T t = Pack::Zero();
  const char* p = top;
  int32_t r = 0;
  if constexpr (Pack::kLanes > 1) {
    Pack::T odd = Pack::Zero();
    for (; r + 2 <= len; r += 2, p += 2 * rowStride) {
      t = Pack::MulAdd(Pack::Splat(v + r), load(p), t);
      odd = Pack::MulAdd(Pack::Splat(v + r + 1), load(p + rowStride), odd);
    }
    t = Pack::Add(t, odd);
  }
  for (; r < len; ++r, p += rowStride) t = Pack::MulAdd(Pack::Splat(v + r), load(p), t);
  const Pack::T bt = Pack::Mul(Pack::Set(beta), t);
  char* q = top;
  for (r = 0; r < len; ++r, q += rowStride) {
    const Pack::T d = Pack::MulAdd(bt, Pack::Splat(v + r), load(q));
    if constexpr (kPart)
      Pack::StorePart<kUnit>(q, colStride, n, d);
    else
      Pack::Store<kUnit>(q, colStride, d);
  }
}

template <bool kUnit>
VexaStatus Decompose(const char* src, ptrdiff_t ss1, ptrdiff_t ss2, double* buffer, char* dst,
                     ptrdiff_t ds1, ptrdiff_t ds2, int32_t width, int32_t height) {
  for (int32_t r = 0; r < height; ++r) {
    const char* s = src + r * ss1;
    char* d = dst + r * ds1;
    if constexpr (kUnit)
      std::memmove(d, s, static_cast<size_t>(width) * 8);  // the source may be the destination
    else
      for (int32_t c = 0; c < width; ++c) St(d + c * ds2, Ld(s + c * ss2));
  }
  // A square matrix's last column is left as it is: its reflection would only flip a sign.
  const int32_t reflections = height > width ? width : width - 1;
  for (int32_t i = 0; i < reflections; ++i) {
    char* diag = dst + i * ds1 + i * ds2;
    const int32_t len = height - i;
    const double s = SumSquares(diag, ds1, len);
    if (std::fabs(s) < kSingularBound) return vexaStsSingularMatrix;  // a NaN goes on
    const double alpha = std::sqrt(s);
    const double d = Ld(diag);
    const double w = d > 0 ? d + alpha : d - alpha;
    double* v = buffer + i;
    v[0] = kOne;
    ScaleColumn<false>(diag + ds1, ds1, kOne / w, v + 1, len - 1);
    const double beta =
        kReflectScale / (kOne + Dot<true, true>(reinterpret_cast<const char*>(v + 1), 8,
                                                reinterpret_cast<const char*>(v + 1), 8, len - 1));
    int32_t j = i;
    for (; j + Pack::kLanes <= width; j += Pack::kLanes)
      ReflectColumns<kUnit, false>(diag + (j - i) * ds2, ds1, ds2, v, len, Pack::kLanes, beta);
    if (j < width)
      ReflectColumns<kUnit, true>(diag + (j - i) * ds2, ds1, ds2, v, len, width - j, beta);
    char* below = diag + ds1;
    for (int32_t r = 1; r < len; ++r, below += ds1) St(below, v[r]);
  }
  return vexaStsNoError;
}

// One right-hand vector b through the general path: Qᵀ·b in the buffer, then R·x = Qᵀ·b from the
// bottom up, each x written as soon as it is known and read back from the destination.
template <bool kUnit>
void SolveOne(const char* a, ptrdiff_t s1, ptrdiff_t s2, double* buffer, const char* b,
              ptrdiff_t bs, char* x, ptrdiff_t xs, int32_t width, int32_t height,
              int32_t reflections) {
  char* buf = reinterpret_cast<char*>(buffer);
  int32_t e = 0;
  if constexpr (Pack::kLanes > 1)
    for (; e + Pack::kLanes <= height; e += Pack::kLanes)
      Pack::Store<true>(buf + e * 8, 8, Pack::Load<kUnit>(b + e * bs, bs));
  for (; e < height; ++e) buffer[e] = Ld(b + e * bs);

  for (int32_t i = 0; i < reflections; ++i) {
    const char* col = a + (i + 1) * s1 + i * s2;
    const int32_t len = height - i - 1;
    const double dot = Dot<false, true>(col, s1, buf + (i + 1) * 8, 8, len);
    const double squares = SumSquares(col, s1, len);
    const double f = (buffer[i] + dot) * (kReflectScale / (kOne + squares));
    buffer[i] += f;
    ScaleColumn<true>(col, s1, f, buffer + i + 1, len);
  }

  const int32_t last = width - 1;
  St(x + last * xs, buffer[last] / Ld(a + last * s1 + last * s2));
  for (int32_t i = last; i >= 1; --i) {
    const char* row = a + (i - 1) * s1;
    const double sum = Dot<kUnit, kUnit>(row + i * s2, s2, x + i * xs, xs, width - i);
    St(x + (i - 1) * xs, (buffer[i - 1] - sum) / Ld(row + (i - 1) * s2));
  }
}

// A square system of N = 3 to 6 unknowns: the matrix and the reflection factors are read once per
// call and each vector is solved in registers, without the buffer, in the general path's order.
template <int N, bool kUnit>
void SolveSquare(const char* a, ptrdiff_t s1, ptrdiff_t s2, const char* b, ptrdiff_t bs0,
                 ptrdiff_t bs, char* x, ptrdiff_t xs0, ptrdiff_t xs, int32_t count) {
  double m[N][N];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) m[r][c] = Ld(a + r * s1 + c * s2);
  double factor[N - 1];
  for (int i = 0; i < N - 1; ++i) {
    double squares = 0.0;
    for (int r = i + 1; r < N; ++r) squares = Fma1(m[r][i], m[r][i], squares);
    factor[i] = kReflectScale / (kOne + squares);
  }
  for (int32_t k = 0; k < count; ++k, b += bs0, x += xs0) {
    double y[N];
    for (int e = 0; e < N; ++e) y[e] = Ld(b + e * bs);
    for (int i = 0; i < N - 1; ++i) {
      double dot = 0.0;
      for (int r = i + 1; r < N; ++r) dot = Fma1(m[r][i], y[r], dot);
      const double f = (y[i] + dot) * factor[i];
      y[i] += f;
      for (int r = i + 1; r < N; ++r) y[r] = Fma1(f, m[r][i], y[r]);
    }
    double sol[N];
    sol[N - 1] = y[N - 1] / m[N - 1][N - 1];
    St(x + (N - 1) * xs, sol[N - 1]);
    for (int i = N - 1; i >= 1; --i) {
      double sum = 0.0;
      for (int j = i; j < N; ++j) sum = Fma1(m[i - 1][j], sol[j], sum);
      sol[i - 1] = (y[i - 1] - sum) / m[i - 1][i - 1];
      St(x + (i - 1) * xs, sol[i - 1]);
    }
  }
}

template <bool kUnit>
void BackSubstitute(const char* a, ptrdiff_t s1, ptrdiff_t s2, double* buffer, const char* b,
                    ptrdiff_t bs0, ptrdiff_t bs, char* x, ptrdiff_t xs0, ptrdiff_t xs,
                    int32_t width, int32_t height, int32_t count) {
  if (width == height) {
    switch (width) {
      case 3:
        return SolveSquare<3, kUnit>(a, s1, s2, b, bs0, bs, x, xs0, xs, count);
      case 4:
        return SolveSquare<4, kUnit>(a, s1, s2, b, bs0, bs, x, xs0, xs, count);
      case 5:
        return SolveSquare<5, kUnit>(a, s1, s2, b, bs0, bs, x, xs0, xs, count);
      case 6:
        return SolveSquare<6, kUnit>(a, s1, s2, b, bs0, bs, x, xs0, xs, count);
      default:
        break;
    }
  }
  const int32_t reflections = height > width ? width : width - 1;
  for (int32_t k = 0; k < count; ++k, b += bs0, x += xs0)
    SolveOne<kUnit>(a, s1, s2, buffer, b, bs, x, xs, width, height, reflections);
}

bool BadStride(int32_t stride) { return stride <= 0 || stride % 8 != 0; }

const char* Bytes(const double* p) { return reinterpret_cast<const char*>(p); }
char* Bytes(double* p) { return reinterpret_cast<char*>(p); }

}  // namespace

VEXA_SVC_SIG_QR_DECOMP(VEXA_FN(vexamQRDecomp_m_64f)) {
  if (!pSrc || !pDst || !pBuffer) return vexaStsNullPointer;
  if (width <= 0 || height <= 0) return vexaStsBadSize;
  if (BadStride(srcStride1) || BadStride(srcStride2)) return vexaStsBadStride;
  if (BadStride(dstStride1) || BadStride(dstStride2)) return vexaStsBadStride;
  if (width > height) return vexaStsBadMatrixShape;
  if (srcStride2 == 8 && dstStride2 == 8)
    return Decompose<true>(Bytes(pSrc), srcStride1, srcStride2, pBuffer, Bytes(pDst), dstStride1,
                           dstStride2, width, height);
  return Decompose<false>(Bytes(pSrc), srcStride1, srcStride2, pBuffer, Bytes(pDst), dstStride1,
                          dstStride2, width, height);
}

VEXA_SVC_SIG_QR_BACKSUBST(VEXA_FN(vexamQRBackSubst_mva_64f)) {
  if (!pSrc || !pSrc2 || !pDst || !pBuffer) return vexaStsNullPointer;
  if (count <= 0) return vexaStsBadVectorCount;  // before the sizes
  if (width <= 0 || height <= 0) return vexaStsBadSize;
  if (BadStride(srcStride1) || BadStride(srcStride2)) return vexaStsBadStride;
  if (BadStride(src2Stride0) || BadStride(src2Stride2)) return vexaStsBadStride;
  if (BadStride(dstStride0) || BadStride(dstStride2)) return vexaStsBadStride;
  if (width > height) return vexaStsBadMatrixShape;
  if (srcStride2 == 8 && src2Stride2 == 8 && dstStride2 == 8)
    BackSubstitute<true>(Bytes(pSrc), srcStride1, srcStride2, pBuffer, Bytes(pSrc2), src2Stride0,
                         src2Stride2, Bytes(pDst), dstStride0, dstStride2, width, height, count);
  else
    BackSubstitute<false>(Bytes(pSrc), srcStride1, srcStride2, pBuffer, Bytes(pSrc2), src2Stride0,
                          src2Stride2, Bytes(pDst), dstStride0, dstStride2, width, height, count);
  return vexaStsNoError;
}
#endif  // levels 2 and 3 share the SSSE3 variant

}  // namespace vexa::service
