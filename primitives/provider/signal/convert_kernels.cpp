// Further conversion kernels of levels 1, 2, 4 and 5 (compiled once per level; the other levels
// build nothing here). Nothing calls them yet: float to 8s, 8u, 16u and 32s with a rounding flag
// (levels 1, 4, 5) and rounding half away from zero (levels 1, 2, 4, 5), the 64s to 32s rounding
// shift, and the double-precision unit (levels 1, 2, 4, 5). Level 5 gives level 4's results.
//
// Rows run a head of single elements up to an aligned pointer, main blocks chosen once by the
// pointers' alignment, and a tail. Every element goes through the conversion instruction of its
// lane, so results do not depend on where in the row an element falls.
#include <immintrin.h>

#include <cstdint>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "primitives/provider/levels.h"
#include "primitives/provider/signal/convert_fenv.h"
#include "primitives/provider/signal/convert_levels.h"

// Level 5 clears the upper halves of the vector registers before each kernel returns.
#if VEXA_LEVEL == VEXA_LEVEL_AVX
namespace vexa::provider {
namespace {
struct UpperClear {
  ~UpperClear() { _mm256_zeroupper(); }
};
}  // namespace
}  // namespace vexa::provider
#define VEXA_UPPER_CLEAR [[maybe_unused]] const UpperClear upperClear
#else
#define VEXA_UPPER_CLEAR static_cast<void>(0)
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3 || \
    VEXA_LEVEL == VEXA_LEVEL_SSE41 || VEXA_LEVEL == VEXA_LEVEL_AVX

namespace vexa::provider {
namespace {

inline int32_t CvtF(float v, bool nearest) {
  return nearest ? _mm_cvtss_si32(_mm_set_ss(v)) : _mm_cvttss_si32(_mm_set_ss(v));
}
inline int32_t CvtD(double v, bool nearest) {
  return nearest ? _mm_cvtsd_si32(_mm_set_sd(v)) : _mm_cvttsd_si32(_mm_set_sd(v));
}
// The sample is the first operand: a NaN gives the bound.
inline float MinF(float v, float c) {
  return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(v), _mm_set_ss(c)));
}
inline float MaxF(float v, float c) {
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(v), _mm_set_ss(c)));
}
inline double MinD(double v, double c) {
  return _mm_cvtsd_f64(_mm_min_sd(_mm_set_sd(v), _mm_set_sd(c)));
}

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

enum Kind { k8s, k8u, k16u, k32s };

// Narrowing of a 32-bit result: 8s and 8u through signed 16 bits, 16u by the -32768 bias and a
// flip of bit 15, 32s a scaled pattern above 0x4EFFFFFF inverted (positive overflow 2147483647).
template <Kind K>
inline int64_t Narrow(int32_t r, uint32_t scaledBits) {
  if (K == k8s) return Clamp(r, -128, 127);
  if (K == k8u) return Clamp(r, 0, 255);
  if (K == k16u) {  // the bias wraps as a 32-bit add: the indefinite value becomes 65535
    const int32_t biased = static_cast<int32_t>(static_cast<uint32_t>(r) - 32768u);
    return Clamp(biased, -32768, 32767) + 32768;
  }
  return static_cast<int32_t>(scaledBits) > 0x4EFFFFFF ? ~r : r;
}

// The bound before converting: 8s min 127, 8u min 255, 16u max 0, 32s none.
template <Kind K>
inline float BoundF(float v) {
  if (K == k8s) return MinF(v, 127.0f);
  if (K == k8u) return MinF(v, 255.0f);
  if (K == k16u) return MaxF(v, 0.0f);
  return v;
}

template <typename T>
inline void Put(T* dst, int64_t v) {
  *dst = static_cast<T>(v);
}

inline bool IsNanD(const double* p) {
  uint64_t b;
  std::memcpy(&b, p, 8);
  return (b & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull;
}

// The rounding-flag protocol: nearest forced for the row when asked, the entry word (its
// denormals-are-zero bit clear) back when the rounding or the invalid flag changed, and the NaN
// pass whenever the flag is set at the end.
template <typename Pass, typename NanPass>
inline void FlagProtocol(int32_t rnd, Pass pass, NanPass nanPass) {
  const uint32_t saved = GetCsr();
  if (rnd != 0 && (saved & kRcMask) != 0) SetCsr(saved & 0x9FBFu);
  pass();
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidFlag)) SetCsr(saved & 0xFFBFu);
  if (now & kInvalidFlag) nanPass();
}

// Four lanes at a time: the same bound (sample first), conversion and narrowing as one element.
template <Kind K>
inline __m128 BoundV(__m128 v) {
  if (K == k8s) return _mm_min_ps(v, _mm_set1_ps(127.0f));
  if (K == k8u) return _mm_min_ps(v, _mm_set1_ps(255.0f));
  if (K == k16u) return _mm_max_ps(v, _mm_setzero_ps());
  return v;
}

template <Kind K, bool kAlignedStore = false, typename T>
inline void NarrowStore4(T* dst, __m128i r, __m128 scaled) {
  if (K == k8s || K == k8u) {
    const __m128i w = _mm_packs_epi32(r, r);
    const __m128i p = K == k8s ? _mm_packs_epi16(w, w) : _mm_packus_epi16(w, w);
    const int32_t four = _mm_cvtsi128_si32(p);
    std::memcpy(dst, &four, 4);
  } else if (K == k16u) {
    const __m128i b = _mm_add_epi32(r, _mm_set1_epi32(-32768));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                     _mm_xor_si128(_mm_packs_epi32(b, b), _mm_set1_epi16(-32768)));
  } else {
    const __m128i over = _mm_cmpgt_epi32(_mm_castps_si128(scaled), _mm_set1_epi32(0x4EFFFFFF));
    if constexpr (kAlignedStore)
      _mm_store_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(r, over));
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_xor_si128(r, over));
  }
}

template <bool kAligned>
inline __m128 Load4(const float* p) {
  if constexpr (kAligned)
    return _mm_load_ps(p);
  else
    return _mm_loadu_ps(p);
}

// The shape of a float row: single elements until the leading pointer (the source for byte
// destinations, the destination otherwise) is 16-byte aligned, when it can be; a main loop of
// `block` elements (8, or 16 for a 16u row whose pointers are both aligned at levels 4 and 5),
// chosen once by the pointers' alignment and prefetching `ahead` bytes past the source where
// that is asked; then halving blocks of the vector width and single elements. `one(i)` converts
// element i; `four(i, alignedLoad, alignedStore)` converts elements i to i + 3.
template <bool kBySource, typename T, typename One, typename Four>
[[gnu::always_inline]] inline void ShapedRowF(const float* src, T* dst, int64_t len, bool wide16,
                                              int ahead, One one, Four four) {
  const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  int64_t i = 0;
  const uintptr_t lead = kBySource ? addr(src) : addr(dst);
  const size_t leadSize = kBySource ? sizeof(float) : sizeof(T);
  if (lead % leadSize == 0)
    for (; i < len && ((kBySource ? addr(src + i) : addr(dst + i)) & 15) != 0; ++i) one(i);
  const bool srcAligned = (addr(src + i) & 15) == 0, dstAligned = (addr(dst + i) & 15) == 0;
  const int64_t block = wide16 && srcAligned && dstAligned ? 16 : 8;
  const int64_t reach = ahead == 0 ? 0 : (block == 16 ? 128 : ahead) / 4;
  auto loop = [&](auto la, auto sa) {
    for (; i + block <= len; i += block) {
      if (reach != 0) _mm_prefetch(reinterpret_cast<const char*>(src + i + reach), _MM_HINT_T0);
      for (int64_t j = 0; j < block; j += 4) four(i + j, la, sa);
    }
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (srcAligned && dstAligned)
    loop(Yes{}, Yes{});
  else if (srcAligned)
    loop(Yes{}, No{});
  else if (dstAligned)
    loop(No{}, Yes{});
  else
    loop(No{}, No{});
  for (int64_t half = block / 2; half >= 4; half /= 2)
    if (len - i >= half) {
      for (int64_t j = 0; j < half; j += 4) four(i + j, No{}, No{});
      i += half;
    }
  for (; i < len; ++i) one(i);
}

template <Kind K, typename T>
inline void RowF(const float* src, T* dst, int64_t len, int32_t rnd, int32_t sf, float k) {
  // Levels 4 and 5: 16u in blocks of 16 when both pointers align, 8s and 8u prefetching.
  constexpr bool kWide16 = K == k16u && VEXA_LEVEL >= VEXA_LEVEL_SSE41;
  constexpr int kAhead = VEXA_LEVEL < VEXA_LEVEL_SSE41 || K == k32s ? 0 : K == k16u ? 96 : 64;
  FlagProtocol(
      rnd,
      [&] {
        const __m128 vk = _mm_set1_ps(k);
        ShapedRowF<K == k8s || K == k8u>(
            src, dst, len, kWide16, kAhead,
            [&](int64_t i) {
              const float v = BoundF<K>(sf != 0 ? src[i] * k : src[i]);
              Put(dst + i, Narrow<K>(CvtF(v, rnd != 0), Bits(v)));
            },
            [&](int64_t i, auto la, auto sa) {
              __m128 v = Load4<decltype(la)::value>(src + i);
              if (sf != 0) v = _mm_mul_ps(v, vk);
              v = BoundV<K>(v);
              NarrowStore4<K, decltype(sa)::value>(
                  dst + i, rnd != 0 ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v), v);
            });
      },
      [&] {
        if (K == k16u) return;
        for (int64_t i = 0; i < len; ++i)
          if (IsNanBits(Bits(src[i]))) dst[i] = 0;
      });
}

// The shape of a double row: one element when the destination is 4- but not 8-byte aligned, then
// blocks of 4 (two 16-byte loads, two 8-byte stores), then 2 and 1. `two(i)` converts elements i
// and i + 1 into the low 64 bits of its result.
template <typename One, typename Two>
[[gnu::always_inline]] inline void ShapedRowD(int32_t* dst, int64_t len, One one, Two two) {
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 7) == 4) one(i++);
  auto store = [&](int64_t at, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), v);
  };
  for (; i + 4 <= len; i += 4) {
    store(i, two(i));
    store(i + 2, two(i + 2));
  }
  if (len - i >= 2) {
    store(i, two(i));
    i += 2;
  }
  if (i < len) one(i);
}

[[maybe_unused]] inline void Row64f(const double* src, int32_t* dst, int64_t len, int32_t rnd,
                                    int32_t sf, double k) {
  FlagProtocol(
      rnd,
      [&] {
        const __m128d vk = _mm_set1_pd(k), top = _mm_set1_pd(2147483647.0);
        ShapedRowD(
            dst, len,
            [&](int64_t i) {
              dst[i] = CvtD(MinD(sf != 0 ? src[i] * k : src[i], 2147483647.0), rnd != 0);
            },
            [&](int64_t i) {
              __m128d v = _mm_loadu_pd(src + i);
              if (sf != 0) v = _mm_mul_pd(v, vk);
              v = _mm_min_pd(v, top);  // the sample first: a NaN gives the bound
              return rnd != 0 ? _mm_cvtpd_epi32(v) : _mm_cvttpd_epi32(v);
            });
      },
      [&] {
        for (int64_t i = 0; i < len; ++i)
          if (IsNanD(src + i)) dst[i] = 0;
      });
}

// Half away from zero under the caller's rounding toward zero (32s forces it itself): 0.5 added
// to the magnitude (8s, 32s, 64f) or to the bounded value (8u, 16u), then truncated.
template <Kind K, typename T>
inline void Rnd2F(const float* src, T* dst, int64_t len, int32_t sf, float k) {
  const uint32_t saved = GetCsr();
  if (K == k32s && (saved & kRcMask) != kRcZero) SetCsr((saved | kRcZero) & ~kDaz);
  const __m128 vk = _mm_set1_ps(k), half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
  ShapedRowF<K != k32s>(
      src, dst, len, false, 0,
      [&](int64_t i) {
        const float v = BoundF<K>(sf != 0 ? src[i] * k : src[i]);
        float h;
        if (K == k8u || K == k16u) {
          h = _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(v), _mm_set_ss(0.5f)));
        } else {
          const uint32_t b = Bits(v);
          const float m =
              _mm_cvtss_f32(_mm_add_ss(_mm_set_ss(FromBits(b & 0x7FFFFFFFu)), _mm_set_ss(0.5f)));
          h = FromBits(Bits(m) | (b & 0x80000000u));
        }
        Put(dst + i, Narrow<K>(CvtF(h, false), Bits(v)));
      },
      [&](int64_t i, auto la, auto sa) {
        __m128 v = Load4<decltype(la)::value>(src + i);
        if (sf != 0) v = _mm_mul_ps(v, vk);
        v = BoundV<K>(v);
        __m128 h;
        if (K == k8u || K == k16u)
          h = _mm_add_ps(v, half);
        else
          h = _mm_or_ps(_mm_add_ps(_mm_andnot_ps(sign, v), half), _mm_and_ps(v, sign));
        NarrowStore4<K, decltype(sa)::value>(dst + i, _mm_cvttps_epi32(h), v);
      });
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidFlag)) SetCsr(saved & 0xFFBFu);
}

inline void Rnd2D(const double* src, int32_t* dst, int64_t len, int32_t sf, double k) {
  const uint32_t saved = GetCsr();
  const __m128d vk = _mm_set1_pd(k), top = _mm_set1_pd(2147483647.0), half = _mm_set1_pd(0.5),
                sign = _mm_set1_pd(-0.0);
  ShapedRowD(
      dst, len,
      [&](int64_t i) {
        const double v = MinD(sf != 0 ? src[i] * k : src[i], 2147483647.0);
        uint64_t b;
        std::memcpy(&b, &v, 8);
        uint64_t mb = b & 0x7FFFFFFFFFFFFFFFull;
        double m;
        std::memcpy(&m, &mb, 8);
        m = _mm_cvtsd_f64(_mm_add_sd(_mm_set_sd(m), _mm_set_sd(0.5)));
        std::memcpy(&mb, &m, 8);
        mb |= b & 0x8000000000000000ull;
        std::memcpy(&m, &mb, 8);
        dst[i] = CvtD(m, false);
      },
      [&](int64_t i) {
        __m128d v = _mm_loadu_pd(src + i);
        if (sf != 0) v = _mm_mul_pd(v, vk);
        v = _mm_min_pd(v, top);
        const __m128d h = _mm_or_pd(_mm_add_pd(_mm_andnot_pd(sign, v), half), _mm_and_pd(v, sign));
        return _mm_cvttpd_epi32(h);
      });
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidFlag)) SetCsr(saved & 0xFFBFu);
}

// x / 2^sf, halves away from zero, saturated by sign; 1 <= sf <= 32 is the caller's.
inline int32_t Shift64sOne(int64_t v, int32_t sf) {
  const __int128 x = v;
  const __int128 r = (x + ((static_cast<__int128>(1) << (sf - 1)) - 1) + (x >= 0 ? 1 : 0)) >> sf;
  return static_cast<int32_t>(r > INT32_MAX ? INT32_MAX : r < INT32_MIN ? INT32_MIN : r);
}

// Two elements: (x >> sf) plus the carry of its low sf bits and the rounding bias (which cannot
// overflow), each lane saturated by its sign where its high half is not the low half's sign.
inline __m128i Shift64sPair(__m128i x, int32_t sf) {
  const __m128i count = _mm_cvtsi32_si128(sf);
  const __m128i sign = _mm_srai_epi32(_mm_shuffle_epi32(x, _MM_SHUFFLE(3, 3, 1, 1)), 31);
  const __m128i shifted =
      _mm_or_si128(_mm_srl_epi64(x, count), _mm_sll_epi64(sign, _mm_cvtsi32_si128(64 - sf)));
  const __m128i one = _mm_set_epi32(0, 1, 0, 1);
  const __m128i low = _mm_and_si128(x, _mm_sub_epi64(_mm_sll_epi64(one, count), one));
  const __m128i bias = _mm_add_epi64(_mm_sll_epi64(one, _mm_cvtsi32_si128(sf - 1)), sign);
  const __m128i q = _mm_add_epi64(shifted, _mm_srl_epi64(_mm_add_epi64(low, bias), count));
  const __m128i lowSign = _mm_shuffle_epi32(_mm_srai_epi32(q, 31), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i fits = _mm_shuffle_epi32(_mm_cmpeq_epi32(q, lowSign), _MM_SHUFFLE(3, 3, 1, 1));
  const __m128i saturated = _mm_xor_si128(_mm_set1_epi32(INT32_MAX), sign);
  const __m128i r = _mm_or_si128(_mm_and_si128(fits, q), _mm_andnot_si128(fits, saturated));
  return _mm_shuffle_epi32(r, _MM_SHUFFLE(2, 0, 2, 0));  // the two results in the low 64 bits
}

// No head: groups of four (two pairs) in one 16-byte store, then single elements.
inline void Shift64s(const int64_t* src, int32_t* dst, int64_t len, int32_t sf) {
  int64_t i = 0;
  for (; i + 4 <= len; i += 4) {
    const __m128i a = Shift64sPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), sf);
    const __m128i b =
        Shift64sPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 2)), sf);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi64(a, b));
  }
  for (; i < len; ++i) dst[i] = Shift64sOne(src[i], sf);
}

// Destination elements of 8 bytes: single elements until the destination is 16-byte aligned
// (when it can be), blocks of 8 through `pair(i)` (elements i and i + 1), stored aligned, or
// non-temporally with a fence when more than the level's threshold plus 8 are left after the
// head; the rest one at a time.
template <typename One, typename Pair>
[[gnu::always_inline]] inline void WidenTo64f(double* dst, int64_t len, int64_t threshold, One one,
                                              Pair pair) {
  const auto misaligned = [&](int64_t at) { return (reinterpret_cast<uintptr_t>(dst + at) & 15); };
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 7) == 0)
    for (; i < len && misaligned(i) != 0; ++i) dst[i] = one(i);
  auto loop = [&](auto store) {
    for (; i + 8 <= len; i += 8)
      for (int64_t j = 0; j < 8; j += 2) store(dst + i + j, pair(i + j));
  };
  if (misaligned(i) != 0) {
    loop([](double* d, __m128d v) { _mm_storeu_pd(d, v); });
  } else if (len - i > threshold + 8) {
    loop([](double* d, __m128d v) { _mm_stream_pd(d, v); });
    _mm_sfence();
  } else {
    loop([](double* d, __m128d v) { _mm_store_pd(d, v); });
  }
  for (; i < len; ++i) dst[i] = one(i);
}

// Two 16-bit values sign-extended into the low 32-bit lanes.
inline __m128i Two16s(const int16_t* p) {
  int32_t two;
  std::memcpy(&two, p, 4);
  const __m128i w = _mm_cvtsi32_si128(two);
  return _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
}

// Half precision. 16s to 16f: the single's pattern rounded (nearest even) or not on the 13 bits
// dropped, the exponent rebiased by a saturating subtraction on the upper 16 bits.
[[maybe_unused]] inline uint16_t HalfOf16s(int16_t x, bool nearest) {
  const uint32_t b = Bits(_mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), x)));
  uint32_t m = b & 0x7FFFFFFFu;
  if (nearest) m += 0xFFFu + ((m >> 13) & 1u);
  const uint32_t hi = (m >> 16) > 0x3800u ? (m >> 16) - 0x3800u : 0u;
  m = (hi << 16) | (m & 0xFFFFu);
  return static_cast<uint16_t>((m >> 13) | ((b >> 16) & 0x8000u));
}

// 16f to 16s: NaN 0, infinities and every scaled value beyond 16 bits saturate by sign, finite
// values vanish for sf above 16; the rest convert truncated or in the rounding in force.
[[maybe_unused]] inline int16_t SixteenOfHalf(uint16_t h, bool nearest, int32_t sf) {
  const bool neg = (h & 0x8000u) != 0;
  const uint32_t e = (h >> 10) & 31u, f = h & 0x3FFu;
  if (e == 31) return f != 0 ? 0 : neg ? -32768 : 32767;
  if (sf > 16) return 0;
  const int32_t s = sf < -64 ? -64 : sf;  // beyond, every nonzero value saturates anyway
  double v = e == 0 ? std::ldexp(static_cast<double>(f), -24 - s)
                    : std::ldexp(static_cast<double>(f | 0x400u), static_cast<int32_t>(e) - 25 - s);
  if (neg) v = -v;
  if (v >= 2147483648.0) return 32767;
  if (v <= -2147483649.0) return -32768;
  const int32_t r = nearest ? _mm_cvtsd_si32(_mm_set_sd(v)) : _mm_cvttsd_si32(_mm_set_sd(v));
  return static_cast<int16_t>(Clamp(r, -32768, 32767));
}

// 16f to 32f: the fields moved into single position (exponent 31 to all ones), then times 2^112,
// which rebiases and turns subnormal halves normal (a zero of its sign under denormals-are-zero).
[[maybe_unused]] inline float SingleOfHalf(uint16_t h) {
  uint32_t b = (static_cast<uint32_t>(h & 0x7FFFu) << 13);
  if ((h & 0x7C00u) == 0x7C00u) b |= 0x7F800000u;
  b |= static_cast<uint32_t>(h & 0x8000u) << 16;
  return _mm_cvtss_f32(_mm_mul_ss(_mm_set_ss(FromBits(b)), _mm_set_ss(FromBits(0x77800000u))));
}

// 32f to 16f: the magnitude bounded (a NaN passes), times 2^-112 in the rounding in force, its
// pattern rounded to nearest even and saturated at 0x7FFF, or truncated and masked to 15 bits.
[[maybe_unused]] inline uint16_t HalfOfSingle(float x, bool nearest) {
  const uint32_t b = Bits(x);
  const float m = FromBits(b & 0x7FFFFFFFu);
  float bound;
  if (nearest)
    bound = 65536.0f;
  else
    bound = (b & 0x7FFFFFFFu) == 0x7F800000u ? 65536.0f : FromBits(0x477FFFFFu);
  const __m128 c = _mm_min_ss(_mm_set_ss(bound), _mm_set_ss(m));
  uint32_t p = Bits(_mm_cvtss_f32(_mm_mul_ss(c, _mm_set_ss(FromBits(0x07800000u)))));
  uint32_t h;
  if (nearest) {
    p += 0xFFFu + ((p >> 13) & 1u);
    h = p >> 13;
    if (h > 0x7FFFu) h = 0x7FFFu;
  } else {
    h = (p >> 13) & 0x7FFFu;
  }
  return static_cast<uint16_t>(h | ((b >> 16) & 0x8000u));
}

// The same conversions four lanes at a time (32-bit lanes in, the result in each lane's low 16
// bits or as a single), so that a block gives each element what the single-element path gives.
[[maybe_unused]] inline __m128i HalfOf16sV(__m128i x, bool nearest) {
  const __m128i b = _mm_castps_si128(_mm_cvtepi32_ps(x));
  __m128i m = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
  if (nearest)
    m = _mm_add_epi32(m, _mm_add_epi32(_mm_set1_epi32(0xFFF),
                                       _mm_and_si128(_mm_srli_epi32(m, 13), _mm_set1_epi32(1))));
  m = _mm_subs_epu16(m, _mm_set1_epi32(0x38000000));  // the upper half only, stopping at 0
  return _mm_or_si128(_mm_srli_epi32(m, 13),
                      _mm_and_si128(_mm_srli_epi32(b, 16), _mm_set1_epi32(0x8000)));
}

[[maybe_unused]] inline __m128 SingleOfHalfV(__m128i h) {
  const __m128i exp = _mm_set1_epi32(0x7C00);
  __m128i b = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13);
  b = _mm_or_si128(
      b, _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(h, exp), exp), _mm_set1_epi32(0x7F800000)));
  b = _mm_or_si128(b, _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16));
  return _mm_mul_ps(_mm_castsi128_ps(b), _mm_castsi128_ps(_mm_set1_epi32(0x77800000)));
}

// Four halves packed into the low 64 bits (each lane at most 0x7FFF before the sign goes in).
[[maybe_unused]] inline __m128i HalfOfSingleV(__m128 x, bool nearest) {
  const __m128i b = _mm_castps_si128(x);
  const __m128i mb = _mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF));
  __m128 bound;
  if (nearest) {
    bound = _mm_set1_ps(65536.0f);
  } else {
    const __m128i inf = _mm_cmpeq_epi32(mb, _mm_set1_epi32(0x7F800000));
    bound = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(inf, _mm_set1_epi32(0x47800000)),
                                          _mm_andnot_si128(inf, _mm_set1_epi32(0x477FFFFF))));
  }
  const __m128 c = _mm_min_ps(bound, _mm_castsi128_ps(mb));  // a NaN passes
  __m128i p = _mm_castps_si128(_mm_mul_ps(c, _mm_castsi128_ps(_mm_set1_epi32(0x07800000))));
  __m128i h;
  if (nearest) {
    p = _mm_add_epi32(p, _mm_add_epi32(_mm_set1_epi32(0xFFF),
                                       _mm_and_si128(_mm_srli_epi32(p, 13), _mm_set1_epi32(1))));
    h = _mm_packs_epi32(_mm_srli_epi32(p, 13), _mm_setzero_si128());  // saturates at 0x7FFF
  } else {
    h = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p, 13), _mm_set1_epi32(0x7FFF)),
                        _mm_setzero_si128());
  }
  const __m128i sign = _mm_packs_epi32(_mm_srai_epi32(b, 16), _mm_setzero_si128());
  return _mm_or_si128(h, _mm_and_si128(sign, _mm_set1_epi16(-32768)));
}

// h times 2^-s for finite halves is exact in single precision (11 bits, exponents -40 to 79 for
// -64 <= s <= 16), so the single converts as the exact value does; bounded to the 16-bit range
// first, it converts to the saturated result in either rounding.
[[maybe_unused]] inline __m128i SixteenOfHalfV(__m128i h, bool nearest, int32_t sf) {
  if (sf > 16) {  // only infinities survive
    const __m128i mag = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
    const __m128i inf = _mm_cmpeq_epi32(mag, _mm_set1_epi32(0x7C00));
    const __m128i neg = _mm_cmpgt_epi32(h, _mm_set1_epi32(0x7FFF));
    return _mm_and_si128(inf, _mm_xor_si128(_mm_set1_epi32(32767), neg));
  }
  const int32_t s = sf < -64 ? -64 : sf;
  const __m128i e = _mm_and_si128(_mm_srli_epi32(h, 10), _mm_set1_epi32(31));
  const __m128i f = _mm_and_si128(h, _mm_set1_epi32(0x3FF));
  const __m128i normal = _mm_cmpgt_epi32(e, _mm_setzero_si128());
  const __m128i mant = _mm_or_si128(f, _mm_and_si128(normal, _mm_set1_epi32(0x400)));
  // 2^(max(e, 1) - 25 - s) as a single: exponent field max(e, 1) + 102 - s.
  const __m128i e1 =
      _mm_or_si128(_mm_and_si128(normal, e), _mm_andnot_si128(normal, _mm_set1_epi32(1)));
  const __m128i field = _mm_add_epi32(e1, _mm_set1_epi32(102 - s));
  __m128 v = _mm_mul_ps(_mm_cvtepi32_ps(mant), _mm_castsi128_ps(_mm_slli_epi32(field, 23)));
  v = _mm_or_ps(v, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16)));
  v = _mm_max_ps(_mm_min_ps(v, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
  const __m128i r16 = nearest ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
  // Exponent 31: a NaN 0, an infinity the bound of its sign.
  const __m128i special = _mm_cmpeq_epi32(e, _mm_set1_epi32(31));
  const __m128i inf = _mm_and_si128(special, _mm_cmpeq_epi32(f, _mm_setzero_si128()));
  const __m128i neg = _mm_cmpgt_epi32(h, _mm_set1_epi32(0x7FFF));
  const __m128i infValue = _mm_and_si128(inf, _mm_xor_si128(_mm_set1_epi32(32767), neg));
  return _mm_or_si128(_mm_andnot_si128(special, r16), infValue);
}

// The low 16 bits of two sets of four 32-bit lanes, in order.
inline __m128i PackLow16(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}

// The shape of a half-precision row: single elements until the destination is 16-byte aligned
// (when it can be; `bySourceFirst` aligns the source instead and then, when that leaves the
// destination 8- but not 16-byte aligned, runs one block of 4), blocks of 8 in one of three loops
// (both aligned, destination aligned only, destination not aligned; with the source aligned
// first, also source aligned only), then 4, 2 and 1.
// `eight(s, d, la, sa)` converts 8 elements; the tail pieces go through it on a copy.
template <typename S, typename T, typename One, typename Eight>
[[gnu::always_inline]] inline void ShapedRowHalf(const S* src, T* dst, int64_t len,
                                                 bool bySourceFirst, One one, Eight eight) {
  const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  using Yes = std::true_type;
  using No = std::false_type;
  const auto piece = [&](int64_t at, int64_t n) {
    S s[8] = {};
    T d[8];
    std::memcpy(s, src + at, sizeof(S) * n);
    eight(s, d, No{}, No{});
    std::memcpy(dst + at, d, sizeof(T) * n);
  };
  int64_t i = 0;
  if (bySourceFirst) {
    if (addr(src) % sizeof(S) == 0)
      for (; i < len && (addr(src + i) & 15) != 0; ++i) one(i);
    if ((addr(dst + i) & 15) == 8 && len - i >= 4) {
      piece(i, 4);
      i += 4;
    }
  } else if (addr(dst) % sizeof(T) == 0) {
    for (; i < len && (addr(dst + i) & 15) != 0; ++i) one(i);
  }
  auto loop = [&](auto la, auto sa) {
    for (; i + 8 <= len; i += 8) eight(src + i, dst + i, la, sa);
  };
  const bool dstAligned = (addr(dst + i) & 15) == 0, srcAligned = (addr(src + i) & 15) == 0;
  if (dstAligned && srcAligned)
    loop(Yes{}, Yes{});
  else if (dstAligned)
    loop(No{}, Yes{});
  else if (bySourceFirst && srcAligned)  // the source was aligned first
    loop(Yes{}, No{});
  else
    loop(No{}, No{});
  for (int64_t n = 4; n >= 2; n /= 2)
    if (len - i >= n) {
      piece(i, n);
      i += n;
    }
  if (i < len) one(i);
}

template <bool kAligned>
inline __m128i LoadI(const void* p) {
  if constexpr (kAligned)
    return _mm_load_si128(static_cast<const __m128i*>(p));
  else
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
template <bool kAligned>
inline void StoreI(void* p, __m128i v) {
  if constexpr (kAligned)
    _mm_store_si128(static_cast<__m128i*>(p), v);
  else
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

#if VEXA_LEVEL == VEXA_LEVEL_SSE3
constexpr int64_t kNt32f64f = 174762, kNt16s64f = 209715;
#else
[[maybe_unused]] constexpr int64_t kNt32f64f = 349525, kNt16s64f = 419430;
#endif

}  // namespace

#if VEXA_LEVEL != VEXA_LEVEL_SSSE3
// First unit: rounding flag.
void VEXA_FN(vexa_own_Convert32f8sRow)(const float* src, int8_t* dst, int32_t len, int32_t rnd,
                                       int32_t sf) {
  VEXA_UPPER_CLEAR;
  RowF<k8s>(src, dst, len, rnd, sf,
            sf ? _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32f)(sf)) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f8uRow)(const float* src, uint8_t* dst, int32_t len, int32_t rnd,
                                       int32_t sf) {
  VEXA_UPPER_CLEAR;
  RowF<k8u>(src, dst, len, rnd, sf,
            sf ? _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32f)(sf)) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f16uRow)(const float* src, uint16_t* dst, int32_t len, int32_t rnd,
                                        int32_t sf) {
  VEXA_UPPER_CLEAR;
  RowF<k16u>(src, dst, len, rnd, sf,
             sf ? _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32f)(sf)) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f32sRow)(const float* src, int32_t* dst, int32_t len, int32_t rnd,
                                        int32_t sf) {
  VEXA_UPPER_CLEAR;
  RowF<k32s>(src, dst, len, rnd, sf,
             sf ? _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32f)(sf)) : 1.0f);
}

// Half-precision kernels of levels 1, 4 and 5; they leave the control register alone.
void VEXA_FN(vexa_own_Convert16s16fRow)(const int16_t* src, uint16_t* dst, int32_t len,
                                        int32_t rnd) {
  VEXA_UPPER_CLEAR;
  const bool nearest = rnd != 0;
  ShapedRowHalf(
      src, dst, len, false, [&](int64_t i) { dst[i] = HalfOf16s(src[i], nearest); },
      [&](const int16_t* s, uint16_t* d, auto la, auto sa) {
        const __m128i x = LoadI<decltype(la)::value>(s);
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
        const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        StoreI<decltype(sa)::value>(d, PackLow16(HalfOf16sV(lo, nearest), HalfOf16sV(hi, nearest)));
      });
}
void VEXA_FN(vexa_own_Convert16f16sRow)(const uint16_t* src, int16_t* dst, int32_t len, int32_t rnd,
                                        int32_t sf) {
  VEXA_UPPER_CLEAR;
  const bool nearest = rnd != 0;
  ShapedRowHalf(
      src, dst, len, false, [&](int64_t i) { dst[i] = SixteenOfHalf(src[i], nearest, sf); },
      [&](const uint16_t* s, int16_t* d, auto la, auto sa) {
        const __m128i x = LoadI<decltype(la)::value>(s), z = _mm_setzero_si128();
        StoreI<decltype(sa)::value>(
            d, PackLow16(SixteenOfHalfV(_mm_unpacklo_epi16(x, z), nearest, sf),
                         SixteenOfHalfV(_mm_unpackhi_epi16(x, z), nearest, sf)));
      });
}
void VEXA_FN(vexa_own_Convert16f32fRow)(const uint16_t* src, float* dst, int32_t len) {
  VEXA_UPPER_CLEAR;
  ShapedRowHalf(
      src, dst, len, false, [&](int64_t i) { dst[i] = SingleOfHalf(src[i]); },
      [&](const uint16_t* s, float* d, auto la, auto sa) {
        const __m128i x = LoadI<decltype(la)::value>(s), z = _mm_setzero_si128();
        StoreI<decltype(sa)::value>(d, _mm_castps_si128(SingleOfHalfV(_mm_unpacklo_epi16(x, z))));
        StoreI<decltype(sa)::value>(d + 4,
                                    _mm_castps_si128(SingleOfHalfV(_mm_unpackhi_epi16(x, z))));
      });
}
void VEXA_FN(vexa_own_Convert32f16fRow)(const float* src, uint16_t* dst, int32_t len, int32_t rnd) {
  VEXA_UPPER_CLEAR;
  const bool nearest = rnd != 0;
  ShapedRowHalf(
      src, dst, len, nearest, [&](int64_t i) { dst[i] = HalfOfSingle(src[i], nearest); },
      [&](const float* s, uint16_t* d, auto la, auto sa) {
        const __m128i lo = HalfOfSingleV(_mm_castsi128_ps(LoadI<decltype(la)::value>(s)), nearest);
        const __m128i hi =
            HalfOfSingleV(_mm_castsi128_ps(LoadI<decltype(la)::value>(s + 4)), nearest);
        StoreI<decltype(sa)::value>(d, _mm_unpacklo_epi64(lo, hi));
      });
}
#endif
#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSE41
void VEXA_FN(vexa_own_Convert64f32sRow)(const double* src, int32_t* dst, int32_t len, int32_t rnd,
                                        int32_t sf) {
  VEXA_UPPER_CLEAR;
  Row64f(src, dst, len, rnd, sf, sf ? _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32f)(sf)) : 1.0);
}
#endif

// Second unit: half away from zero. Level 2's scale routine is its sample conversion's.
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
#define VEXA_RND2_SCALE(sf) _mm_cvtss_f32(vexa_own_ScaleFactor32f_ssse3(sf))
#else
#define VEXA_RND2_SCALE(sf) _mm_cvtss_f32(VEXA_FN(vexa_own_ScaleFactor32fAlt)(sf))
#endif
void VEXA_FN(vexa_own_Convert32f8sRowRnd2)(const float* src, int8_t* dst, int32_t len, int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2F<k8s>(src, dst, len, sf, sf ? VEXA_RND2_SCALE(sf) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f8uRowRnd2)(const float* src, uint8_t* dst, int32_t len,
                                           int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2F<k8u>(src, dst, len, sf, sf ? VEXA_RND2_SCALE(sf) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f16uRowRnd2)(const float* src, uint16_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2F<k16u>(src, dst, len, sf, sf ? VEXA_RND2_SCALE(sf) : 1.0f);
}
void VEXA_FN(vexa_own_Convert32f32sRowRnd2)(const float* src, int32_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2F<k32s>(src, dst, len, sf, sf ? VEXA_RND2_SCALE(sf) : 1.0f);
}
void VEXA_FN(vexa_own_Convert64f32sRowRnd2)(const double* src, int32_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2D(src, dst, len, sf, sf ? VEXA_RND2_SCALE(sf) : 1.0);
}
#undef VEXA_RND2_SCALE
void VEXA_FN(vexa_own_Convert64s32sRowRnd2)(const int64_t* src, int32_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Shift64s(src, dst, len, sf);
}

// Third unit: the double-precision conversions (level 5 has no 32f/64f pair).
#if VEXA_LEVEL != VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_Convert32f64f)(const float* src, double* dst, int32_t len) {
  VEXA_UPPER_CLEAR;
  WidenTo64f(
      dst, len, kNt32f64f, [&](int64_t i) { return static_cast<double>(src[i]); },
      [&](int64_t i) {
        return _mm_cvtps_pd(
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
      });
}
// Bounded to the largest single first (a NaN gives the upper bound), then rounded in force: single
// elements until the source is 16-byte aligned (when it can be), blocks of 8 through aligned
// loads with 8-byte stores (4-byte ones for a destination not 8-byte aligned), the rest one at a
// time.
void VEXA_FN(vexa_own_Convert64f32f)(const double* src, float* dst, int32_t len) {
  VEXA_UPPER_CLEAR;
  const double hi = 3.4028234663852886e+38;
  const auto one = [&](int64_t i) {
    const __m128d v = _mm_max_sd(_mm_min_sd(_mm_set_sd(src[i]), _mm_set_sd(hi)), _mm_set_sd(-hi));
    dst[i] = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), v));
  };
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(src) & 7) == 0)
    for (; i < len && (reinterpret_cast<uintptr_t>(src + i) & 15) != 0; ++i) one(i);
  const __m128d top = _mm_set1_pd(hi), bottom = _mm_set1_pd(-hi);
  auto loop = [&](auto load, auto store) {
    for (; i + 8 <= len; i += 8)
      for (int64_t j = 0; j < 8; j += 2)
        store(dst + i + j, _mm_cvtpd_ps(_mm_max_pd(_mm_min_pd(load(src + i + j), top), bottom)));
  };
  const auto aligned = [](const double* p) { return _mm_load_pd(p); };
  const auto unaligned = [](const double* p) { return _mm_loadu_pd(p); };
  const auto store8 = [](float* d, __m128 v) { _mm_storel_pi(reinterpret_cast<__m64*>(d), v); };
  const auto store4 = [](float* d, __m128 v) {
    _mm_store_ss(d, v);
    _mm_store_ss(d + 1, _mm_shuffle_ps(v, v, 1));
  };
  const bool srcAligned = (reinterpret_cast<uintptr_t>(src + i) & 15) == 0;
  const bool dst8 = (reinterpret_cast<uintptr_t>(dst + i) & 7) == 0;
  if (srcAligned && dst8)
    loop(aligned, store8);
  else if (srcAligned)
    loop(aligned, store4);
  else if (dst8)
    loop(unaligned, store8);
  else
    loop(unaligned, store4);
  for (; i < len; ++i) one(i);
}
#endif
void VEXA_FN(vexa_own_Convert16s64f)(const int16_t* src, double* dst, int32_t len) {
  VEXA_UPPER_CLEAR;
  WidenTo64f(
      dst, len, kNt16s64f, [&](int64_t i) { return static_cast<double>(src[i]); },
      [&](int64_t i) { return _mm_cvtepi32_pd(Two16s(src + i)); });
}
void VEXA_FN(vexa_own_Convert16s64fScaled)(const int16_t* src, double* dst, int32_t len,
                                           const double* factor) {
  VEXA_UPPER_CLEAR;
  const double k = *factor;
  const __m128d vk = _mm_set1_pd(k);
  WidenTo64f(
      dst, len, kNt16s64f,
      [&](int64_t i) { return _mm_cvtsd_f64(_mm_mul_sd(_mm_set_sd(src[i]), _mm_set_sd(k))); },
      [&](int64_t i) { return _mm_mul_pd(_mm_cvtepi32_pd(Two16s(src + i)), vk); });
}

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
namespace {

// Level 2's first unit: the exponent-field factor, no bound (the narrowing saturates), the
// invalid flag cleared on entry so that it marks only what this row raises, and a fix-up pass
// against 2^(31+sf) for the elements that overflowed 32 bits.
template <typename Pass, typename Fix>
inline void Ssse3Protocol(int32_t rnd, Pass pass, Fix fix) {
  const uint32_t saved = GetCsr();
  if (rnd != 0) {
    if (saved & (kRcMask | kInvalidFlag)) SetCsr(saved & 0x9FBEu);
  } else if (saved & kInvalidFlag) {
    SetCsr(saved & 0xFFBEu);
  }
  pass();
  const uint32_t now = GetCsr();
  const uint32_t keep = kRcMask | kInvalidFlag;
  if ((now ^ saved) & keep) SetCsr(((now & ~keep) | (saved & keep)) & ~kDaz);
  if (now & kInvalidFlag) fix();
}

inline int32_t Threshold(int32_t sf) {
  return static_cast<int32_t>(Bits(ExponentField(static_cast<int64_t>(sf) + 158, 0, 254)));
}
inline int32_t SBits(float f) { return static_cast<int32_t>(Bits(f)); }

// The shape of a level-2 row: single elements until the destination is aligned to `lead` bytes
// (when it can be), a main loop of `block` elements chosen once by the pointers' alignment, its
// prefetching variant (512 bytes past the source) where `prefetch(srcAligned, dstAligned)` allows
// it and more than 2048 elements are left, then halving blocks down to 2 and a single element.
// `run(i, n, la, sa)` converts n elements (a multiple of the vector width, or 2) from i.
template <typename S, typename T, typename One, typename Run, typename Prefetch>
[[gnu::always_inline]] inline void Ssse3Shape(const S* src, T* dst, int64_t len, uintptr_t lead,
                                              int64_t block, int64_t width, Prefetch prefetch,
                                              One one, Run run) {
  const auto addr = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  using Yes = std::true_type;
  using No = std::false_type;
  int64_t i = 0;
  if (addr(dst) % sizeof(T) == 0)
    for (; i < len && (addr(dst + i) & (lead - 1)) != 0; ++i) one(i);
  const bool srcAligned = (addr(src + i) & 15) == 0, dstAligned = (addr(dst + i) & 15) == 0;
  const bool ahead = len - i > 2048 && prefetch(srcAligned, dstAligned);
  auto loop = [&](auto la, auto sa) {
    if (ahead)
      for (; i + block <= len; i += block) {
        _mm_prefetch(reinterpret_cast<const char*>(src + i) + 512, _MM_HINT_T0);
        run(i, block, la, sa);
      }
    else
      for (; i + block <= len; i += block) run(i, block, la, sa);
  };
  if (srcAligned && dstAligned)
    loop(Yes{}, Yes{});
  else if (srcAligned)
    loop(Yes{}, No{});
  else if (dstAligned)
    loop(No{}, Yes{});
  else
    loop(No{}, No{});
  for (int64_t n = block / 2; n >= width; n /= 2)
    if (len - i >= n) {
      run(i, n, No{}, No{});
      i += n;
    }
  if (width > 2 && len - i >= 2) {
    run(i, 2, No{}, No{});
    i += 2;
  }
  if (i < len) one(i);
}

template <Kind K, typename T>
inline void Ssse3RowF(const float* src, T* dst, int64_t len, int32_t rnd, int32_t sf) {
  const float k = sf != 0 ? ExponentScale(sf) : 1.0f;
  const bool nearest = rnd != 0;
  const auto one = [&](int64_t i) {
    float v = src[i];
    if (K == k16u && SBits(v) <= 0) v = 0.0f;
    if (sf != 0) v = v * k;
    const int32_t r = CvtF(v, nearest);
    Put(dst + i, K == k32s ? static_cast<int64_t>(r) : Narrow<K>(r, 0));
  };
  const __m128 vk = _mm_set1_ps(k);
  // Four lanes: the same replacement, product, conversion and narrowing as one element.
  const auto four = [&](const float* s, T* d, auto la, auto sa) {
    __m128 v = Load4<decltype(la)::value>(s);
    if (K == k16u)
      v = _mm_and_ps(v,
                     _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_castps_si128(v), _mm_setzero_si128())));
    if (sf != 0) v = _mm_mul_ps(v, vk);
    const __m128i r = nearest ? _mm_cvtps_epi32(v) : _mm_cvttps_epi32(v);
    if constexpr (K == k32s) {
      if constexpr (decltype(sa)::value)
        _mm_store_si128(reinterpret_cast<__m128i*>(d), r);
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), r);
    } else {
      NarrowStore4<K>(d, r, v);
    }
  };
  const int64_t block = sf != 0 && K != k16u ? 32 : 16;
  Ssse3Protocol(
      rnd,
      [&] {
        Ssse3Shape(
            src, dst, len, 16, block, 4,
            [&](bool, bool dstAligned) {
              return sf == 0 && (K == k8s || K == k8u || (K == k32s && dstAligned));
            },
            one,
            [&](int64_t i, int64_t n, auto la, auto sa) {
              if (n == 2) {  // through a copy of the pair
                float s[4] = {src[i], src[i + 1], 0.0f, 0.0f};
                T d[4];
                four(s, d, std::false_type{}, std::false_type{});
                dst[i] = d[0];
                dst[i + 1] = d[1];
                return;
              }
              for (int64_t j = 0; j < n; j += 4) four(src + i + j, dst + i + j, la, sa);
            });
      },
      [&] {
        const int32_t t = Threshold(sf);
        for (int64_t i = 0; i < len; ++i) {
          const int32_t b = SBits(src[i]);
          if (K == k8s && b >= t && dst[i] == -128) dst[i] = b > 0x7F800000 ? 0 : 127;
          if (K == k8u && b >= t && b <= 0x7F800000 && dst[i] == 0) dst[i] = 255;
          if (K == k16u && b > 0x7F800000) dst[i] = 0;
          if (K == k32s && static_cast<int32_t>(dst[i]) == INT32_MIN) {
            if (b > 0x7F800000)
              dst[i] = 0;
            else if (b >= 0)
              dst[i] = INT32_MAX;
          }
        }
      });
}

inline void Ssse3Row64f(const double* src, int32_t* dst, int64_t len, int32_t rnd, int32_t sf) {
  int64_t field = 1023 - static_cast<int64_t>(sf);
  field = field < 0 ? 0 : field > 2047 ? 2047 : field;
  const uint64_t kb = static_cast<uint64_t>(field) << 52;
  double k;
  std::memcpy(&k, &kb, 8);
  const bool nearest = rnd != 0;
  const __m128d vk = _mm_set1_pd(k);
  const auto two = [&](const double* s, auto la) {
    __m128d v;
    if constexpr (decltype(la)::value)
      v = _mm_load_pd(s);
    else
      v = _mm_loadu_pd(s);
    if (sf != 0) v = _mm_mul_pd(v, vk);
    return nearest ? _mm_cvtpd_epi32(v) : _mm_cvttpd_epi32(v);
  };
  Ssse3Protocol(
      rnd,
      [&] {
        Ssse3Shape(
            src, dst, len, nearest && sf == 0 ? 16 : 8, 16, 2,
            [](bool srcAligned, bool) { return srcAligned; },
            [&](int64_t i) { dst[i] = CvtD(sf != 0 ? src[i] * k : src[i], nearest); },
            [&](int64_t i, int64_t n, auto la, auto sa) {
              if (n == 2) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), two(src + i, la));
                return;
              }
              for (int64_t j = 0; j < n; j += 4) {
                const __m128i r =
                    _mm_unpacklo_epi64(two(src + i + j, la), two(src + i + j + 2, la));
                if constexpr (decltype(sa)::value)
                  _mm_store_si128(reinterpret_cast<__m128i*>(dst + i + j), r);
                else
                  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + j), r);
              }
            });
      },
      [&] {
        for (int64_t i = 0; i < len; ++i) {
          uint64_t b;
          std::memcpy(&b, src + i, 8);
          const int32_t hi = static_cast<int32_t>(b >> 32);
          if (dst[i] != INT32_MIN) continue;
          if (hi > 0x7FF00000)
            dst[i] = 0;
          else if (hi >= 0)
            dst[i] = INT32_MAX;
        }
      });
}

}  // namespace

void vexa_own_Convert32f8sRow_ssse3(const float* src, int8_t* dst, int32_t len, int32_t rnd,
                                    int32_t sf) {
  Ssse3RowF<k8s>(src, dst, len, rnd, sf);
}
void vexa_own_Convert32f8uRow_ssse3(const float* src, uint8_t* dst, int32_t len, int32_t rnd,
                                    int32_t sf) {
  Ssse3RowF<k8u>(src, dst, len, rnd, sf);
}
void vexa_own_Convert32f16uRow_ssse3(const float* src, uint16_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf) {
  Ssse3RowF<k16u>(src, dst, len, rnd, sf);
}
void vexa_own_Convert32f32sRow_ssse3(const float* src, int32_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf) {
  Ssse3RowF<k32s>(src, dst, len, rnd, sf);
}
void vexa_own_Convert64f32sRow_ssse3(const double* src, int32_t* dst, int32_t len, int32_t rnd,
                                     int32_t sf) {
  Ssse3Row64f(src, dst, len, rnd, sf);
}
#endif

// Integers to floats: exact, but 32s to single, which rounds in force (above 2^24).
#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3
namespace {
// Four source elements widened to 32-bit lanes: bytes and 16-bit values interleaved (with
// themselves and an arithmetic shift for signed ones, with zero for unsigned ones).
template <typename S>
inline __m128i Widen4(const S* p) {
  if constexpr (sizeof(S) == 4) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (sizeof(S) == 2) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    if constexpr (std::is_signed_v<S>) return _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16);
    return _mm_unpacklo_epi16(w, _mm_setzero_si128());
  } else {
    int32_t four;
    std::memcpy(&four, p, 4);
    const __m128i b = _mm_cvtsi32_si128(four);
    if constexpr (std::is_signed_v<S>) {
      const __m128i w = _mm_unpacklo_epi8(b, b);
      return _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 24);
    }
    const __m128i z = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(b, z), z);
  }
}

// Single elements until the destination is 16-byte aligned (when it can be), blocks of 16 byte,
// 8 16-bit or 4 (level 1) or 8 (level 2) 32-bit sources with aligned or unaligned stores, chosen
// once, then blocks of four and single elements. The `Alt` set of level 1 runs blocks of 32 for
// 8s and 16-bit sources, reading them in 4- and 8-byte pieces as the first set does.
template <bool kAlt, typename S>
inline void ToSingle(const S* src, float* dst, int32_t len) {
  const auto one = [&](int64_t i) {
    dst[i] = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), static_cast<int32_t>(src[i])));
  };
  constexpr int64_t kBlock = kAlt             ? 32
                             : sizeof(S) == 1 ? 16
                             : sizeof(S) == 2 ? 8
                                              : (VEXA_LEVEL == VEXA_LEVEL_SSE3 ? 4 : 8);
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 3) == 0)
    for (; i < len && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) one(i);
  auto loop = [&](auto aligned) {
    for (; i + kBlock <= len; i += kBlock)
      for (int64_t j = 0; j < kBlock; j += 4) {
        const __m128 v = _mm_cvtepi32_ps(Widen4(src + i + j));
        if constexpr (decltype(aligned)::value)
          _mm_store_ps(dst + i + j, v);
        else
          _mm_storeu_ps(dst + i + j, v);
      }
  };
  if ((reinterpret_cast<uintptr_t>(dst + i) & 15) == 0)
    loop(std::true_type{});
  else
    loop(std::false_type{});
  for (int64_t n = kBlock / 2; n >= 4; n /= 2)
    if (len - i >= n) {
      for (int64_t j = 0; j < n; j += 4)
        _mm_storeu_ps(dst + i + j, _mm_cvtepi32_ps(Widen4(src + i + j)));
      i += n;
    }
  for (; i < len; ++i) one(i);
}

// The `Alt` 32s to single: single elements until the destination is 8-byte aligned, blocks of 16
// converted two at a time from 8-byte pieces (prefetching 512 bytes ahead of the source when at
// least 4096 elements are left), then pairs and a last element.
inline void ToSinglePairs(const int32_t* src, float* dst, int32_t len) {
  const auto one = [&](int64_t i) {
    dst[i] = _mm_cvtss_f32(_mm_cvtsi32_ss(_mm_setzero_ps(), src[i]));
  };
  const auto pair = [&](int64_t i) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    _mm_storel_pi(reinterpret_cast<__m64*>(dst + i), _mm_cvtepi32_ps(v));
  };
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 7) == 4) one(i++);
  if (len - i >= 4096)
    for (; i + 16 <= len; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(src + i) + 512, _MM_HINT_T0);
      for (int64_t j = 0; j < 16; j += 2) pair(i + j);
    }
  else
    for (; i + 16 <= len; i += 16)
      for (int64_t j = 0; j < 16; j += 2) pair(i + j);
  for (; i + 2 <= len; i += 2) pair(i);
  if (i < len) one(i);
}

// One element when the destination is 8- but not 16-byte aligned, blocks of 4 (16 for the `Alt`
// set), then blocks of 4 and single ones.
template <int64_t kBlock>
inline void ToDouble(const int32_t* src, double* dst, int32_t len) {
  int64_t i = 0;
  if ((reinterpret_cast<uintptr_t>(dst) & 15) == 8) {
    dst[0] = static_cast<double>(src[0]);
    i = 1;
  }
  const bool aligned = (reinterpret_cast<uintptr_t>(dst + i) & 15) == 0;
  const auto four = [&](int64_t at, bool alignedStore) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    const __m128d lo = _mm_cvtepi32_pd(v), hi = _mm_cvtepi32_pd(_mm_srli_si128(v, 8));
    if (alignedStore) {
      _mm_store_pd(dst + at, lo);
      _mm_store_pd(dst + at + 2, hi);
    } else {
      _mm_storeu_pd(dst + at, lo);
      _mm_storeu_pd(dst + at + 2, hi);
    }
  };
  for (; i + kBlock <= len; i += kBlock)
    for (int64_t j = 0; j < kBlock; j += 4) four(i + j, aligned);
  for (; i + 4 <= len; i += 4) four(i, aligned);
  for (; i < len; ++i) dst[i] = static_cast<double>(src[i]);
}
}  // namespace
#define VEXA_INT_TO_FLOAT(suffix, alt, toSingle32, doubleBlock)                          \
  void vexa_own_Convert8s32fRow##suffix(const int8_t* src, float* dst, int32_t len) {    \
    ToSingle<alt>(src, dst, len);                                                        \
  }                                                                                      \
  void vexa_own_Convert8u32fRow##suffix(const uint8_t* src, float* dst, int32_t len) {   \
    ToSingle<false>(src, dst, len);                                                      \
  }                                                                                      \
  void vexa_own_Convert16s32fRow##suffix(const int16_t* src, float* dst, int32_t len) {  \
    ToSingle<alt>(src, dst, len);                                                        \
  }                                                                                      \
  void vexa_own_Convert16u32fRow##suffix(const uint16_t* src, float* dst, int32_t len) { \
    ToSingle<alt>(src, dst, len);                                                        \
  }                                                                                      \
  void vexa_own_Convert32s64fRow##suffix(const int32_t* src, double* dst, int32_t len) { \
    ToDouble<doubleBlock>(src, dst, len);                                                \
  }                                                                                      \
  void vexa_own_Convert32s32fRow##suffix(const int32_t* src, float* dst, int32_t len) {  \
    toSingle32(src, dst, len);                                                           \
  }
#if VEXA_LEVEL == VEXA_LEVEL_SSE3
VEXA_INT_TO_FLOAT(_sse3, false, ToSingle<false>, 4)
VEXA_INT_TO_FLOAT(Alt_sse3, true, ToSinglePairs, 16)
#else
VEXA_INT_TO_FLOAT(_ssse3, false, ToSingle<false>, 4)
#endif
#undef VEXA_INT_TO_FLOAT
#endif

}  // namespace vexa::provider

#endif
