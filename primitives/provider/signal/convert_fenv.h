// The thread's SSE control and status register for the conversion sources compiled per level:
// its fields, and reads and writes the compiler may not move arithmetic across (the sources are
// compiled with -frounding-math, so no result is computed ahead under an assumed rounding).
// An anonymous namespace: each level's object keeps its own copies.
#pragma once

#include <cstdint>
#include <cstring>

namespace vexa::provider {
namespace {

constexpr uint32_t kInvalidFlag = 0x0001;
constexpr uint32_t kDaz = 0x0040;
constexpr uint32_t kInvalidMask = 0x0080;
constexpr uint32_t kRcMask = 0x6000;
constexpr uint32_t kRcZero = 0x6000;

inline uint32_t GetCsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}
inline void SetCsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

inline float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
inline uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// 2^-sf by halving (or doubling) 1.0 in single precision, in the rounding in force; stops once a
// step changes nothing (zero, infinity, or the rounding holding a subnormal).
inline float HalvingScale(int32_t sf) {
  float s = 1.0f;
  const float step = sf > 0 ? 0.5f : 2.0f;
  int64_t n = sf > 0 ? sf : -static_cast<int64_t>(sf);
  for (; n > 0; --n) {
    volatile float next = s * step;
    if (next == s) break;
    s = next;
  }
  return s;
}

// The float with mantissa 0 and exponent field `field` clamped to lo..hi.
inline float ExponentField(int64_t field, int64_t lo, int64_t hi) {
  if (field < lo) field = lo;
  if (field > hi) field = hi;
  return FromBits(static_cast<uint32_t>(field) << 23);
}
inline float ExponentScale(int32_t sf) {
  return ExponentField(127 - static_cast<int64_t>(sf), 0, 255);
}
inline float ClampedScale(int32_t sf) {
  if (sf < -112) sf = -112;
  if (sf > 126) sf = 126;
  return ExponentScale(sf);
}

// Element access for rows at any byte address (the public conversions accept odd ones).
template <typename T>
inline T Load(const T* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T, typename U>
inline void Store(T* p, U value) {
  const T v = static_cast<T>(value);
  std::memcpy(p, &v, sizeof(T));
}

inline bool IsNanBits(uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }

}  // namespace
}  // namespace vexa::provider
