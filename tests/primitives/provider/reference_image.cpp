/*
 * Gives the expected pixels of simple image operations, worked out one pixel at a time. Each
 * whole-image operation except the grey display mapping hands a small function to PerPixel, which
 * finds its rows through Row and applies the function to each value. The display mapping reads the
 * image twice, because its contrast rests on statistics that must be complete before the first
 * pixel is written.
 */
#include "tests/primitives/provider/reference_image.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace provider_ref {
namespace {

template <typename T>
T* Row(T* p, int32_t step, int64_t y) {
  using B = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
  // Steps count bytes, not elements, so the pointer moves as a byte pointer; the 64-bit y keeps y
  // * step from overflowing.
  return reinterpret_cast<T*>(reinterpret_cast<B*>(p) + y * step);
}

template <typename S, typename D, typename F>
void PerPixel(const S* src, int32_t srcStep, D* dst, int32_t dstStep, VexaiSize size, F f) {
  for (int32_t y = 0; y < size.height; ++y) {
    const S* s = Row(src, srcStep, y);
    D* d = Row(dst, dstStep, y);
    for (int32_t x = 0; x < size.width; ++x) {
      // memcpy allows steps that leave rows unaligned for the type. Each pixel is read before it
      // is written, so the Set functions can pass dst as their own source.
      S v;
      std::memcpy(&v, s + x, sizeof v);
      const D r = f(v);
      std::memcpy(d + x, &r, sizeof r);
    }
  }
}

}  // namespace

void Copy8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size, [](uint8_t v) { return v; });
}

void Set8u(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(dst, dstStep, dst, dstStep, size, [&](uint8_t) { return value; });
}

void Set16u(uint16_t value, uint16_t* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(dst, dstStep, dst, dstStep, size, [&](uint16_t) { return value; });
}

uint16_t AddCPixel(uint16_t pixel, uint16_t value, int32_t s) {
  const uint64_t x = uint64_t{pixel} + value;
  uint64_t r;
  if (s == 0) {
    r = x;
  } else if (s > 0) {
    // x is at most 131070, so a shift of 18 or more already rounds to 0; leaving here keeps the
    // shift count below 64.
    if (s >= 40) return 0;
    // Ties go to the even quotient: with s = 2, x = 6 gives q = 1 and rem = half, so 2, while x =
    // 10 gives q = 2 and stays 2.
    const uint64_t q = x >> s, rem = x - (q << s), half = uint64_t{1} << (s - 1);
    r = q + (rem > half || (rem == half && (q & 1)) ? 1 : 0);
  } else {
    if (x == 0) return 0;
    r = s <= -17 ? 65536 : x << -s;
  }
  return static_cast<uint16_t>(r > 65535 ? 65535 : r);
}

void AddC16u(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst, int32_t dstStep,
             VexaiSize size, int32_t scale) {
  PerPixel(src, srcStep, dst, dstStep, size,
           [&](uint16_t v) { return AddCPixel(v, value, scale); });
}

void LShiftC16u(const uint16_t* src, int32_t srcStep, uint32_t shift, uint16_t* dst,
                int32_t dstStep, VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size, [&](uint16_t v) {
    return static_cast<uint16_t>(shift > 15 ? 0 : (uint32_t{v} << shift) & 0xFFFF);
  });
}

void MulC32f(const float* src, int32_t srcStep, float value, float* dst, int32_t dstStep,
             VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size, [&](float v) {
    volatile float p = v * value;  // one IEEE product, never fused
    return static_cast<float>(p);
  });
}

void Widen(const uint8_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size, [](uint8_t v) { return uint16_t{v}; });
}

void Narrow(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size,
           [](uint16_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); });
}

void ToFloat(const uint16_t* src, int32_t srcStep, float* dst, int32_t dstStep, VexaiSize size) {
  PerPixel(src, srcStep, dst, dstStep, size, [](uint16_t v) { return static_cast<float>(v); });
}

void Y16ToBgra(const uint16_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
               uint16_t invalid, uint8_t alpha) {
  auto valid = [&](uint16_t v) { return v != 0 && v != invalid; };
  uint64_t n = 0;
  unsigned __int128 sum = 0, sumSq = 0;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      uint16_t v;
      std::memcpy(&v, Row(src, srcStep, y) + x, 2);
      if (valid(v)) {
        ++n;
        sum += v;
        sumSq += uint64_t{v} * v;
      }
    }
  double mean = 0, scale = 1e30;
  if (n != 0) {
    // The numerator is formed in 128-bit integers, before any rounding. Pixels 10 and 20 give 2 *
    // 500 - 900 = 100, so var = 25 and scale = 128 / 5 = 25.6.
    const double var = static_cast<double>(n * sumSq - sum * sum) / (double(n) * double(n));
    mean = static_cast<double>(sum) / double(n);
    if (std::sqrt(var) != 0) scale = 128.0 / std::sqrt(var);
  }
  for (int32_t y = 0; y < size.height; ++y) {
    const uint16_t* s = Row(src, srcStep, y);
    uint8_t* d = Row(dst, dstStep, y);
    for (int32_t x = 0; x < size.width; ++x) {
      uint16_t v;
      std::memcpy(&v, s + x, 2);
      uint8_t g = 0;
      if (valid(v)) {
        // Values below the mean come out bright: with mean 15 and scale 25.6, 10 gives 256.5,
        // clipped to 255, and 20 gives 0.5, cut to 0. The extra 0.5 makes the truncating cast
        // round.
        const double z = (mean - v) * scale + 128.5;
        g = z < 0 ? 0 : z >= 255 ? 255 : static_cast<uint8_t>(z);
      }
      const uint8_t px[4] = {g, g, g, alpha};
      std::memcpy(d + 4 * x, px, 4);
    }
  }
}

}  // namespace provider_ref
