// Scalar model of the resampler, written from the design's formulas: the prototype by fine index,
// the taps by their weights c[|(i - n + 1) O - p|], the steps from the window starts.
#include "tests/primitives/provider/reference_resampler.h"

#include <climits>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "primitives/provider/signal/vector_sine.h"

namespace provider_ref {
namespace {

// Sums the power series of the modified Bessel function I0, term k being ((x/2)^k / k!)^2, until a
// term is negligible against the sum. At x = 0 the first term is 0 and the result is 1.
double I0(double x) {
  double q0 = x * 0.5, sum = 1, term = 1;
  for (int k = 1;; ++k) {
    double q = q0 / k;
    term *= q * q;
    sum += term;
    if (term < 1e-21 * sum) return sum;
  }
}

int16_t Out(double y) {
  if (y > 32767) return 32767;
  if (y < -32768) return -32768;
  return static_cast<int16_t>(std::trunc(y >= 0 ? y + 0.5 : y - 0.5));
}

// C++ division truncates toward zero, so a negative a needs its own form: FloorDiv(-1, 4) is -1,
// not 0. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

ResamplerSizes ResamplerSize(int32_t inRate, int32_t outRate, int32_t len, bool floatBank) {
  ResamplerSizes s;
  const int32_t c = std::gcd(inRate, outRate);
  s.I = inRate / c;
  s.O = outRate / c;
  s.e = (static_cast<int64_t>(len) + 3) / 4 * 4;
  s.n = s.e / 2;
  const double ratio = static_cast<double>(s.O) / s.I;
  float f = ratio < 1 ? ((1e-5f + static_cast<float>(s.e * ratio)) * 0.5f) * static_cast<float>(s.I)
                      : ((1e-5f + static_cast<float>(s.e)) * 0.5f) * static_cast<float>(s.O);
  // The 1e-5 keeps float rounding from leaving f just under a whole number. For I = 3, O = 1 and e
  // = 24, f is about 12.000015, so g = 13 and the highest prototype index, g - 1, equals n * O =
  // 12.
  s.g = static_cast<int64_t>(std::trunc(static_cast<double>(f))) + 1;
  // In 128 bits: rates and lengths near 2^31 give sizes beyond 64 bits.
  const __int128 O = s.O, e = s.e, g = s.g;
  const __int128 phase = 8 * ((O / 4 + 1) * 4), step = 2 * ((O + 7) / 8 * 8);
  const __int128 size = floatBank ? phase + 4 * O * (e + 4) + step + 8 * g + 48
                                  : phase + step + 2 * O * ((e / 8 + 1) * 8) + 10 * g + 58;
  s.stateSize = size > INT64_MAX ? INT64_MAX : static_cast<int64_t>(size);
  return s;
}

ResamplerBank ResamplerDesign(int32_t inRate, int32_t outRate, int32_t len, float rolloff,
                              float alpha, bool floatBank, int level) {
  ResamplerBank b;
  b.floatBank = floatBank;
  b.sz = ResamplerSize(inRate, outRate, len, floatBank);
  const int64_t I = b.sz.I, O = b.sz.O, n = b.sz.n, M = b.sz.g - 1;
  if (M != n * O) throw std::logic_error("model covers M = n * O only");
  const bool down = static_cast<double>(O) / I < 1;
  const bool fusedY = level >= 6;
  const double pi = 3.141592653589793, d = pi / (down ? I : O), rho = rolloff, a = alpha;
  const double r = 1 / I0(a), u = 1.0 / M;
  std::vector<double>& c = b.c;
  c.assign(M + 1, 0);
  // The limit of the loop's formula at m = 0, where it would divide 0 by 0; the window is 1 there.
  c[0] = rho;
  for (int64_t m = 1; m <= M; ++m) {
    double x = m * u;
    double y = fusedY ? std::fma(-x, x, 1.0) : 1 - x * x;
    // At m = M the product m * u may miss 1 by a rounding error and leave y below 0, whose square
    // root would be NaN.
    if (m == M && !(y > 0)) y = 0;
    // Level 7 takes the sines of the multiples of O below n O from the vectorised sine.
    double sine = std::sin((rho * d) * m);
    if (level == 7 && m % O == 0 && m / O < n) {
      const double args[2] = {(rho * d) * static_cast<double>(m), 0.0};
      double sines[2];
      vector_sine::Sines<2>(args, sines);
      sine = sines[0];
    }
    c[m] = (I0(a * std::sqrt(y)) * r) * (sine / (m * d));
  }
  // The storage order, for the sums that walk it.
  std::vector<int64_t> order;
  // Each index from 1 to M appears once: for O = 2 and n = 3 the order is 2, 4, 1, 3, 5, 6. The
  // order matters because double addition rounds at each step.
  for (int64_t k = 1; k < n; ++k) order.push_back(k * O);
  for (int64_t j = 1; j < O; ++j)
    for (int64_t k = 0; k < n; ++k) order.push_back(j + k * O);
  order.push_back(M);
  double D;
  if (down) {
    double S = 0;
    for (int64_t m : order)
      if (m % I == 0) S += c[m];
    D = (level == 3 || level >= 6) ? 2 * S + c[0] : S + (S + c[0]);
  } else {
    double S = 0;
    if (level == 3) {
      double s[8] = {};
      const int64_t whole = (n - 1) / 8 * 8;
      for (int64_t k = 0; k < whole; ++k) s[k % 8] += c[(k + 1) * O];
      S = ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
      for (int64_t k = n - 1; k > whole; --k) S += c[k * O];
    } else if (level == 7) {
      double s[8] = {};
      for (int64_t k = 0; k < n - 1; ++k) s[k % 8] += c[(k + 1) * O];
      S = ((s[0] + s[4]) + (s[2] + s[6])) + ((s[1] + s[5]) + (s[3] + s[7]));
    } else {
      for (int64_t k = 1; k < n; ++k) S += c[k * O];
    }
    D = (level == 3 || level == 7) ? (((2 * c[M]) + S) + S) + c[0]
                                   : S + (((c[M] + c[0]) + c[M]) + S);
  }
  const double inv = 1 / D;
  if (inv != 1)
    for (double& v : c) v *= inv;
  // Taps by weight: phase 0 tap i weighs c[|i - n| O]; phase p tap i weighs c[|(i-n+1) O - p|].
  const auto weight = [&](int64_t p, int64_t i) {
    const int64_t m = p == 0 ? std::llabs(i - n) * O : std::llabs((i - n + 1) * O - p);
    return c[m];
  };
  const auto tap16 = [](double v) {
    v *= 16384;
    return static_cast<int16_t>(static_cast<int32_t>(std::trunc(v > 0 ? v + 0.5 : v - 0.5)));
  };
  b.ftaps.resize(O);
  b.itaps.resize(O);
  for (int64_t p = 0; p < O; ++p) {
    // Phase 0 falls on an input sample, so its window is symmetric and has one tap more: n = 2 and
    // O = 3 give the indices 6, 3, 0, 3, 6, while phase 1 gives 4, 1, 2, 5.
    const int64_t count = p == 0 ? 2 * n + 1 : 2 * n;
    for (int64_t i = 0; i < count; ++i) {
      if (floatBank)
        b.ftaps[p].push_back(static_cast<float>(weight(p, i)));
      else
        b.itaps[p].push_back(tap16(weight(p, i)));
    }
  }
  // Steps from the window starts: start(m) = floor(m/O) + 1 - n - (m mod O == 0).
  const auto start = [&](int64_t m) { return FloorDiv(m, O) + 1 - n - (m % O == 0 ? 1 : 0); };
  b.steps.resize(O);
  // For I = 3 and O = 2 the steps are 2 and 1: over a full cycle of O phases they sum to I.
  for (int64_t p = 0; p < O; ++p) b.steps[p] = static_cast<int16_t>(start(p + I) - start(p));
  return b;
}

double ResamplerDotFloat(const int16_t* s, const float* t, int64_t count, int level) {
  // prod rounds each product to single precision before widening it; exact loses nothing, as 16 by
  // 24 significant bits fit a double. Swapping them would change the last bits of a level's
  // result.
  const auto prod = [&](int64_t i) { return static_cast<double>(static_cast<float>(s[i]) * t[i]); };
  const auto exact = [&](int64_t i) { return static_cast<double>(s[i]) * t[i]; };
  if (level <= 2) {
    double sum = 0;
    for (int64_t i = 0; i < count; ++i) sum += prod(i);
    return static_cast<float>(sum);
  }
  if (level == 3) {
    double ev = 0, od = 0;
    int64_t i = 0;
    for (; i + 1 < count; i += 2) ev += prod(i), od += prod(i + 1);
    double sum = ev + od;
    if (count % 2) sum += prod(count - 1);
    return static_cast<float>(sum);
  }
  if (level <= 5) {
    double a[4] = {};
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
      a[0] += prod(i), a[0] += prod(i + 2), a[1] += prod(i + 1), a[1] += prod(i + 3);
      a[2] += prod(i + 4), a[2] += prod(i + 6), a[3] += prod(i + 5), a[3] += prod(i + 7);
    }
    if (i + 4 <= count) {
      a[0] += prod(i), a[0] += prod(i + 2), a[1] += prod(i + 1), a[1] += prod(i + 3);
      i += 4;
    }
    if (i + 2 <= count) a[0] += exact(i), a[1] += exact(i + 1), i += 2;
    if (i < count) a[0] += exact(i);
    return (a[2] + a[0]) + (a[3] + a[1]);
  }
  double A[4] = {}, B[4] = {}, T0 = 0, T1 = 0;
  int64_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (int k = 0; k < 4; ++k) {
      // The two products are added to each other first, unlike the one-by-one adds of levels 4 and
      // 5. A count of 25 runs as 16, then 8, then one leftover in T0.
      A[k] += prod(i + 8 + k) + prod(i + k);
      B[k] += prod(i + 12 + k) + prod(i + 4 + k);
    }
  if (i + 8 <= count) {
    for (int k = 0; k < 4; ++k) A[k] += prod(i + k), B[k] += prod(i + 4 + k);
    i += 8;
  }
  if (i + 4 <= count) {
    for (int k = 0; k < 4; ++k) A[k] += prod(i + k);
    i += 4;
  }
  if (i + 2 <= count) T0 = exact(i), T1 = exact(i + 1), i += 2;
  if (i < count) T0 += exact(i);
  double S[4];
  for (int k = 0; k < 4; ++k) S[k] = B[k] + A[k];
  return ((S[2] + T0) + S[0]) + ((S[3] + T1) + S[1]);
}

int32_t ResamplerRun(const ResamplerBank& b, const int16_t* src, int32_t len, int16_t* dst,
                     float norm, double* time, int level) {
  const int64_t I = b.sz.I, O = b.sz.O, n = b.sz.n;
  const double gain = std::min(1.0, static_cast<double>(O) / I);
  const double tapScale = b.floatBank ? 1.0 : 1.0 / 16384;
  const double scale = (level == 3 || level == 7) ? (static_cast<double>(norm) * tapScale) * gain
                                                  : (gain * tapScale) * norm;
  const int64_t it = static_cast<int64_t>(std::trunc(*time));
  const double frac = *time - static_cast<double>(it);
  // h is the phase nearest to frac. The closing update of *time takes h back out and keeps frac
  // itself, so this rounding does not build up from run to run.
  const int64_t h = static_cast<int64_t>(
      std::trunc(level >= 6 ? std::fma(static_cast<double>(O), frac, 0.5) : O * frac + 0.5));
  // m counts position in units of 1 / O input sample, and each output advances it by I. With I =
  // 3, O = 2, len = 4 and *time = 0, m takes 0, 3 and 6 and ends at 9, so *time becomes 4.5. The
  // windows reach up to n samples either side of a position, so src needs readable samples before
  // and after the block.
  int64_t m = it * O + h;
  int32_t count = 0;
  for (; m < (it + len) * O; m += I) {
    const int64_t p = m % O;
    // The window's first sample, from the position itself.
    const int16_t* w = src + (FloorDiv(m, O) + 1 - n - (p == 0 ? 1 : 0));
    double acc;
    if (b.floatBank) {
      acc = ResamplerDotFloat(w, b.ftaps[p].data(), static_cast<int64_t>(b.ftaps[p].size()), level);
    } else {
      // Integer sums do not round, so the order of the adds cannot matter and one loop serves
      // every level.
      int64_t sum = 0;
      for (size_t i = 0; i < b.itaps[p].size(); ++i)
        sum += static_cast<int64_t>(w[i]) * b.itaps[p][i];
      acc = static_cast<double>(sum);
    }
    dst[count++] = Out(acc * scale);
  }
  *time = frac + static_cast<double>(m - h) / O;
  return count;
}

}  // namespace provider_ref
