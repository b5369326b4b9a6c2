// The image conversion set, one build at levels 1, 2, 4 and 5, the same SSE2 code at each (the
// avx level clears the upper vector state before it returns). Floats are limited in float
// arithmetic (minimum with the upper limit first, so a NaN keeps it) and converted in the
// caller's rounding mode, which is neither read nor changed. C1 members convert 16 elements a
// step in vectors; the widening ones align the destination first and store the step aligned, or
// non-temporally behind one closing fence when asked.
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

inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Four floats limited as Convert does and converted in the caller's rounding mode.
template <typename D>
inline __m128i LimitAndRound(__m128 v) {
  const __m128 hi = _mm_set1_ps(static_cast<float>(Limits<D>::hi));
  const __m128 lo = _mm_set1_ps(static_cast<float>(Limits<D>::lo));
  return _mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(v, hi), lo));  // min keeps hi for a NaN
}

// Four 32-bit lanes of each of x[0..3] sign-extended from 16-bit lanes of a and b.
inline void Widen16To32(__m128i a, __m128i b, __m128i (&x)[4]) {
  x[0] = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16);
  x[1] = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
  x[2] = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16);
  x[3] = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
}

// Sixteen elements of S at s converted to the sizeof(D) vectors of `out`, by the rules of Convert.
template <typename S, typename D>
inline void Block16(const uint8_t* s, __m128i (&out)[sizeof(D)]) {
  __m128i x[4];  // sixteen 32-bit lanes, where the pair goes through them
  if constexpr (std::is_same_v<S, float>) {
    for (int j = 0; j < 4; ++j)
      x[j] = LimitAndRound<D>(_mm_loadu_ps(reinterpret_cast<const float*>(s + 16 * j)));
    if constexpr (std::is_same_v<D, uint16_t>) {
      const __m128i bias = _mm_set1_epi32(-32768),
                    back = _mm_set1_epi16(static_cast<short>(0x8000));
      for (int j = 0; j < 2; ++j)
        out[j] = _mm_add_epi16(
            _mm_packs_epi32(_mm_add_epi32(x[2 * j], bias), _mm_add_epi32(x[2 * j + 1], bias)),
            back);
      return;
    }
  } else if constexpr (std::is_same_v<S, int32_t>) {
    for (int j = 0; j < 4; ++j) x[j] = LoadU(s + 16 * j);
  } else if constexpr (std::is_same_v<S, int16_t> && std::is_same_v<D, uint8_t>) {
    out[0] = _mm_packus_epi16(LoadU(s), LoadU(s + 16));
    return;
  } else if constexpr (std::is_same_v<S, int16_t>) {
    Widen16To32(LoadU(s), LoadU(s + 16), x);
  } else {
    const __m128i v = LoadU(s);
    __m128i lo, hi;
    if constexpr (std::is_same_v<S, int8_t>) {
      lo = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
      hi = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
    } else {
      lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
      hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
    }
    if constexpr (sizeof(D) == 2) {
      out[0] = lo;
      out[1] = hi;
      return;
    }
    Widen16To32(lo, hi, x);
  }
  if constexpr (std::is_same_v<D, float>) {
    for (int j = 0; j < 4; ++j) out[j] = _mm_castps_si128(_mm_cvtepi32_ps(x[j]));
  } else if constexpr (sizeof(D) == 4) {
    for (int j = 0; j < 4; ++j) out[j] = x[j];
  } else if constexpr (sizeof(D) == 2) {
    out[0] = _mm_packs_epi32(x[0], x[1]);
    out[1] = _mm_packs_epi32(x[2], x[3]);
  } else {
    const __m128i a = _mm_packs_epi32(x[0], x[1]), b = _mm_packs_epi32(x[2], x[3]);
    out[0] = std::is_signed_v<D> ? _mm_packs_epi16(a, b) : _mm_packus_epi16(a, b);
  }
}

// Runs that do not widen: 16 elements a step with unaligned accesses, then single elements.
template <typename S, typename D>
void ConvertRun(const S* src, D* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  for (; count - i >= 16; i += 16) {
    __m128i v[sizeof(D)];
    Block16<S, D>(s + sizeof(S) * i, v);
    for (size_t j = 0; j < sizeof(D); ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + sizeof(D) * i + 16 * j), v[j]);
  }
  for (; i < count; ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
}

// Widening: a head to the destination's 16-byte boundary, then 16 elements a step with aligned
// (or non-temporal, behind one closing fence) stores.
template <typename S, typename D>
void Widen(const S* src, D* dst, uint32_t count, uint32_t nt) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  for (; i < count && (reinterpret_cast<uintptr_t>(d + sizeof(D) * i) & 15) != 0; ++i)
    Put(dst, i, Convert<S, D>(Get(src, i)));
  bool streamed = false;
  for (; count - i >= 16; i += 16) {
    __m128i v[sizeof(D)];
    Block16<S, D>(s + sizeof(S) * i, v);
    for (size_t j = 0; j < sizeof(D); ++j) {
      __m128i* out = reinterpret_cast<__m128i*>(d + sizeof(D) * i + 16 * j);
      if (nt != 0)
        _mm_stream_si128(out, v[j]);
      else
        _mm_store_si128(out, v[j]);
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
