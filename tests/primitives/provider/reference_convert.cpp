#include "tests/primitives/provider/reference_convert.h"

#include <xmmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

namespace provider_ref {
namespace {

enum Rc : uint32_t { kNear = 0, kDown = 1, kUp = 2, kZero = 3 };
enum Round { kTrunc, kInForce, kTiesAway };

uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
bool IsNanBits(uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }

// 2^-sf as the halving form leaves it when it runs under rounding control `rc`: exact from -127
// to 149; beyond, the last halving of 2^-149 rounds to 0 (or stays, rounding up) and the doubling
// of 2^127 overflows to infinity (or to the largest float, rounding down or toward zero).
float Halving(int32_t sf, uint32_t rc) {
  if (sf >= 150) return rc == kUp ? std::ldexp(1.0f, -149) : 0.0f;
  if (sf <= -128)
    return rc == kNear || rc == kUp ? std::numeric_limits<float>::infinity()
                                    : std::numeric_limits<float>::max();
  return std::ldexp(1.0f, -sf);
}
float ExponentField(int32_t sf) {
  if (sf >= 127) return 0.0f;
  if (sf <= -128) return std::numeric_limits<float>::infinity();
  return std::ldexp(1.0f, -sf);
}

// The single-precision product under rounding control `rc` (the rest of the caller's register).
float MulIn(uint32_t callerCsr, uint32_t rc, float a, float b) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr((callerCsr & ~0x6000u) | (rc << 13));
  volatile float va = a, vb = b;
  volatile float p = va * vb;
  _mm_setcsr(saved);
  return p;
}

// The integer of y (finite) by rounding kind; nullopt-like flag for the indefinite value.
double RoundBy(double y, Round kind, uint32_t rc) {
  if (kind == kTrunc) return std::trunc(y);
  if (kind == kTiesAway) return y < 0 ? -std::floor(-y + 0.5) : std::floor(y + 0.5);
  switch (rc) {
    case kDown:
      return std::floor(y);
    case kUp:
      return std::ceil(y);
    case kZero:
      return std::trunc(y);
    default: {
      const double f = std::floor(y), d = y - f;
      if (d > 0.5) return f + 1;
      if (d < 0.5) return f;
      return std::fmod(f, 2.0) == 0 ? f : f + 1;
    }
  }
}

// A 32-bit conversion: the integer-indefinite value for NaN and everything out of range.
int64_t Cvt32(double y, Round kind, uint32_t rc) {
  if (std::isnan(y)) return INT32_MIN;
  const double r = RoundBy(y, kind, rc);
  if (r > 2147483647.0 || r < -2147483648.0) return INT32_MIN;
  return static_cast<int64_t>(r);
}
int16_t Sat16(int64_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

int16_t Convert32f16s(int level, float x, int32_t mode, int32_t sf, uint32_t callerCsr) {
  const uint32_t callerRc = (callerCsr >> 13) & 3;
  const bool simd = level != 0;
  const bool wide = level >= 6;
  const bool ssse3 = level == 2 || level == 3;
  const bool rowMode = mode == 0 || mode == 1;
  const Round kind = mode == 0 ? kTrunc : mode == 1 ? kInForce : kTiesAway;

  // The scale form and the rounding of the product.
  uint32_t mulRc = callerRc;
  if (simd && mode == 1) mulRc = kNear;
  if (simd && !rowMode) mulRc = kZero;
  const float scale = (wide || (ssse3 && rowMode)) ? ExponentField(sf) : Halving(sf, mulRc);
  const float y = sf != 0 ? MulIn(callerCsr, mulRc, x, scale) : x;
  const uint32_t rc = simd ? kNear : callerRc;  // mode 1 at a SIMD level rounds to nearest
  const uint32_t xb = BitsOf(x);

  if (level == 0) {
    if (std::isnan(y)) return 0;
    const double c = std::fmax(-32768.0, std::fmin(32767.0, static_cast<double>(y)));
    return Sat16(Cvt32(c, kind, rc));
  }
  if (wide) {
    if (std::isnan(y)) return -32768;
    return Sat16(Cvt32(std::fmin(static_cast<double>(y), 32767.0), kind, rc));
  }
  if (!rowMode) {  // half-away kernels, levels 1 to 5: the bound gives a NaN 32767
    if (std::isnan(y)) return 32767;
    return Sat16(Cvt32(std::fmin(static_cast<double>(y), 32767.0), kind, rc));
  }
  if (ssse3) {
    int16_t r = Sat16(Cvt32(y, kind, rc));
    int64_t field = static_cast<int64_t>(sf) + 158;
    field = field < 0 ? 0 : field > 254 ? 254 : field;
    const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(field) << 23);
    if (r == -32768 && static_cast<int32_t>(xb) >= t) r = IsNanBits(xb) ? 0 : 32767;
    return r;
  }
  // Levels 1, 4, 5: the bound gives a NaN product 32767, the NaN pass gives NaN sources 0.
  if (IsNanBits(xb)) return 0;
  if (std::isnan(y)) return 32767;
  return Sat16(Cvt32(std::fmin(static_cast<double>(y), 32767.0), kind, rc));
}

float Convert16s32f(int level, int16_t x, int32_t sf, uint32_t callerCsr) {
  if (sf == 0) return static_cast<float>(x);
  // Levels 6 and 7 halve, and multiply, in the caller's rounding.
  const uint32_t rc = (callerCsr >> 13) & 3;
  if (level >= 6) return MulIn(callerCsr, rc, static_cast<float>(x), Halving(sf, rc));
  const int32_t c = sf < -112 ? -112 : sf > 126 ? 126 : sf;
  return static_cast<float>(std::ldexp(static_cast<double>(x), -c));
}

}  // namespace provider_ref
