// The image conversion set, one build at levels 1, 2, 4 and 5, the same SSE2 code at each (the
// avx level clears the upper vector state before it returns). Floats are limited in float
// arithmetic (minimum with the upper limit first, so a NaN keeps it) and converted in the
// caller's rounding mode, which is neither read nor changed. Paths by member kind:
// - C1 widening: a head to the destination's 16-byte boundary, 16 elements a step stored aligned
//   (or non-temporally behind one closing fence); 8u16s is the 8u16u kernel's sequence, 32 a step.
// - C1 from 32-bit sources: a head to the source's 16-byte boundary, 16 elements a step with
//   aligned loads, one step of 8; 16s8u is the 16u8u kernel's sequence without its high-byte limit.
// - AC4: whole-pixel vector steps that merge element 3 of the destination back into every store
//   (or, where the destination's alignment does not allow it, write each pixel's elements 0 to 2
//   only); tails pixel by pixel, elements 0 to 2. Element 3 keeps its value; while a member runs
//   no other thread may touch it.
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

// Lanes 0 to 2 of each 32-bit group: the keep-three mask (and, bytewise, its 16-bit and 8-bit
// forms for the narrower AC4 destinations).
inline __m128i KeepThree32() { return _mm_setr_epi32(-1, -1, -1, 0); }
inline __m128i KeepThree16() { return _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0); }
inline __m128i KeepThree8() { return _mm_set1_epi32(0x00FFFFFF); }
// `v` where `keep` is set, `old` elsewhere.
inline __m128i Merge(__m128i v, __m128i old, __m128i keep) {
  return _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, old));
}

// Sixteen elements of S at s converted to the sizeof(D) vectors of `out`, by the rules of Convert.
// With `Ac4` a float source's element 3 of each pixel is +0.0 before limiting, so it never takes
// part in a conversion.
template <typename S, typename D, bool Ac4 = false>
inline void Block16(const uint8_t* s, __m128i (&out)[sizeof(D)]) {
  __m128i x[4];  // sixteen 32-bit lanes, where the pair goes through them
  if constexpr (std::is_same_v<S, float>) {
    for (int j = 0; j < 4; ++j) {
      __m128 f = _mm_loadu_ps(reinterpret_cast<const float*>(s + 16 * j));
      if constexpr (Ac4) f = _mm_and_ps(f, _mm_castsi128_ps(KeepThree32()));
      x[j] = LimitAndRound<D>(f);
    }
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
  } else if constexpr (std::is_same_v<S, uint16_t>) {
    const __m128i a = LoadU(s), b = LoadU(s + 16), zero = _mm_setzero_si128();
    x[0] = _mm_unpacklo_epi16(a, zero);
    x[1] = _mm_unpackhi_epi16(a, zero);
    x[2] = _mm_unpacklo_epi16(b, zero);
    x[3] = _mm_unpackhi_epi16(b, zero);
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

inline bool At16(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 15) == 0; }
inline bool At8(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 7) == 0; }
inline bool At4(const uint8_t* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// Eight 32-bit elements of S (32s or 32f) at s converted to D, packed into the low 8 x sizeof(D)
// bytes.
template <typename S, typename D>
inline __m128i Block8(const uint8_t* s) {
  __m128i x[2];
  for (int j = 0; j < 2; ++j) {
    if constexpr (std::is_same_v<S, float>)
      x[j] = LimitAndRound<D>(_mm_loadu_ps(reinterpret_cast<const float*>(s + 16 * j)));
    else
      x[j] = LoadU(s + 16 * j);
  }
  if constexpr (std::is_same_v<D, uint16_t>) {
    const __m128i bias = _mm_set1_epi32(-32768);
    return _mm_add_epi16(_mm_packs_epi32(_mm_add_epi32(x[0], bias), _mm_add_epi32(x[1], bias)),
                         _mm_set1_epi16(static_cast<short>(0x8000)));
  } else if constexpr (sizeof(D) == 2) {
    return _mm_packs_epi32(x[0], x[1]);
  } else {
    const __m128i a = _mm_packs_epi32(x[0], x[1]);
    return std::is_signed_v<D> ? _mm_packs_epi16(a, a) : _mm_packus_epi16(a, a);
  }
}

// C1 from 32-bit sources (32s and 32f) to 8- and 16-bit destinations: single elements to the
// source's 16-byte boundary (for 8-bit destinations four more when the destination then is 4- but
// not 8-byte aligned), 16 a step (aligned loads, unaligned stores), one step of 8, single elements.
template <typename S, typename D>
void NarrowRun(const S* src, D* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  for (; i < count && !At16(s + 4 * i); ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
  if constexpr (sizeof(D) == 1)
    if (At4(d + i) && !At8(d + i))
      for (uint32_t k = 0; k < 4 && i < count; ++k, ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
  for (; count - i >= 16; i += 16) {
    __m128i v[sizeof(D)];
    Block16<S, D>(s + 4 * i, v);
    for (size_t j = 0; j < sizeof(D); ++j)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + sizeof(D) * i + 16 * j), v[j]);
  }
  if (count - i >= 8) {
    const __m128i v = Block8<S, D>(s + 4 * i);
    if constexpr (sizeof(D) == 1)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), v);
    i += 8;
  }
  for (; i < count; ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
}

// 16s8u C1, the 16u8u kernel's paths with the plain signed-to-unsigned byte saturation: single
// values to the source's 16-byte boundary, 32 a step (four aligned loads, two stores), one step of
// 16, single values.
void Narrow16s8u(const int16_t* src, uint8_t* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint32_t i = 0;
  for (; i < count && !At16(s + 2 * i); ++i) dst[i] = Convert<int16_t, uint8_t>(Get(src, i));
  const auto pack = [](const uint8_t* p) {
    return _mm_packus_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(p)),
                            _mm_load_si128(reinterpret_cast<const __m128i*>(p + 16)));
  };
  for (; count - i >= 32; i += 32) {
    const __m128i a = pack(s + 2 * i), b = pack(s + 2 * i + 32);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
  }
  if (count - i >= 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), pack(s + 2 * i));
    i += 16;
  }
  for (; i < count; ++i) dst[i] = Convert<int16_t, uint8_t>(Get(src, i));
}

// C1 widening: a head to the destination's 16-byte boundary, then 16 elements a step with aligned
// (or non-temporal, behind one closing fence) stores, then single elements.
template <typename S, typename D>
void Widen(const S* src, D* dst, uint32_t count, uint32_t nt) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  for (; i < count && !At16(d + sizeof(D) * i); ++i) Put(dst, i, Convert<S, D>(Get(src, i)));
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

// 8u16s C1, the 8u16u kernel's sequence: single values to the destination's 16-byte boundary (a
// destination at an odd address never gets there), 32 a step with aligned (or non-temporal,
// fenced) stores, one step of 16 with ordinary stores, single values.
void Widen8u16s(const uint8_t* s, int16_t* dst, uint32_t count, uint32_t nt) {
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  for (; i < count && !At16(d + 2 * i); ++i) Put(dst, i, static_cast<int16_t>(s[i]));
  const __m128i zero = _mm_setzero_si128();
  const auto widen8 = [&](const uint8_t* p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
  };
  if (count - i >= 32) {
    for (; count - i >= 32; i += 32)
      for (int k = 0; k < 4; ++k) {
        __m128i* out = reinterpret_cast<__m128i*>(d + 2 * i + 16 * k);
        if (nt != 0)
          _mm_stream_si128(out, widen8(s + i + 8 * k));
        else
          _mm_store_si128(out, widen8(s + i + 8 * k));
      }
    if (nt != 0) _mm_sfence();
  }
  if (count - i >= 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 2 * i), widen8(s + i));
    _mm_store_si128(reinterpret_cast<__m128i*>(d + 2 * i + 16), widen8(s + i + 8));
    i += 16;
  }
  for (; i < count; ++i) Put(dst, i, static_cast<int16_t>(s[i]));
}

// Elements 0 to 2 of each 4-element pixel from `i` on.
template <typename S, typename D>
void ConvertPixels(const S* src, D* dst, uint32_t count, uint32_t i = 0) {
  for (; i + 4 <= count; i += 4)
    for (uint32_t c = 0; c < 3; ++c) Put(dst, i + c, Convert<S, D>(Get(src, i + c)));
}

// AC4 widening (to 32-bit elements): when the destination is 16-byte aligned, 4 pixels a step,
// each converted whole and stored with element 3 of the destination merged back; the tail, and
// the whole run for any other destination, pixel by pixel.
template <typename S, typename D>
void WidenPixels(const S* src, D* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  if (At16(d)) {
    const __m128i keep = KeepThree32();
    for (; count - i >= 16; i += 16) {
      __m128i v[4];
      Block16<S, D>(s + sizeof(S) * i, v);
      for (int j = 0; j < 4; ++j) {
        __m128i* p = reinterpret_cast<__m128i*>(d + 4 * i + 16 * j);
        _mm_store_si128(p, Merge(v[j], _mm_load_si128(p), keep));
      }
    }
  }
  ConvertPixels(src, dst, count, i);
}

// AC4 from 32-bit sources to 8-bit: 4 pixels a step (when the source is 16-byte aligned and the
// destination 4-byte aligned, after one single pixel if the destination is not 8-byte aligned),
// stored as 16 bytes with the destination's four element-3 bytes merged back; the tail pixel by
// pixel.
template <typename S, typename D>
void NarrowPixels8(const S* src, D* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  const bool aligned = At16(s) && At4(d);
  if (aligned && !At8(d) && count >= 4) {
    ConvertPixels(src, dst, 4);
    i = 4;
  }
  const __m128i keep = KeepThree8();
  for (; count - i >= 16; i += 16) {
    __m128i v[1];
    Block16<S, D, true>(s + 4 * i, v);
    __m128i* p = reinterpret_cast<__m128i*>(d + i);
    _mm_storeu_si128(p, Merge(v[0], _mm_loadu_si128(p), keep));
  }
  ConvertPixels(src, dst, count, i);
}

// AC4 from 32f to 16-bit: 4 pixels a step once 16 elements remain. A 16-byte aligned source and an
// 8-byte aligned destination store two 16-byte vectors with the four element-3 words merged back;
// otherwise each pixel is written as 4 + 2 bytes, element 3 left unwritten. The tail pixel by
// pixel.
template <typename D>
void NarrowPixels16(const float* src, D* dst, uint32_t count) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t i = 0;
  const bool whole = At16(s) && At8(d);
  const __m128i keep = KeepThree16();
  for (; count - i >= 16; i += 16) {
    __m128i v[2];
    Block16<float, D, true>(s + 4 * i, v);
    for (int j = 0; j < 2; ++j) {
      uint8_t* q = d + 2 * i + 16 * j;
      if (whole) {
        __m128i* p = reinterpret_cast<__m128i*>(q);
        _mm_storeu_si128(p, Merge(v[j], _mm_loadu_si128(p), keep));
      } else {
        alignas(16) uint8_t px[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(px), v[j]);
        std::memcpy(q, px, 4), std::memcpy(q + 4, px + 4, 2);
        std::memcpy(q + 8, px + 8, 4), std::memcpy(q + 12, px + 12, 2);
      }
    }
  }
  ConvertPixels(src, dst, count, i);
}

}  // namespace

#define VEXA_MEMBER(name, S, D, body)                                   \
  void VEXA_FN(vexa_own_##name)(const S* src, D* dst, uint32_t count) { \
    UpperClear clear;                                                   \
    body(src, dst, count);                                              \
  }
#define VEXA_WIDEN(name, S, D, body)                                                 \
  void VEXA_FN(vexa_own_##name)(const S* src, D* dst, uint32_t count, uint32_t nt) { \
    UpperClear clear;                                                                \
    body(src, dst, count, nt);                                                       \
  }

VEXA_MEMBER(Convert32s8sC1, int32_t, int8_t, (NarrowRun<int32_t, int8_t>))
VEXA_MEMBER(Convert32s8sAC4, int32_t, int8_t, (NarrowPixels8<int32_t, int8_t>))
VEXA_WIDEN(Convert8s32sC1, int8_t, int32_t, (Widen<int8_t, int32_t>))
VEXA_MEMBER(Convert8s32sAC4, int8_t, int32_t, (WidenPixels<int8_t, int32_t>))
VEXA_MEMBER(Convert32s8uC1, int32_t, uint8_t, (NarrowRun<int32_t, uint8_t>))
VEXA_MEMBER(Convert32s8uAC4, int32_t, uint8_t, (NarrowPixels8<int32_t, uint8_t>))
VEXA_WIDEN(Convert8u32sC1, uint8_t, int32_t, (Widen<uint8_t, int32_t>))
VEXA_MEMBER(Convert32f16uAC4, float, uint16_t, NarrowPixels16<uint16_t>)
VEXA_MEMBER(Convert16u32fAC4, uint16_t, float, (WidenPixels<uint16_t, float>))
VEXA_MEMBER(Convert32f8sC1, float, int8_t, (NarrowRun<float, int8_t>))
VEXA_MEMBER(Convert32f8sAC4, float, int8_t, (NarrowPixels8<float, int8_t>))
VEXA_WIDEN(Convert8s32fC1, int8_t, float, (Widen<int8_t, float>))
VEXA_MEMBER(Convert8s32fAC4, int8_t, float, (WidenPixels<int8_t, float>))
VEXA_MEMBER(Convert32f16sC1, float, int16_t, (NarrowRun<float, int16_t>))
VEXA_MEMBER(Convert32f16sAC4, float, int16_t, NarrowPixels16<int16_t>)
VEXA_WIDEN(Convert16s32fC1, int16_t, float, (Widen<int16_t, float>))
VEXA_MEMBER(Convert16s32fAC4, int16_t, float, (WidenPixels<int16_t, float>))
VEXA_MEMBER(Convert32f8uAC4, float, uint8_t, (NarrowPixels8<float, uint8_t>))
VEXA_WIDEN(Convert8u32fC1, uint8_t, float, (Widen<uint8_t, float>))
VEXA_MEMBER(Convert8u32fAC4, uint8_t, float, (WidenPixels<uint8_t, float>))
VEXA_WIDEN(Convert8u16sC1, uint8_t, int16_t, Widen8u16s)
VEXA_MEMBER(Convert16s8uC1, int16_t, uint8_t, Narrow16s8u)
#if VEXA_LEVEL != VEXA_LEVEL_AVX
VEXA_MEMBER(Convert32f16uC1, float, uint16_t, (NarrowRun<float, uint16_t>))
VEXA_MEMBER(Convert32f8uC1, float, uint8_t, (NarrowRun<float, uint8_t>))
#endif
#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3
VEXA_MEMBER(Convert8u32sAC4, uint8_t, int32_t, (WidenPixels<uint8_t, int32_t>))
#endif
#undef VEXA_MEMBER
#undef VEXA_WIDEN

}  // namespace vexa::provider

#endif  // levels 1, 2, 4 and 5
