// The resampler's variants of one level (compiled once per level). GetSize, the layout and the
// statuses are the same at every level; the levels differ in the run's float-bank dot product, in
// how the run forms its start phase and scale, and in the last bits of the prototype design.
#include <immintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include VEXA_LEVELS_H
#include "primitives/provider/signal/memory_levels.h"
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/signal/resampler_levels.h"
#include "primitives/provider/signal/vector_sine.h"

namespace VEXA_NS {
namespace {

constexpr int64_t kMaxStateBytes = 2147483646;
constexpr double kPi = 3.141592653589793;

// Where the levels part ways.
constexpr bool kFusedPhase = VEXA_LEVEL >= VEXA_LEVEL_AVX2;  // h = trunc(fma(O, frac, 0.5))
constexpr bool kNormFirstScale = VEXA_LEVEL == VEXA_LEVEL_MOVBE || VEXA_LEVEL == VEXA_LEVEL_AVX512;
constexpr bool kFusedWindow = VEXA_LEVEL >= VEXA_LEVEL_AVX2;   // y = 1 - x*x rounded once
constexpr bool kVectorSine = VEXA_LEVEL == VEXA_LEVEL_AVX512;  // sin(rho d k O), eight a time

// The processor's truncation (integer-indefinite out of range), never an undefined C++ cast.
int32_t TruncToInt32(double v) { return _mm_cvttsd_si32(_mm_set_sd(v)); }
int64_t TruncToInt64(double v) { return _mm_cvttsd_si64(_mm_set_sd(v)); }

int64_t RoundUp(int64_t v, int64_t to) { return (v + to - 1) / to * to; }
int64_t NextMultipleAbove(int64_t v, int64_t of) { return (v / of + 1) * of; }

int32_t Gcd(int32_t a, int32_t b) {
  while (b != 0) {
    const int32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Everything GetSize and Init derive from the arguments; the sizes in 64 bits, so lengths near
// 2^31 and large phase counts are refused rather than wrapped.
struct Plan {
  int32_t I = 0, O = 0;
  int64_t e = 0, n = 0;  // rounded length and half length
  int64_t g = 0;         // prototype coefficients
  bool floatBank = false;
  int64_t stepBytes = 0, phaseBytes = 0, stride = 0, rowBytes = 0;
  int64_t size = 0;  // GetSize's answer
  bool fits = false;
};

Plan MakePlan(int32_t inRate, int32_t outRate, int32_t len, int32_t hint) {
  Plan p;
  const int32_t c = Gcd(inRate, outRate);
  p.I = inRate / c;
  p.O = outRate / c;
  p.e = RoundUp(len, 4);
  p.n = p.e / 2;
  p.floatBank = hint == vexaAlgHintAccurate;
  // The prototype size in single precision, as the bank's design expects it.
  const double ratio = static_cast<double>(p.O) / p.I;
  float f;
  if (ratio < 1.0) {
    const float x = static_cast<float>(static_cast<double>(p.e) * ratio);
    f = ((1e-5f + x) * 0.5f) * static_cast<float>(p.I);
  } else {
    f = ((1e-5f + static_cast<float>(p.e)) * 0.5f) * static_cast<float>(p.O);
  }
  // Beyond 2^40 coefficients the block cannot fit anyway.
  if (!(f < 1099511627776.0f)) return p;
  p.g = TruncToInt64(f) + 1;
  // A window move of a phase is an int16 entry: at most ceil(I / O) + 1 samples.
  if (p.I / p.O > 32765) return p;
  const int64_t O = p.O;
  p.stepBytes = 2 * RoundUp(O, 8);
  p.phaseBytes = 8 * NextMultipleAbove(O, 4);
  p.stride = p.floatBank ? p.e + 4 : NextMultipleAbove(p.e, 8);
  // O < 2^31 and stride < 2^31 + 8, so the product fits in 64 bits; bound it before scaling.
  const int64_t taps = O * p.stride;
  if (taps > kMaxStateBytes) return p;
  p.rowBytes = taps * (p.floatBank ? 4 : 2);
  if (p.g > kMaxStateBytes) return p;
  p.size = p.floatBank ? p.phaseBytes + p.rowBytes + p.stepBytes + 8 * p.g + 48
                       : p.phaseBytes + p.stepBytes + p.rowBytes + 10 * p.g + 58;
  p.fits = p.size <= kMaxStateBytes;
  return p;
}

// --- Init helpers ---------------------------------------------------------------------------

// I0 by its power series; the last term added is the first below 1e-21 of the sum. A sum that
// overflows ends the series (the caller refuses such an alpha).
double BesselI0(double x) {
  const double q0 = x * 0.5;
  double sum = 1.0, term = 1.0;
  for (int k = 1;; ++k) {
    const double q = q0 / k;
    term = term * (q * q);
    sum = sum + term;
    if (term < 1e-21 * sum || !std::isfinite(sum)) return sum;
  }
}

// Clears with the level's byte-zeroing kernel of the signal memory functions; at the AVX levels a
// block above 2 MiB goes to the kernel's non-temporal form. The kernels count bytes in 32 bits:
// Init's blocks stay below 2^31 bytes, and a larger count is refused rather than wrapped.
VexaStatus Zero64f(double* p, int64_t count) {
  if (p == nullptr) return vexaStsNullPointer;
  if (count <= 0 || count > INT32_MAX / 8) return vexaStsBadSize;
  const int32_t bytes = static_cast<int32_t>(count * 8);
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  if (bytes > 2097152) {
    VEXA_FN(vexa_own_ZeroBytesNT)(p, bytes);
    return vexaStsNoError;
  }
#endif
  VEXA_FN(vexa_own_ZeroBytes)(p, bytes);
  return vexaStsNoError;
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
// The row loop of levels 1 to 4: two doubles a vector, eight a step; while more than 131072 values
// remain, the lines 1 KiB ahead are asked for without keeping them (the design's arrays are read
// once here).
constexpr int64_t kPrefetchAbove = 131072;
void MulCRow64f(double v, double* p, int64_t count) {
  const __m128d k = _mm_set1_pd(v);
  int64_t i = 0;
  for (; count - i > kPrefetchAbove; i += 8) {
    _mm_prefetch(reinterpret_cast<const char*>(p + i + 128), _MM_HINT_NTA);
    for (int j = 0; j < 8; j += 2) _mm_storeu_pd(p + i + j, _mm_mul_pd(_mm_loadu_pd(p + i + j), k));
  }
  for (; count - i >= 8; i += 8)
    for (int j = 0; j < 8; j += 2) _mm_storeu_pd(p + i + j, _mm_mul_pd(_mm_loadu_pd(p + i + j), k));
  for (; i < count; ++i) p[i] *= v;
}
#endif

VexaStatus MulC64fI(double v, double* p, int64_t count) {
  if (p == nullptr) return vexaStsNullPointer;
  if (count < 1) return vexaStsBadSize;
  if (v == 1.0) return vexaStsNoError;
  if (v == 0.0) return Zero64f(p, count);
#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
  MulCRow64f(v, p, count);
#elif VEXA_LEVEL >= VEXA_LEVEL_AVX
  // The AVX levels multiply in their own body, four doubles a vector (eight at AVX-512).
  int64_t i = 0;
#if VEXA_LEVEL == VEXA_LEVEL_AVX512
  const __m512d k8 = _mm512_set1_pd(v);
  for (; count - i >= 8; i += 8) _mm512_storeu_pd(p + i, _mm512_mul_pd(_mm512_loadu_pd(p + i), k8));
#endif
  const __m256d k = _mm256_set1_pd(v);
  for (; count - i >= 4; i += 4) _mm256_storeu_pd(p + i, _mm256_mul_pd(_mm256_loadu_pd(p + i), k));
  for (; i < count; ++i) p[i] *= v;
#else
  for (int64_t i = 0; i < count; ++i) p[i] *= v;
#endif
  return vexaStsNoError;
}

// The fine index of each stored prototype slot, in storage order: slot 0 is c[0], slots 1..n-1
// the multiples of O, then each phase's values (while below g - 1), and the last slot c[M]. Where
// g - 1 = n O - 1 the last phase value is c[M] itself; slots no index reaches keep 0.
template <typename F>
void ForEachSlot(const Plan& p, F&& f) {
  const int64_t g = p.g, O = p.O, n = p.n;
  int64_t slot = 1;
  for (int64_t k = 1; k < n && slot < g - 1; ++k) f(slot++, k * O);
  for (int64_t j = 1; j < O && slot < g - 1; ++j)
    for (int64_t k = 0; k < n && slot < g - 1; ++k) {
      const int64_t m = j + k * O;
      if (m < g - 1) f(slot++, m);
    }
  if (g > 1) f(g - 1, g - 1);
}

// The window at fine index m of 0..M; y at or below 0 (only reached at m = M) counts as 0.
double Window(double m, double u, double alpha, double r) {
  const double x = m * u;
  double y;
  if constexpr (kFusedWindow)
    y = std::fma(-x, x, 1.0);
  else
    y = 1.0 - x * x;
  if (!(y > 0.0)) y = 0.0;
  return (BesselI0(alpha * std::sqrt(y)) * r);
}

// The normalised prototype into P[0..g-1].
void DesignPrototype(const Plan& p, double rho, double alpha, double* P) {
  const int64_t g = p.g, O = p.O, I = p.I, n = p.n, M = g - 1;
  const bool down = static_cast<double>(p.O) / p.I < 1.0;
  const double A = down ? I : O;
  const double d = kPi / A;
  const double rd = rho * d;
  const double r = 1.0 / BesselI0(alpha);
  const double u = 1.0 / static_cast<double>(M);
  // g >= 1 and P lies inside the block: neither routine can refuse here.
  static_cast<void>(Zero64f(P, g));
  P[0] = rho;
  // Level 7 takes the sines of the multiples of O (slots 1 to n - 1, where slot k holds c[k O])
  // eight at a time from the vectorised sine, into their slots ahead of the window; every other
  // sine comes from the C library.
  const int64_t vectorSlots = kVectorSine ? std::min(n, g - 1) : 0;
  if constexpr (kVectorSine) {
    for (int64_t k = 1; k < vectorSlots; k += 8) {
      double args[8], sines[8];
      for (int j = 0; j < 8; ++j) args[j] = rd * static_cast<double>((k + j) * O);
      vector_sine::Sines<8>(args, sines);
      for (int j = 0; j < 8 && k + j < vectorSlots; ++j) P[k + j] = sines[j];
    }
  }
  ForEachSlot(p, [&](int64_t slot, int64_t m) {
    const double md = static_cast<double>(m);
    const double sine = slot < vectorSlots && m == slot * O ? P[slot] : std::sin(rd * md);
    const double h = sine / (md * d);
    P[slot] = Window(md, u, alpha, r) * h;
  });
  // Normalisation: the gain of phase 0 (upsampling) or of the values one output period apart
  // (downsampling) becomes 1.
  const double c0 = P[0], cM = P[M];
  double D;
  if (down) {
    double S = 0.0;
    ForEachSlot(p, [&](int64_t slot, int64_t m) {
      if (m % I == 0) S += P[slot];
    });
    // Levels 3, 6 and 7 round once (2 S is exact, so no fused multiply-add is needed for it).
    if constexpr (VEXA_LEVEL == VEXA_LEVEL_MOVBE || VEXA_LEVEL >= VEXA_LEVEL_AVX2)
      D = 2.0 * S + c0;
    else
      D = S + (S + c0);
  } else {
    const int64_t last = n - 1;  // P[1..n-1] hold c[O] .. c[(n-1)O]
    double S = 0.0;
    if constexpr (VEXA_LEVEL == VEXA_LEVEL_MOVBE) {
      // Eight partial sums over the whole groups, then the rest from the top down.
      double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      const int64_t whole = last / 8 * 8;
      for (int64_t k = 0; k < whole; k += 8)
        for (int j = 0; j < 8; ++j) s[j] += P[1 + k + j];
      S = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
      for (int64_t i = last; i > whole; --i) S += P[i];
    } else if constexpr (VEXA_LEVEL == VEXA_LEVEL_AVX512) {
      // Eight lanes, the tail into its lanes, then the lanes halved in pairs.
      double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      for (int64_t k = 0; k < last; ++k) s[k % 8] += P[1 + k];
      double t[4], v[2];
      for (int j = 0; j < 4; ++j) t[j] = s[j] + s[j + 4];
      for (int j = 0; j < 2; ++j) v[j] = t[j] + t[j + 2];
      S = v[0] + v[1];
    } else {
      for (int64_t k = 1; k <= last; ++k) S += P[k];
    }
    if constexpr (VEXA_LEVEL == VEXA_LEVEL_MOVBE || VEXA_LEVEL == VEXA_LEVEL_AVX512)
      D = (((2.0 * cM) + S) + S) + c0;
    else
      D = S + (((cM + c0) + cM) + S);
  }
  static_cast<void>(MulC64fI(1.0 / D, P, g));
}

// Values halves away from zero, truncated the processor's way.
int16_t RoundTap16(double v) {
  return static_cast<int16_t>(TruncToInt32(v > 0.0 ? v + 0.5 : v - 0.5));
}

// The prototype's values rounded to single precision, as the float bank stores them.
struct RoundedTaps {
  const double* P;
  float operator[](int64_t i) const { return static_cast<float>(P[i]); }
};

// Tap rows from the value array V (the prototype in the bank's tap type, V[g] = V[g - 1]).
template <typename T, typename Values>
void FillRows(const Plan& p, const Values& V, uint8_t* rows, void** phaseTaps) {
  const int64_t O = p.O, n = p.n, g = p.g;
  const int64_t strideBytes = p.stride * static_cast<int64_t>(sizeof(T));
  for (int64_t ph = 0; ph < O; ++ph) phaseTaps[ph] = rows + ph * strideBytes;
  T* r0 = static_cast<T*>(phaseTaps[0]);
  r0[n] = V[0];
  for (int64_t k = 1; k < n; ++k) r0[n + k] = r0[n - k] = V[k];
  r0[0] = r0[2 * n] = V[g];
  int64_t j = n;
  for (int64_t l = 1; l < O; ++l) {
    T* up = static_cast<T*>(phaseTaps[O - l]);
    T* lo = static_cast<T*>(phaseTaps[l]);
    for (int64_t k = 0; k < n; ++k, ++j) {
      const T v = j < g ? V[j] : V[g];
      up[n + k] = v;
      lo[n - 1 - k] = v;
    }
  }
}

void FillSteps(int64_t I, int64_t O, int16_t* steps) {
  for (int64_t i = 0; i < O; ++i)
    steps[(i * I) % O] = static_cast<int16_t>((i + 1) * I / O - i * I / O);
  steps[0] = static_cast<int16_t>(steps[0] + 1);
  const int64_t lastEntry = ((O - 1) * I) % O;
  steps[lastEntry] = static_cast<int16_t>(steps[lastEntry] - 1);
}

// --- Run helpers ----------------------------------------------------------------------------

// Float-bank dot products of `count` taps; every level's order of sums.
double DotFloat(const int16_t* s, const float* t, int64_t count) {
#if VEXA_LEVEL <= VEXA_LEVEL_SSSE3
  double sum = 0.0;
  for (int64_t i = 0; i < count; ++i) sum += static_cast<double>(static_cast<float>(s[i]) * t[i]);
  return static_cast<double>(static_cast<float>(sum));
#elif VEXA_LEVEL == VEXA_LEVEL_MOVBE
  double even = 0.0, odd = 0.0;
  int64_t i = 0;
  for (; i + 2 <= count; i += 2) {
    even += static_cast<double>(static_cast<float>(s[i]) * t[i]);
    odd += static_cast<double>(static_cast<float>(s[i + 1]) * t[i + 1]);
  }
  double sum = even + odd;
  if (i < count) sum += static_cast<double>(static_cast<float>(s[i]) * t[i]);
  return static_cast<double>(static_cast<float>(sum));
#elif VEXA_LEVEL <= VEXA_LEVEL_AVX
  // a01 holds a0 and a1, a23 holds a2 and a3.
  __m128d a01 = _mm_setzero_pd(), a23 = _mm_setzero_pd();
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)), _mm_loadu_ps(t + i));
    const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm_srli_si128(v, 8))),
                                 _mm_loadu_ps(t + i + 4));
    a01 = _mm_add_pd(a01, _mm_cvtps_pd(lo));
    a01 = _mm_add_pd(a01, _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    a23 = _mm_add_pd(a23, _mm_cvtps_pd(hi));
    a23 = _mm_add_pd(a23, _mm_cvtps_pd(_mm_movehl_ps(hi, hi)));
  }
  if (i + 4 <= count) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    const __m128 lo = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)), _mm_loadu_ps(t + i));
    a01 = _mm_add_pd(a01, _mm_cvtps_pd(lo));
    a01 = _mm_add_pd(a01, _mm_cvtps_pd(_mm_movehl_ps(lo, lo)));
    i += 4;
  }
  double a[4];
  _mm_storeu_pd(a, a01);
  _mm_storeu_pd(a + 2, a23);
  if (i + 2 <= count) {
    a[0] += static_cast<double>(s[i]) * static_cast<double>(t[i]);
    a[1] += static_cast<double>(s[i + 1]) * static_cast<double>(t[i + 1]);
    i += 2;
  }
  if (i < count) a[0] += static_cast<double>(s[i]) * static_cast<double>(t[i]);
  return (a[2] + a[0]) + (a[3] + a[1]);
#else
  __m256d A = _mm256_setzero_pd(), B = _mm256_setzero_pd();
  int64_t i = 0;
  const auto products8 = [&](int64_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), _mm256_loadu_ps(t + at));
  };
  for (; i + 16 <= count; i += 16) {
    const __m256 p0 = products8(i), p1 = products8(i + 8);
    A = _mm256_add_pd(A, _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(p1)),
                                       _mm256_cvtps_pd(_mm256_castps256_ps128(p0))));
    B = _mm256_add_pd(B, _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(p1, 1)),
                                       _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1))));
  }
  if (i + 8 <= count) {
    const __m256 p0 = products8(i);
    A = _mm256_add_pd(A, _mm256_cvtps_pd(_mm256_castps256_ps128(p0)));
    B = _mm256_add_pd(B, _mm256_cvtps_pd(_mm256_extractf128_ps(p0, 1)));
    i += 8;
  }
  if (i + 4 <= count) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i));
    const __m128 p0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(v)), _mm_loadu_ps(t + i));
    A = _mm256_add_pd(A, _mm256_cvtps_pd(p0));
    i += 4;
  }
  double T0 = 0.0, T1 = 0.0;
  if (i + 2 <= count) {
    T0 = static_cast<double>(s[i]) * static_cast<double>(t[i]);
    T1 = static_cast<double>(s[i + 1]) * static_cast<double>(t[i + 1]);
    i += 2;
  }
  if (i < count) T0 += static_cast<double>(s[i]) * static_cast<double>(t[i]);
  // Lanes: ((S2 + T0) + S0) and ((S3 + T1) + S1), then their sum.
  const __m256d S = _mm256_add_pd(B, A);
  const __m128d v = _mm_add_pd(_mm_add_pd(_mm256_extractf128_pd(S, 1), _mm_set_pd(T1, T0)),
                               _mm256_castpd256_pd128(S));
  return _mm_cvtsd_f64(_mm_add_sd(v, _mm_unpackhi_pd(v, v)));
#endif
}

// 16-bit bank: the exact sum at every level. pmaddwd wraps only for a pair of -32768 taps and
// samples; a designed bank's taps stay near +-2^14 (|c[m]| <= rolloff and the gain D is about 1).
// Groups of taps a step: 16 at level 1, 8 at level 2, 4 at level 3, 16 at levels 4 and 5 and 32 at
// levels 6 and 7, then groups of 4 and the last tap (counts are e or e + 1, e a multiple of 4).
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
// The pair sums of four lanes added into two 64-bit lanes (sign-extended without SSE4.1).
[[gnu::always_inline]] inline __m128i Widen32Add(__m128i acc, __m128i pr) {
#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
  return _mm_add_epi64(_mm_add_epi64(acc, _mm_cvtepi32_epi64(pr)),
                       _mm_cvtepi32_epi64(_mm_srli_si128(pr, 8)));
#else
  const __m128i sign = _mm_srai_epi32(pr, 31);
  return _mm_add_epi64(_mm_add_epi64(acc, _mm_unpacklo_epi32(pr, sign)),
                       _mm_unpackhi_epi32(pr, sign));
#endif
}
[[gnu::always_inline]] inline __m128i Madd8(const int16_t* s, const int16_t* t) {
  return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}
[[gnu::always_inline]] inline __m128i Madd4(const int16_t* s, const int16_t* t) {
  return _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(t)));
}
#endif

int64_t DotInt(const int16_t* s, const int16_t* t, int64_t count) {
  int64_t sum = 0;
  int64_t i = 0;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  __m256i acc = _mm256_setzero_si256();
  const auto madd16 = [&](int64_t at) {
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + at)));
  };
  const auto widen = [](__m256i a, __m256i pr) {
    return _mm256_add_epi64(_mm256_add_epi64(a, _mm256_cvtepi32_epi64(_mm256_castsi256_si128(pr))),
                            _mm256_cvtepi32_epi64(_mm256_extracti128_si256(pr, 1)));
  };
  for (; i + 32 <= count; i += 32) acc = widen(widen(acc, madd16(i)), madd16(i + 16));
  __m128i acc2 = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
#elif VEXA_LEVEL != VEXA_LEVEL_GENERIC
  constexpr int64_t kGroup = VEXA_LEVEL == VEXA_LEVEL_SSSE3   ? 8
                             : VEXA_LEVEL == VEXA_LEVEL_MOVBE ? 4
                                                              : 16;
  __m128i acc2 = _mm_setzero_si128();
  for (; i + kGroup <= count; i += kGroup) {
    if constexpr (kGroup == 4) {
      acc2 = Widen32Add(acc2, Madd4(s + i, t + i));
    } else {
      for (int64_t k = 0; k < kGroup; k += 8) acc2 = Widen32Add(acc2, Madd8(s + i + k, t + i + k));
    }
  }
#endif
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  for (; i + 4 <= count; i += 4) acc2 = Widen32Add(acc2, Madd4(s + i, t + i));
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), acc2);
  sum = lanes[0] + lanes[1];
#endif
  for (; i < count; ++i) sum += static_cast<int64_t>(s[i]) * t[i];
  return sum;
}

// Saturated, halves away from zero. Clamping first gives the same result (32767.5 and -32768.5
// truncate back to the bounds) without a branch on the sign of random data; max and min keep a
// NaN, which truncates to integer-indefinite as it would unclamped.
int16_t Saturate(double y) {
  const __m128d v = _mm_set_sd(y);
  const __m128d c = _mm_min_sd(_mm_set_sd(32767.0), _mm_max_sd(_mm_set_sd(-32768.0), v));
  // 0.5 with the value's sign: -0 gives -0.5, which truncates to 0 as +0.5 would.
  const __m128d half = _mm_or_pd(_mm_and_pd(c, _mm_set_sd(-0.0)), _mm_set_sd(0.5));
  return static_cast<int16_t>(_mm_cvttsd_si32(_mm_add_sd(c, half)));
}

}  // namespace

VEXA_PROV_SIG_RESAMPLE_GETSIZE(VEXA_FN(vexasResamplePolyphaseFixedGetSize_16s)) {
  if (!stateSize || !filterLen || !filterNum) return vexaStsNullPointer;
  if (inRate <= 0 || outRate <= 0 || len <= 0) return vexaStsBadSize;
  const Plan p = MakePlan(inRate, outRate, len, hint);
  if (!p.fits) return vexaStsBadArgument;
  // e fits: a block of this size holds at least O rows of e taps.
  *stateSize = static_cast<int32_t>(p.size);
  *filterLen = static_cast<int32_t>(p.e);
  *filterNum = p.O;
  return vexaStsNoError;
}

VEXA_PROV_SIG_RESAMPLE_INIT(VEXA_FN(vexasResamplePolyphaseFixedInit_16s)) {
  if (!state) return vexaStsNullPointer;
  if (inRate <= 0 || outRate <= 0 || len <= 0) return vexaStsBadSize;
  // Written so that NaN fails too; an alpha whose I0 overflows gives no window at all.
  if (!(rolloff > 0.0f && rolloff <= 1.0f) || !(alpha >= 1.0f)) return vexaStsBadArgument;
  if (!std::isfinite(BesselI0(static_cast<double>(alpha)))) return vexaStsBadArgument;
  const Plan p = MakePlan(inRate, outRate, len, hint);
  // The part Init writes: all but the last 8 (float) or 10 (16-bit) bytes of GetSize's size.
  if (p.size == 0 || p.size - (p.floatBank ? 8 : 10) > kMaxStateBytes) return vexaStsBadArgument;

  uint8_t* const base = reinterpret_cast<uint8_t*>(state);
  int16_t* const steps = reinterpret_cast<int16_t*>(base + 48);
  void** const phaseTaps = reinterpret_cast<void**>(base + 48 + p.stepBytes);
  uint8_t* const rows = base + 48 + p.stepBytes + p.phaseBytes;
  // Spare room in the header and tables and the row tails past the taps are part of what Init
  // overwrites; they read as zero. The level's clearing routine belongs to the constant multiply
  // (a zero constant) only, and its large-block form would write these lines past the cache just
  // before the rows are filled, so the whole-block clear stays a plain one.
  std::memset(base, 0, static_cast<size_t>(48 + p.stepBytes + p.phaseBytes + p.rowBytes));

  const double rho = rolloff, a = alpha;
  if (p.floatBank) {
    // The scratch starts inside the last row's spare tail, which no tap uses.
    double* P = reinterpret_cast<double*>(rows + p.rowBytes - 8);
    DesignPrototype(p, rho, a, P);
    P[p.g] = P[p.g - 1];
    // The rows are filled from the scratch, each tap rounded to single as it is stored.
    FillRows<float>(p, RoundedTaps{P}, rows, phaseTaps);
  } else {
    double* P = reinterpret_cast<double*>(rows + p.rowBytes);
    int16_t* V = reinterpret_cast<int16_t*>(P + p.g);
    DesignPrototype(p, rho, a, P);
    static_cast<void>(MulC64fI(16384.0, P, p.g));
    for (int64_t i = 0; i < p.g; ++i) V[i] = RoundTap16(P[i]);
    V[p.g] = V[p.g - 1];
    std::memset(V + p.g + 1, 0, 8);
    FillRows<int16_t>(p, V, rows, phaseTaps);
  }
  FillSteps(p.I, p.O, steps);

  state->inRate = p.I;
  state->outRate = p.O;
  state->tapScale = p.floatBank ? 1.0f : 6.103515625e-05f;
  state->halfLen = static_cast<int32_t>(p.n);
  state->bankKind = p.floatBank ? 1 : 2;
  state->steps = steps;
  state->phaseTaps = phaseTaps;
  return vexaStsNoError;
}

VEXA_PROV_SIG_RESAMPLE_RUN(VEXA_FN(vexasResamplePolyphaseFixed_16s)) {
  if (!state || !src || !dst || !outLen || !time) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  const int64_t I = state->inRate, O = state->outRate, n = state->halfLen;
  const double gain = std::fmin(1.0, static_cast<double>(O) / static_cast<double>(I));
  const double tapScale = state->tapScale, nrm = norm;
  const double scale = kNormFirstScale ? (nrm * tapScale) * gain : (gain * tapScale) * nrm;

  const double t0 = *time;
  const int32_t it = TruncToInt32(t0);
  const double frac = t0 - it;
  const int64_t h = kFusedPhase ? TruncToInt32(std::fma(static_cast<double>(O), frac, 0.5))
                                : TruncToInt32(static_cast<double>(O) * frac + 0.5);
  const int64_t start = static_cast<int64_t>(it) * O + h;
  const int64_t end = (static_cast<int64_t>(it) + len) * O;
  const int16_t* w = src + (static_cast<int64_t>(it) + 1 - n - (h == 0 ? 1 : 0));
  const int16_t* const steps = state->steps;
  void* const* const rows = state->phaseTaps;
  const int64_t iStep = I % O;
  int64_t ph = ((start % O) + O) % O;
  int64_t m = start;
  int16_t* out = dst;
  if (state->bankKind & 1) {
    for (; m < end; m += I) {
      const double acc =
          DotFloat(w, static_cast<const float*>(rows[ph]), ph == 0 ? 2 * n + 1 : 2 * n);
      *out++ = Saturate(acc * scale);
      w += steps[ph];
      ph += iStep;
      if (ph >= O) ph -= O;
    }
  } else {
    for (; m < end; m += I) {
      const int64_t acc =
          DotInt(w, static_cast<const int16_t*>(rows[ph]), ph == 0 ? 2 * n + 1 : 2 * n);
      *out++ = Saturate(static_cast<double>(acc) * scale);
      w += steps[ph];
      ph += iStep;
      if (ph >= O) ph -= O;
    }
  }
  *outLen = static_cast<int32_t>(out - dst);
  *time = frac + static_cast<double>(m - h) / static_cast<double>(O);
  return vexaStsNoError;
}

}  // namespace VEXA_NS
