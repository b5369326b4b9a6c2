// Float and 16-bit sample conversion at one processor level (compiled once per level; level 3
// runs level 2's variants and builds nothing here). Levels 1 to 5 check the arguments and hand
// the row to kernels that keep the caller's rounding control and invalid flag; the generic level
// never touches the control register; levels 6 and 7 do the work in routines of their own.
//
// Every float-to-integer step is a conversion instruction (out of range and NaN give the
// integer-indefinite value -2^31), never a C++ cast.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/core/core_levels.h"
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

namespace vexa::provider {
namespace {

// One float read or written at any byte address: rows may start anywhere, and a float accessed
// through a misaligned pointer is undefined even where the instruction would take it.
[[maybe_unused]] inline __m128 LoadSs(const float* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return _mm_set_ss(v);
}

[[maybe_unused]] inline void StoreSs(float* p, __m128 v) {
  const float x = _mm_cvtss_f32(v);
  std::memcpy(p, &x, sizeof x);
}

[[maybe_unused]] inline int16_t Lane0(__m128i packed) {
  return static_cast<int16_t>(_mm_extract_epi16(packed, 0));
}

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC

// The generic clamp: min(32767, y), then max(-32768, that); a NaN passes both.
inline __m128 ClampGeneric(float y) {
  return _mm_max_ss(_mm_set_ss(-32768.0f), _mm_min_ss(_mm_set_ss(32767.0f), _mm_set_ss(y)));
}
inline int16_t Low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// The generic form's four lanes: clamped as ClampGeneric, converted by `mode` (0 truncating, 1 in
// the current rounding, else ties away by truncation alone), the low 16 bits of each.
inline __m128i GenericLanes(__m128 y, int32_t mode) {
  const __m128 c = _mm_max_ps(_mm_set1_ps(-32768.0f), _mm_min_ps(_mm_set1_ps(32767.0f), y));
  __m128i r;
  if (mode == 0) {
    r = _mm_cvttps_epi32(c);
  } else if (mode == 1) {
    r = _mm_cvtps_epi32(c);
  } else {
    const __m128 a = _mm_andnot_ps(_mm_set1_ps(-0.0f), c);
    r = _mm_srai_epi32(_mm_add_epi32(_mm_cvttps_epi32(_mm_add_ps(a, a)), _mm_set1_epi32(1)), 1);
    const __m128i negative = _mm_castps_si128(_mm_cmplt_ps(y, _mm_setzero_ps()));
    r = _mm_sub_epi32(_mm_xor_si128(r, negative), negative);
  }
  // Low 16 bits: sign-extended in place, so the signed pack keeps them exactly.
  return _mm_srai_epi32(_mm_slli_epi32(r, 16), 16);
}

// The generic row: modes 0 and 1 from 8 elements on, singles up to the destination's 16-byte
// boundary (no vector path for an odd destination), 8 a step, singles after; other modes from 4
// elements on, singles up to the source's 16-byte boundary (no vector path for a source not on 4
// bytes), 4 a step, singles after.
template <typename One>
void GenericRow(const float* src, int16_t* dst, int64_t len, int32_t mode, bool scaled, float k,
                One one) {
  const __m128 vk = _mm_set1_ps(k);
  auto scale = [&](__m128 v) { return scaled ? _mm_mul_ps(v, vk) : v; };
  int64_t i = 0;
  if (mode == 0 || mode == 1) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
    if (len >= 8 && (a & 1) == 0) {
      for (const int64_t head = static_cast<int64_t>(((16 - (a & 15)) & 15) / 2); i < head; ++i)
        one(i);
      for (; len - i >= 8; i += 8) {
        const __m128i lo = GenericLanes(scale(_mm_loadu_ps(src + i)), mode);
        const __m128i hi = GenericLanes(scale(_mm_loadu_ps(src + i + 4)), mode);
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
      }
    }
  } else {
    const uintptr_t a = reinterpret_cast<uintptr_t>(src);
    if (len >= 4 && (a & 3) == 0) {
      for (const int64_t head = static_cast<int64_t>(((16 - (a & 15)) & 15) / 4); i < head; ++i)
        one(i);
      for (; len - i >= 4; i += 4) {
        const __m128i v = GenericLanes(scale(_mm_load_ps(src + i)), mode);
        const __m128i p = _mm_packs_epi32(v, v);
        std::memcpy(dst + i, &p, 8);
      }
    }
  }
  for (; i < len; ++i) one(i);
}

#elif VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX && \
    VEXA_LEVEL != VEXA_LEVEL_MOVBE

// Single elements before the destination's 16-byte boundary (none for an odd address, whose
// stores stay unaligned).
inline int64_t DstHead(const void* dst, int64_t len) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
  if (a & 1) return 0;
  const int64_t h = static_cast<int64_t>(((16 - (a & 15)) & 15) / 2);
  return h < len ? h : len;
}

// Four lanes of the row kernels: scale, bound (sample first: a NaN gives the bound; SSSE3 has no
// bound), convert.
template <bool kBound>
inline __m128i RowLanes(__m128 x, bool scaled, __m128 k, bool nearest) {
  if (scaled) x = _mm_mul_ps(x, k);
  if (kBound) x = _mm_min_ps(x, _mm_set1_ps(32767.0f));
  return nearest ? _mm_cvtps_epi32(x) : _mm_cvttps_epi32(x);
}

// Four lanes packed and stored at dst: 4, 2 or 1 of them.
template <int kCount>
[[gnu::always_inline]] inline void StoreFew(int16_t* dst, __m128i v) {
  const __m128i p = _mm_packs_epi32(v, v);
  if constexpr (kCount == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), p);
  } else if constexpr (kCount == 2) {
    const int32_t two = _mm_cvtsi128_si32(p);
    std::memcpy(dst, &two, 4);
  } else {
    Store(dst, Lane0(p));
  }
}
inline __m128 LoadTwo(const float* p) {
  double two;
  std::memcpy(&two, p, 8);
  return _mm_castpd_ps(_mm_set_sd(two));
}

// The tail of a row: groups of 4, then 2, then 1 (`kEight` first a group of 8).
template <bool kBound, bool kEight>
[[gnu::always_inline]] inline void RowTail(const float* src, int16_t* dst, int64_t len, int64_t i,
                                           bool nearest, bool scaled, __m128 k) {
  if constexpr (kEight) {
    if (len - i >= 8) {
      const __m128i a = RowLanes<kBound>(_mm_loadu_ps(src + i), scaled, k, nearest);
      const __m128i b = RowLanes<kBound>(_mm_loadu_ps(src + i + 4), scaled, k, nearest);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(a, b));
      i += 8;
    }
  }
  if (len - i >= 4) {
    StoreFew<4>(dst + i, RowLanes<kBound>(_mm_loadu_ps(src + i), scaled, k, nearest));
    i += 4;
  }
  if (len - i >= 2) {
    StoreFew<2>(dst + i, RowLanes<kBound>(LoadTwo(src + i), scaled, k, nearest));
    i += 2;
  }
  if (len - i >= 1) StoreFew<1>(dst + i, RowLanes<kBound>(LoadSs(src + i), scaled, k, nearest));
}

// Eight lanes packed and stored, aligned where the destination allows.
template <bool kBound>
[[gnu::always_inline]] inline void Eight(__m128 lo, __m128 hi, int16_t* dst, bool aligned,
                                         bool nearest, bool scaled, __m128 k) {
  const __m128i p = _mm_packs_epi32(RowLanes<kBound>(lo, scaled, k, nearest),
                                    RowLanes<kBound>(hi, scaled, k, nearest));
  if (aligned)
    _mm_store_si128(reinterpret_cast<__m128i*>(dst), p);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), p);
}

// Single elements up to the destination's 16-byte boundary.
template <bool kBound>
[[gnu::always_inline]] inline int64_t RowHead(const float* src, int16_t* dst, int64_t len,
                                              bool nearest, bool scaled, __m128 k) {
  const int64_t head = DstHead(dst, len);
  for (int64_t i = 0; i < head; ++i)
    StoreFew<1>(dst + i, RowLanes<kBound>(LoadSs(src + i), scaled, k, nearest));
  return head;
}

#if VEXA_LEVEL == VEXA_LEVEL_SSE3
// SSE3: 8 elements a step from one of three source-load forms chosen once (16-byte aligned,
// 8-byte aligned in two halves, unaligned), then 4, 2 and 1.
void RowPass(const float* src, int16_t* dst, int64_t len, bool nearest, bool scaled, __m128 k) {
  int64_t i = RowHead<true>(src, dst, len, nearest, scaled, k);
  const bool aligned = (reinterpret_cast<uintptr_t>(dst + i) & 15) == 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(src + i);
  if ((a & 15) == 0) {
    for (; len - i >= 8; i += 8)
      Eight<true>(_mm_load_ps(src + i), _mm_load_ps(src + i + 4), dst + i, aligned, nearest, scaled,
                  k);
  } else if ((a & 7) == 0) {
    const auto halves = [](const float* p) {
      return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p)),
                          reinterpret_cast<const __m64*>(p + 2));
    };
    for (; len - i >= 8; i += 8)
      Eight<true>(halves(src + i), halves(src + i + 4), dst + i, aligned, nearest, scaled, k);
  } else {
    for (; len - i >= 8; i += 8)
      Eight<true>(_mm_loadu_ps(src + i), _mm_loadu_ps(src + i + 4), dst + i, aligned, nearest,
                  scaled, k);
  }
  RowTail<true, false>(src, dst, len, i, nearest, scaled, k);
}
#elif VEXA_LEVEL == VEXA_LEVEL_SSE41 || VEXA_LEVEL == VEXA_LEVEL_AVX
// SSE4.1 and AVX (one code): 16 elements a step where the source is 16-byte aligned too, else 8,
// reading 64 (SSE4.1) or 128 (AVX) bytes ahead of the source; then 8, 4, 2 and 1.
constexpr int64_t kAheadFloats = (VEXA_LEVEL == VEXA_LEVEL_SSE41 ? 64 : 128) / 4;
void RowPass(const float* src, int16_t* dst, int64_t len, bool nearest, bool scaled, __m128 k) {
  int64_t i = RowHead<true>(src, dst, len, nearest, scaled, k);
  const bool aligned = (reinterpret_cast<uintptr_t>(dst + i) & 15) == 0;
  if (aligned && (reinterpret_cast<uintptr_t>(src + i) & 15) == 0) {
    for (; len - i >= 16; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(src + i + kAheadFloats), _MM_HINT_T0);
      Eight<true>(_mm_load_ps(src + i), _mm_load_ps(src + i + 4), dst + i, true, nearest, scaled,
                  k);
      Eight<true>(_mm_load_ps(src + i + 8), _mm_load_ps(src + i + 12), dst + i + 8, true, nearest,
                  scaled, k);
    }
  } else {
    for (; len - i >= 8; i += 8) {
      _mm_prefetch(reinterpret_cast<const char*>(src + i + kAheadFloats), _MM_HINT_T0);
      Eight<true>(_mm_loadu_ps(src + i), _mm_loadu_ps(src + i + 4), dst + i, aligned, nearest,
                  scaled, k);
    }
  }
  RowTail<true, true>(src, dst, len, i, nearest, scaled, k);
}
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
// SSSE3, no bound: 16 elements a step unscaled, 32 scaled; unscaled into an aligned destination
// with more than 2048 elements left, reading 512 bytes ahead; then 16, 8, 4, 2 and 1.
void RowPass(const float* src, int16_t* dst, int64_t len, bool nearest, bool scaled, __m128 k) {
  int64_t i = RowHead<false>(src, dst, len, nearest, scaled, k);
  const bool aligned = (reinterpret_cast<uintptr_t>(dst + i) & 15) == 0;
  const auto sixteen = [&](int64_t at) __attribute__((always_inline)) {
    Eight<false>(_mm_loadu_ps(src + at), _mm_loadu_ps(src + at + 4), dst + at, aligned, nearest,
                 scaled, k);
    Eight<false>(_mm_loadu_ps(src + at + 8), _mm_loadu_ps(src + at + 12), dst + at + 8, aligned,
                 nearest, scaled, k);
  };
  if (scaled) {
    for (; len - i >= 32; i += 32) {
      sixteen(i);
      sixteen(i + 16);
    }
  } else {
    for (; aligned && len - i > 2048; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(src + i + 128), _MM_HINT_T0);
      sixteen(i);
    }
    for (; len - i >= 32; i += 16) sixteen(i);
  }
  if (len - i >= 16) {
    sixteen(i);
    i += 16;
  }
  RowTail<false, true>(src, dst, len, i, nearest, scaled, k);
}
#endif

// The row kernel of levels 1, 4 and 5: the pass, then, when the invalid flag is set, 0 for every
// NaN source.
[[maybe_unused]] inline void RowWithNanPass(const float* src, int16_t* dst, int64_t len,
                                            int32_t nearest, int32_t sf,
                                            __m128 (*scaleOf)(int32_t)) {
  const uint32_t saved = GetCsr();
  if (nearest && (saved & kRcMask) != 0) SetCsr(saved & 0x9FBFu);
  const __m128 k = sf != 0 ? scaleOf(sf) : _mm_set1_ps(1.0f);
  RowPass(src, dst, len, nearest != 0, sf != 0, k);
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidFlag)) SetCsr(saved & 0xFFBFu);
  if (now & kInvalidFlag) {
    for (int64_t i = 0; i < len; ++i) {
      uint32_t b;
      std::memcpy(&b, src + i, 4);
      if (IsNanBits(b)) Store(dst + i, 0);
    }
  }
}

// Ties away: |y| + 0.5 under rounding toward zero (the caller's), the sign put back, truncated.
inline __m128i Rnd2Lanes(__m128 x, bool scaled, __m128 k) {
  if (scaled) x = _mm_mul_ps(x, k);
  x = _mm_min_ps(x, _mm_set1_ps(32767.0f));
  const __m128 sign = _mm_set1_ps(-0.0f);
  const __m128 s = _mm_and_ps(x, sign);
  const __m128 m = _mm_add_ps(_mm_andnot_ps(sign, x), _mm_set1_ps(0.5f));
  return _mm_cvttps_epi32(_mm_or_ps(m, s));
}

// The half-away kernel of levels 1 to 5: single elements up to the source's 16-byte boundary.
inline void Rnd2Row(const float* src, int16_t* dst, int64_t len, int32_t sf,
                    __m128 (*scaleOf)(int32_t)) {
  const uint32_t saved = GetCsr();
  const bool scaled = sf != 0;
  const __m128 k = scaled ? scaleOf(sf) : _mm_set1_ps(1.0f);
  const uintptr_t a = reinterpret_cast<uintptr_t>(src);
  int64_t head = (a & 3) ? len : static_cast<int64_t>(((16 - (a & 15)) & 15) / 4);
  if (head > len) head = len;
  int64_t i = 0;
  for (; i < head; ++i) {
    const __m128i v = Rnd2Lanes(LoadSs(src + i), scaled, k);
    Store(dst + i, Lane0(_mm_packs_epi32(v, v)));
  }
  for (; i + 8 <= len; i += 8) {
    const __m128i lo = Rnd2Lanes(_mm_load_ps(src + i), scaled, k);
    const __m128i hi = Rnd2Lanes(_mm_load_ps(src + i + 4), scaled, k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(lo, hi));
  }
  // Then 4, 2 and 1.
  if (len - i >= 4) {
    StoreFew<4>(dst + i, Rnd2Lanes(_mm_loadu_ps(src + i), scaled, k));
    i += 4;
  }
  if (len - i >= 2) {
    StoreFew<2>(dst + i, Rnd2Lanes(LoadTwo(src + i), scaled, k));
    i += 2;
  }
  if (len - i >= 1) StoreFew<1>(dst + i, Rnd2Lanes(LoadSs(src + i), scaled, k));
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidFlag)) SetCsr(saved & 0xFFBFu);
}

inline __m128 Splat(float f) { return _mm_set1_ps(f); }

// 16-bit to float: single elements up to the destination's 16-byte boundary, then 8 per step.
template <bool kScaled>
void Row16s32f(const int16_t* src, float* dst, int64_t len, float k) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
  int64_t head = (a & 3) ? len : static_cast<int64_t>(((16 - (a & 15)) & 15) / 4);
  if (head > len) head = len;
  int64_t i = 0;
  auto one = [&](int64_t j) {
    __m128 f = _mm_cvtsi32_ss(_mm_setzero_ps(), Load(src + j));
    if (kScaled) f = _mm_mul_ss(f, _mm_set_ss(k));
    StoreSs(dst + j, f);
  };
  for (; i < head; ++i) one(i);
  const __m128 vk = _mm_set1_ps(k);
  for (; i + 8 <= len; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
    __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
    if (kScaled) {
      lo = _mm_mul_ps(lo, vk);
      hi = _mm_mul_ps(hi, vk);
    }
    _mm_store_ps(dst + i, lo);
    _mm_store_ps(dst + i + 4, hi);
  }
  for (; i < len; ++i) one(i);
}

// The SSE3 to AVX variants (the same code but for the kernels they call).
template <void (*kRow)(const float*, int16_t*, int32_t, int32_t, int32_t),
          void (*kRnd2)(const float*, int16_t*, int32_t, int32_t)>
VexaStatus Variant32f16s(const float* src, int16_t* dst, int32_t len, int32_t rndMode, int32_t sf) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  if (rndMode == 0 || rndMode == 1) {
    kRow(src, dst, len, rndMode, sf);
  } else {
    // The core's setter: toward zero for the kernel, then the saved word back (which keeps the
    // flags the row raised). The setter ORs its argument in, so the saved word goes without its
    // denormals-are-zero bit: a kernel that had to reload the register leaves that bit off, and
    // restoring the caller's rounding must not turn it on again.
    const uint32_t saved = vexa_own_SetMxcsrRounding(vexaMxcsrRoundZero);
    kRnd2(src, dst, len, sf);
    if ((saved & vexaMxcsrRoundMask) != vexaMxcsrRoundZero) {
      vexa_own_SetMxcsrRounding(saved & ~kDaz);
    }
  }
  return vexaStsNoError;
}

template <void (*kPlain)(const int16_t*, float*, int32_t),
          void (*kScaled)(const int16_t*, float*, int32_t, const float*)>
VexaStatus Variant16s32f(const int16_t* src, float* dst, int32_t len, int32_t sf) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  if (sf == 0) {
    kPlain(src, dst, len);
  } else {
    const float k = ClampedScale(sf);
    kScaled(src, dst, len, &k);
  }
  return vexaStsNoError;
}

#elif VEXA_LEVEL >= VEXA_LEVEL_AVX2

// Levels 6 and 7: the exponent-field scale, the bound with the constant first (a NaN passes and
// packs to -32768), and the control register set here for the call.
inline __m256i Lanes8(__m256 x, bool scaled, __m256 k, int32_t mode) {
  if (scaled) x = _mm256_mul_ps(x, k);
  x = _mm256_min_ps(_mm256_set1_ps(32767.0f), x);
  if (mode == 1) return _mm256_cvtps_epi32(x);
  if (mode == 0) return _mm256_cvttps_epi32(x);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 m = _mm256_add_ps(_mm256_andnot_ps(sign, x), _mm256_set1_ps(0.5f));
  return _mm256_cvttps_epi32(_mm256_or_ps(m, _mm256_and_ps(x, sign)));
}
inline __m128i Pack8(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

void Wide32f16s(const float* src, int16_t* dst, int64_t len, int32_t mode, int32_t sf) {
  const uint32_t saved = GetCsr();
  uint32_t want = saved | kInvalidMask;
  if (mode == 1)
    want &= ~kRcMask;
  else if (mode != 0)
    want |= kRcZero;
  if (want != saved) SetCsr(want);
  const bool scaled = sf != 0;
  const __m256 k = _mm256_set1_ps(scaled ? ExponentScale(sf) : 1.0f);
  int64_t i = 0;
  // Two vectors per pack and one 256-bit store: the lanes' order put right by one permute costs
  // less than extracting each vector's high half for a 128-bit pack.
  for (; i + 32 <= len; i += 32)
    for (int j = 0; j < 32; j += 16) {
      const __m256i p =
          _mm256_packs_epi32(Lanes8(_mm256_loadu_ps(src + i + j), scaled, k, mode),
                             Lanes8(_mm256_loadu_ps(src + i + j + 8), scaled, k, mode));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + j),
                          _mm256_permute4x64_epi64(p, 0xD8));
    }
  for (; i + 8 <= len; i += 8)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                     Pack8(Lanes8(_mm256_loadu_ps(src + i), scaled, k, mode)));
  if (i + 4 <= len) {
    const __m128i v = _mm256_castsi256_si128(
        Lanes8(_mm256_castps128_ps256(_mm_loadu_ps(src + i)), scaled, k, mode));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(v, v));
    i += 4;
  }
  for (; i < len; ++i) {
    const __m128i v =
        _mm256_castsi256_si128(Lanes8(_mm256_castps128_ps256(LoadSs(src + i)), scaled, k, mode));
    Store(dst + i, Lane0(_mm_packs_epi32(v, v)));
  }
  const uint32_t now = GetCsr();
  if ((now ^ saved) & (kRcMask | kInvalidMask | kInvalidFlag)) SetCsr(saved);
}

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// AVX2: from 29 elements on, singles up to the destination's 32-byte boundary; from 16 elements
// on, 16 a step, then 8; singles after.
void Wide16s32f(const int16_t* src, float* dst, int64_t len, int32_t sf) {
  const bool scaled = sf != 0;
  const float k = scaled ? HalvingScale(sf) : 1.0f;
  const __m256 vk = _mm256_set1_ps(k);
  auto one = [&](int64_t j) {
    __m128 f = _mm_cvtsi32_ss(_mm_setzero_ps(), Load(src + j));
    if (scaled) f = _mm_mul_ss(f, _mm_set_ss(k));
    StoreSs(dst + j, f);
  };
  auto eight = [&](int64_t j) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
    __m256 f = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v));
    if (scaled) f = _mm256_mul_ps(f, vk);
    _mm256_storeu_ps(dst + j, f);
  };
  int64_t i = 0;
  if (len >= 29) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
    if ((a & 3) == 0)
      for (const int64_t head = static_cast<int64_t>(((32 - (a & 31)) & 31) / 4); i < head; ++i)
        one(i);
  }
  if (len - i >= 16) {
    for (; len - i >= 16; i += 16) {
      eight(i);
      eight(i + 8);
    }
    if (len - i >= 8) {
      eight(i);
      i += 8;
    }
  } else {
    for (; len - i >= 8; i += 8) eight(i);
  }
  for (; i < len; ++i) one(i);
}
#else
#include "primitives/provider/signal/convert_wide16s32f.h"

void Wide16s32f(const int16_t* src, float* dst, int64_t len, int32_t sf) {
  convert_wide16s32f::Row(src, dst, len, sf != 0, sf != 0 ? HalvingScale(sf) : 1.0f);
}
#endif

#endif

}  // namespace

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC

void vexa_own_Convert32f16sRow_generic(const float* src, int16_t* dst, int32_t len, float scale) {
  const bool scaled = scale != 1.0f;
  GenericRow(src, dst, len, 1, scaled, scale, [&](int64_t i) {
    const float y = scaled ? Load(src + i) * scale : Load(src + i);
    Store(dst + i, Low16(_mm_cvtss_si32(ClampGeneric(y))));
  });
}

VexaStatus vexasConvert_32f16s_Sfs_generic(const float* src, int16_t* dst, int32_t len,
                                           int32_t rndMode, int32_t sf) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  const float k = sf != 0 ? HalvingScale(sf) : 1.0f;
  if (rndMode == 1) {
    vexa_own_Convert32f16sRow_generic(src, dst, len, k);
    return vexaStsNoError;
  }
  GenericRow(src, dst, len, rndMode == 0 ? 0 : 2, sf != 0, k, [&](int64_t i) {
    const float y = sf != 0 ? Load(src + i) * k : Load(src + i);
    const __m128 c = ClampGeneric(y);
    if (rndMode == 0) {
      Store(dst + i, Low16(_mm_cvttss_si32(c)));
    } else {
      // Exact ties away by truncation alone: (trunc(2|y|) + 1) >> 1, with y's sign.
      const __m128 a = _mm_andnot_ps(_mm_set_ss(-0.0f), c);
      int32_t r = (_mm_cvttss_si32(_mm_add_ss(a, a)) + 1) >> 1;
      if (y < 0.0f) r = -r;
      Store(dst + i, Low16(r));
    }
  });
  return vexaStsNoError;
}

VexaStatus vexasConvert_16s32f_Sfs_generic(const int16_t* src, float* dst, int32_t len,
                                           int32_t sf) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  const float k = ClampedScale(sf);
  // From 8 elements on: singles up to the destination's 16-byte boundary, 8 a step, singles.
  int32_t i = 0;
  const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
  if (len >= 8 && (a & 3) == 0) {
    for (const int32_t head = static_cast<int32_t>(((16 - (a & 15)) & 15) / 4); i < head; ++i) {
      const float f = static_cast<float>(Load(src + i));
      Store(dst + i, sf != 0 ? f * k : f);
    }
    const __m128 vk = _mm_set1_ps(k);
    for (; len - i >= 8; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      __m128 lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16));
      __m128 hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16));
      if (sf != 0) {
        lo = _mm_mul_ps(lo, vk);
        hi = _mm_mul_ps(hi, vk);
      }
      _mm_store_ps(dst + i, lo);
      _mm_store_ps(dst + i + 4, hi);
    }
  }
  for (; i < len; ++i) {
    const float f = static_cast<float>(Load(src + i));
    Store(dst + i, sf != 0 ? f * k : f);
  }
  return vexaStsNoError;
}

#elif VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSE41 || \
    VEXA_LEVEL == VEXA_LEVEL_AVX

__m128 VEXA_FN(vexa_own_ScaleFactor32f)(int32_t sf) { return Splat(HalvingScale(sf)); }
__m128 VEXA_FN(vexa_own_ScaleFactor32fAlt)(int32_t sf) { return Splat(HalvingScale(sf)); }

void VEXA_FN(vexa_own_Convert32f16sRow)(const float* src, int16_t* dst, int32_t len,
                                        int32_t nearest, int32_t sf) {
  VEXA_UPPER_CLEAR;
  RowWithNanPass(src, dst, len, nearest, sf, &VEXA_FN(vexa_own_ScaleFactor32f));
}

void VEXA_FN(vexa_own_Convert32f16sRowRnd2)(const float* src, int16_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Rnd2Row(src, dst, len, sf, &VEXA_FN(vexa_own_ScaleFactor32fAlt));
}

#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3

__m128 vexa_own_ScaleFactor32f_ssse3(int32_t sf) { return Splat(HalvingScale(sf)); }

// No bound: the pack saturates both ends. Values that overflowed 32 bits (and positive NaNs)
// packed to -32768 are put right by a pass against 2^(31+sf).
void vexa_own_Convert32f16sRow_ssse3(const float* src, int16_t* dst, int32_t len, int32_t nearest,
                                     int32_t sf) {
  const uint32_t saved = GetCsr();
  if (nearest) {
    if (saved & (kRcMask | kInvalidFlag)) SetCsr(saved & 0x9FBEu);
  } else if (saved & kInvalidFlag) {
    SetCsr(saved & 0xFFBEu);
  }
  const __m128 k = Splat(sf != 0 ? ExponentScale(sf) : 1.0f);
  RowPass(src, dst, len, nearest != 0, sf != 0, k);
  const uint32_t now = GetCsr();
  const uint32_t keep = kRcMask | kInvalidFlag;
  if ((now ^ saved) & keep) SetCsr(((now & ~keep) | (saved & keep)) & ~kDaz);
  if (now & kInvalidFlag) {
    const int32_t t =
        static_cast<int32_t>(Bits(ExponentField(static_cast<int64_t>(sf) + 158, 0, 254)));
    for (int32_t i = 0; i < len; ++i) {
      uint32_t b;
      std::memcpy(&b, src + i, 4);
      if (Load(dst + i) == -32768 && static_cast<int32_t>(b) >= t)
        Store(dst + i, IsNanBits(b) ? 0 : 32767);
    }
  }
}

void vexa_own_Convert32f16sRowRnd2_ssse3(const float* src, int16_t* dst, int32_t len, int32_t sf) {
  Rnd2Row(src, dst, len, sf, &vexa_own_ScaleFactor32f_ssse3);
}

#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX && VEXA_LEVEL != VEXA_LEVEL_MOVBE

void VEXA_FN(vexa_own_Convert16s32f)(const int16_t* src, float* dst, int32_t len) {
  VEXA_UPPER_CLEAR;
  Row16s32f<false>(src, dst, len, 1.0f);
}
void VEXA_FN(vexa_own_Convert16s32fScaled)(const int16_t* src, float* dst, int32_t len,
                                           const float* scale) {
  VEXA_UPPER_CLEAR;
  Row16s32f<true>(src, dst, len, *scale);
}

VexaStatus VEXA_FN(vexasConvert_32f16s_Sfs)(const float* src, int16_t* dst, int32_t len,
                                            int32_t rndMode, int32_t sf) {
  VEXA_UPPER_CLEAR;
  return Variant32f16s<&VEXA_FN(vexa_own_Convert32f16sRow),
                       &VEXA_FN(vexa_own_Convert32f16sRowRnd2)>(src, dst, len, rndMode, sf);
}
VexaStatus VEXA_FN(vexasConvert_16s32f_Sfs)(const int16_t* src, float* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  return Variant16s32f<&VEXA_FN(vexa_own_Convert16s32f), &VEXA_FN(vexa_own_Convert16s32fScaled)>(
      src, dst, len, sf);
}

#elif VEXA_LEVEL >= VEXA_LEVEL_AVX2

void VEXA_FN(vexa_own_Convert32f16sRow)(const float* src, int16_t* dst, int32_t len,
                                        int32_t nearest, int32_t sf) {
  VEXA_UPPER_CLEAR;
  Wide32f16s(src, dst, len, nearest ? 1 : 0, sf);
}
void VEXA_FN(vexa_own_Convert32f16sRowRnd2)(const float* src, int16_t* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  Wide32f16s(src, dst, len, 2, sf);
}

VexaStatus VEXA_FN(vexasConvert_32f16s_Sfs)(const float* src, int16_t* dst, int32_t len,
                                            int32_t rndMode, int32_t sf) {
  VEXA_UPPER_CLEAR;
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  if (rndMode == 0 || rndMode == 1)
    VEXA_FN(vexa_own_Convert32f16sRow)(src, dst, len, rndMode, sf);
  else
    VEXA_FN(vexa_own_Convert32f16sRowRnd2)(src, dst, len, sf);
  return vexaStsNoError;
}
VexaStatus VEXA_FN(vexasConvert_16s32f_Sfs)(const int16_t* src, float* dst, int32_t len,
                                            int32_t sf) {
  VEXA_UPPER_CLEAR;
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (len <= 0) return vexaStsBadSize;
  Wide16s32f(src, dst, len, sf);
  return vexaStsNoError;
}

#endif

}  // namespace vexa::provider
