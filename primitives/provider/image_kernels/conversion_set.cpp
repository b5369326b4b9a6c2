// The image conversion set, one build at levels 1, 2, 4 and 5, the same SSE2 code at each (the
// avx level clears the upper vector state before it returns). Floats are limited in float
// arithmetic (minimum with the upper limit first, so a NaN keeps it) and converted in the
// caller's rounding mode, which is neither read nor changed. The widening C1 members align the
// destination and store 16 elements a step, non-temporally behind one closing fence when asked.
// AC4 members write elements 0 to 2 of each pixel only, so element 3 is never stored at all.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/provider/image_kernels/conversion_set.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3 || \
    VEXA_LEVEL == VEXA_LEVEL_SSE41 || VEXA_LEVEL == VEXA_LEVEL_AVX

namespace vexa::provider {
namespace {

struct UpperClear {
  UpperClear() = default;
  UpperClear(const UpperClear&) = delete;
  UpperClear& operator=(const UpperClear&) = delete;
  ~UpperClear() {
#ifdef __AVX__
    _mm256_zeroupper();
#endif
  }
};

template <typename T>
struct Limits;
template <>
struct Limits<int8_t> {
  static constexpr int32_t lo = -128, hi = 127;
};
template <>
struct Limits<uint8_t> {
  static constexpr int32_t lo = 0, hi = 255;
};
template <>
struct Limits<int16_t> {
  static constexpr int32_t lo = -32768, hi = 32767;
};
template <>
struct Limits<uint16_t> {
  static constexpr int32_t lo = 0, hi = 65535;
};

// One value of S as D under the set's value rules.
template <typename S, typename D>
inline D Convert(S v) {
  if constexpr (std::is_same_v<S, float>) {
    const __m128 limited =
        _mm_max_ss(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(static_cast<float>(Limits<D>::hi))),
                   _mm_set_ss(static_cast<float>(Limits<D>::lo)));
    return static_cast<D>(_mm_cvtss_si32(limited));
  } else if constexpr (std::is_same_v<D, float>) {
    return static_cast<float>(v);
  } else if constexpr (sizeof(D) >= sizeof(S) && std::is_signed_v<D>) {
    return static_cast<D>(v);  // sign or zero extension
  } else {
    const int32_t x = static_cast<int32_t>(v);
    return static_cast<D>(x < Limits<D>::lo   ? Limits<D>::lo
                          : x > Limits<D>::hi ? Limits<D>::hi
                                              : x);
  }
}

// Elements at any byte alignment.
template <typename T>
inline T Get(const T* p, size_t i) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(p) + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
inline void Put(T* p, size_t i, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(p) + i * sizeof(T), &v, sizeof(T));
}

template <typename S, typename D>
void ConvertRun(const S* src, D* dst, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
}

// Widening: a head to the destination's 16-byte boundary, then 16 elements a step.
template <typename S, typename D>
void Widen(const S* src, D* dst, uint32_t count, uint32_t nt) {
  uint32_t i = 0;
  for (; i < count && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i)
    Put(dst, i, Convert<S, D>(Get(src, i)));
  bool streamed = false;
  for (; count - i >= 16; i += 16) {
    alignas(16) D block[16];
    for (int k = 0; k < 16; ++k) block[k] = Convert<S, D>(Get(src, i + k));
    for (size_t b = 0; b < sizeof block; b += 16) {
      const __m128i v =
          _mm_load_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<uint8_t*>(block) + b));
      __m128i* out = reinterpret_cast<__m128i*>(reinterpret_cast<uint8_t*>(dst + i) + b);
      if (nt != 0)
        _mm_stream_si128(out, v);
      else
        _mm_store_si128(out, v);
    }
    streamed = nt != 0;
  }
  if (streamed) _mm_sfence();
  for (; i < count; ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
}

// Elements 0 to 2 of each 4-element pixel.
template <typename S, typename D>
void ConvertPixels(const S* src, D* dst, uint32_t count) {
  for (uint32_t i = 0; i + 4 <= count; i += 4)
    for (uint32_t c = 0; c < 3; ++c) Put(dst, i + c, Convert<S, D>(Get(src, i + c)));
}

}  // namespace

#define VEXA_RUN(name, S, D)                                            \
  void VEXA_FN(vexa_own_##name)(const S* src, D* dst, uint32_t count) { \
    UpperClear clear;                                                   \
    ConvertRun<S, D>(src, dst, count);                                  \
  }
#define VEXA_WIDEN(name, S, D)                                                       \
  void VEXA_FN(vexa_own_##name)(const S* src, D* dst, uint32_t count, uint32_t nt) { \
    UpperClear clear;                                                                \
    Widen<S, D>(src, dst, count, nt);                                                \
  }
#define VEXA_PIXELS(name, S, D)                                         \
  void VEXA_FN(vexa_own_##name)(const S* src, D* dst, uint32_t count) { \
    UpperClear clear;                                                   \
    ConvertPixels<S, D>(src, dst, count);                               \
  }

VEXA_RUN(Convert32s8sC1, int32_t, int8_t)
VEXA_PIXELS(Convert32s8sAC4, int32_t, int8_t)
VEXA_WIDEN(Convert8s32sC1, int8_t, int32_t)
VEXA_PIXELS(Convert8s32sAC4, int8_t, int32_t)
VEXA_RUN(Convert32s8uC1, int32_t, uint8_t)
VEXA_PIXELS(Convert32s8uAC4, int32_t, uint8_t)
VEXA_WIDEN(Convert8u32sC1, uint8_t, int32_t)
VEXA_PIXELS(Convert32f16uAC4, float, uint16_t)
VEXA_PIXELS(Convert16u32fAC4, uint16_t, float)
VEXA_RUN(Convert32f8sC1, float, int8_t)
VEXA_PIXELS(Convert32f8sAC4, float, int8_t)
VEXA_WIDEN(Convert8s32fC1, int8_t, float)
VEXA_PIXELS(Convert8s32fAC4, int8_t, float)
VEXA_RUN(Convert32f16sC1, float, int16_t)
VEXA_PIXELS(Convert32f16sAC4, float, int16_t)
VEXA_WIDEN(Convert16s32fC1, int16_t, float)
VEXA_PIXELS(Convert16s32fAC4, int16_t, float)
VEXA_PIXELS(Convert32f8uAC4, float, uint8_t)
VEXA_WIDEN(Convert8u32fC1, uint8_t, float)
VEXA_PIXELS(Convert8u32fAC4, uint8_t, float)
VEXA_WIDEN(Convert8u16sC1, uint8_t, int16_t)
VEXA_RUN(Convert16s8uC1, int16_t, uint8_t)
#if VEXA_LEVEL != VEXA_LEVEL_AVX
VEXA_RUN(Convert32f16uC1, float, uint16_t)
VEXA_RUN(Convert32f8uC1, float, uint8_t)
#endif
#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3
VEXA_PIXELS(Convert8u32sAC4, uint8_t, int32_t)
#endif

}  // namespace vexa::provider

#endif  // levels 1, 2, 4 and 5
