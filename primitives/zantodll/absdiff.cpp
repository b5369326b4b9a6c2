// Absolute difference of 8-bit images, the vector variants: SSE3 and SSSE3 (one kernel, aligned
// loads when all pointers and steps allow), SSE4.1 and AVX (16-byte blocks), AVX2 (64- and 32-byte
// blocks, then masked 4-byte groups) and AVX-512 (the table's eighth entry). Every variant makes
// the same checks; the destination may be one of the sources, each block being read before it is
// written. The SSE3 and SSSE3 levels also hold the family's kernels that no primitive calls (16-bit
// images, an image and a constant, 32-bit floats, with their non-temporal forms).
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

// The larger operand is picked before subtracting, so the result stays in 0..255: for 3 and 10 it
// is 10 - 3 = 7. The row tails use it where fewer pixels are left than a block needs.
[[maybe_unused]] uint8_t Byte(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(a > b ? a - b : b - a);
}

// Unsigned saturating subtraction gives 0 wherever the true difference is negative, so at most one
// of the two terms is nonzero per byte and the OR picks it. For a = 3, b = 10 the terms are 0 and
// 7, giving 7; equal bytes give 0.
[[maybe_unused]] __m128i Diff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// With aligned set, p must be a multiple of 16, since the aligned load faults otherwise; the
// Kernel of each level tests the addresses before it picks this form.
template <bool aligned>
[[maybe_unused]] __m128i Load(const uint8_t* p) {
  if constexpr (aligned)
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
  else
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#if VEXA_LEVEL <= VEXA_LEVEL_SSSE3
// Rows walked by an index from -width up to 0 against pointers at the row ends: blocks of 32
// bytes, then 8, then single bytes.
template <bool aligned>
void Rows(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint8_t* d, int32_t ds,
          int32_t height, int32_t width) {
  for (int32_t y = 0; y < height; ++y, a += as, b += bs, d += ds) {
    const uint8_t* ae = a + width;
    const uint8_t* be = b + width;
    uint8_t* de = d + width;
    // Adding the negative index to the row ends starts at pixel 0, and one counter serves all
    // three pointers. For width 45, i runs from -45: one 32-byte block leaves -13, one 8-byte
    // block leaves -5, and five single bytes reach 0.
    ptrdiff_t i = -ptrdiff_t{width};
    for (; i <= -32; i += 32) {
      const __m128i r0 = Diff(Load<aligned>(ae + i), Load<aligned>(be + i));
      const __m128i r1 = Diff(Load<aligned>(ae + i + 16), Load<aligned>(be + i + 16));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(de + i), r0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(de + i + 16), r1);
    }
    // The 8-byte loads and stores need no alignment and touch no byte outside the eight, so both
    // template forms share them. At most 31 bytes are left here, hence at most three turns.
    for (; i <= -8; i += 8) {
      const __m128i r = Diff(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ae + i)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(be + i)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(de + i), r);
    }
    for (; i < 0; ++i) de[i] = Byte(ae[i], be[i]);
  }
}

// vexa_own_AbsDiff8u_sse3 and _ssse3: one look at all pointers and steps picks the loads.
void Kernel(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint8_t* d, int32_t ds,
            int32_t height, int32_t width) {
  // A low bit set in any operand survives the OR, so one test covers them all. The steps count too
  // because the choice holds for the whole image: with a step of 40, row 1 would start 8 bytes off
  // a boundary even if row 0 is aligned. The casts keep the low four bits of a negative step.
  const uintptr_t all = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) |
                        reinterpret_cast<uintptr_t>(d) | static_cast<uint32_t>(as) |
                        static_cast<uint32_t>(bs) | static_cast<uint32_t>(ds);
  if ((all & 15) == 0)
    Rows<true>(a, as, b, bs, d, ds, height, width);
  else
    Rows<false>(a, as, b, bs, d, ds, height, width);
}
// The kernels no primitive calls. A lane type gives the 16-byte operation and the single-pixel one
// (the same result for every pixel).
struct Lanes16u {
  using T = uint16_t;
  static __m128i Load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  // The cast changes the type but not the bits: 65535 becomes -1 as a short, and each lane again
  // holds 0xFFFF for the unsigned operations.
  static __m128i Splat(T v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static __m128i Diff(__m128i a, __m128i b) {
    return _mm_or_si128(_mm_subs_epu16(a, b), _mm_subs_epu16(b, a));
  }
  static void Store(T* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  // The non-temporal store needs p on a 16-byte boundary; Plane gets there with single pixels
  // first.
  static void Stream(T* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
  static T One(T a, T b) { return static_cast<T>(a > b ? a - b : b - a); }
};
// There is no Stream here, so this type fits just the non-streaming form of Plane, where the
// branch that names Stream is discarded at compile time.
struct Lanes8u {
  using T = uint8_t;
  static __m128i Load(const T* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static __m128i Splat(T v) { return _mm_set1_epi8(static_cast<char>(v)); }
  // The qualified name is needed: inside the struct a plain Diff would find this member and call
  // itself.
  static __m128i Diff(__m128i a, __m128i b) { return ::vexa::zantodll::Diff(a, b); }
  static void Store(T* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static T One(T a, T b) { return Byte(a, b); }
};
struct Lanes32f {
  using T = float;
  static __m128 Load(const T* p) { return _mm_loadu_ps(p); }
  static __m128 Splat(T v) { return _mm_set1_ps(v); }
  // The sign bit cleared from the difference, as fabs does.
  static __m128 Diff(__m128 a, __m128 b) {
    // -0.0f has just the sign bit set, so the and-not keeps exponent and mantissa: 1.5 - 4.0 =
    // -2.5 becomes 2.5. A NaN stays a NaN.
    return _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(a, b));
  }
  static void Store(T* p, __m128 v) { _mm_storeu_ps(p, v); }
  static void Stream(T* p, __m128 v) { _mm_stream_ps(p, v); }
  static T One(T a, T b) { return std::fabs(a - b); }
};

// Every row: with `stream`, single pixels up to the destination's 16-byte boundary, then
// non-temporal 16-byte blocks (a destination off the pixel grid cannot reach one and uses ordinary
// stores); ordinary blocks otherwise; then single pixels. Without `second` the constant is the
// other operand. A store fence ends a streaming call.
template <class L, bool stream>
void Plane(const typename L::T* a, int32_t as, const typename L::T* second, int32_t bs,
           typename L::T value, typename L::T* d, int32_t ds, int32_t height, int32_t width) {
  using T = typename L::T;
  // 8 pixels per block for 16-bit, 16 for 8-bit and 4 for float images.
  constexpr int32_t kLanes = static_cast<int32_t>(16 / sizeof(T));
  const auto splat = L::Splat(value);
  // Steps are in bytes, so row addresses are formed on byte pointers; on T pointers a step would
  // be scaled by the pixel size.
  const auto* ra = reinterpret_cast<const uint8_t*>(a);
  const auto* rb = reinterpret_cast<const uint8_t*>(second);
  auto* rd = reinterpret_cast<uint8_t*>(d);
  for (int32_t y = 0; y < height; ++y) {
    // The row number is widened before the multiply, because the offset can pass the 32-bit range:
    // row 70000 at a step of 40000 lies 2,800,000,000 bytes in.
    const T* pa = reinterpret_cast<const T*>(ra + ptrdiff_t{y} * as);
    // A null second image selects the constant for the whole call, and bs is then unused.
    const T* pb = second ? reinterpret_cast<const T*>(rb + ptrdiff_t{y} * bs) : nullptr;
    T* pd = reinterpret_cast<T*>(rd + ptrdiff_t{y} * ds);
    auto one = [&](int32_t x) { pd[x] = L::One(pa[x], pb ? pb[x] : value); };
    auto block = [&](int32_t x) { return L::Diff(L::Load(pa + x), pb ? L::Load(pb + x) : splat); };
    int32_t x = 0;
    if constexpr (stream) {
      // Tested for each row, since the step may change the alignment from one row to the next. A
      // 16-bit destination 4 bytes past a boundary takes six single pixels (12 bytes) to reach the
      // next; a narrow row may end before that.
      if (reinterpret_cast<uintptr_t>(pd) % sizeof(T) == 0) {
        for (; x < width && (reinterpret_cast<uintptr_t>(pd + x) & 15) != 0; ++x) one(x);
        for (; x + kLanes <= width; x += kLanes) L::Stream(pd + x, block(x));
      }
    }
    // After the streaming loop fewer than kLanes pixels remain, so in a streaming call this loop
    // does work just for rows that skipped the branch above.
    for (; x + kLanes <= width; x += kLanes) L::Store(pd + x, block(x));
    for (; x < width; ++x) one(x);
  }
  // Non-temporal stores are weakly ordered; without the fence another thread could see a later
  // store, such as a ready flag, before the pixels. One fence after the last row covers every row.
  if constexpr (stream) _mm_sfence();
}
#elif VEXA_LEVEL <= VEXA_LEVEL_AVX
// Handles one row. Blocks advance by 16 from the row start, so alignment of the three start
// pointers holds for every block; up to 15 pixels are left for the scalar loop.
template <bool aligned>
void Rows(const uint8_t* a, const uint8_t* b, uint8_t* d, int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                     Diff(Load<aligned>(a + x), Load<aligned>(b + x)));
  for (; x < width; ++x) d[x] = Byte(a[x], b[x]);
}

void Kernel(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint8_t* d, int32_t ds,
            int32_t height, int32_t width) {
  for (int32_t y = 0; y < height; ++y, a += as, b += bs, d += ds) {
    // The steps are left out because the test is repeated per row: from aligned starts with steps
    // of 40, rows 0, 2 and 4 take the aligned loads and rows 1 and 3 the unaligned ones.
    const uintptr_t all = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b) |
                          reinterpret_cast<uintptr_t>(d);
    if ((all & 15) == 0)
      Rows<true>(a, b, d, width);
    else
      Rows<false>(a, b, d, width);
  }
}
#elif VEXA_LEVEL == VEXA_LEVEL_AVX2
// The same two-way saturating subtraction on 32 bytes; both pointers may have any alignment.
__m256i Diff256(const uint8_t* a, const uint8_t* b) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  return _mm256_or_si256(_mm256_subs_epu8(x, y), _mm256_subs_epu8(y, x));
}

// vexa_own_AbsDiff8u_avx2.
void Kernel(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint8_t* d, int32_t ds,
            int32_t height, int32_t width) {
  // Lane numbers, compared below with the count of whole groups to build the mask.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (int32_t y = 0; y < height; ++y, a += as, b += bs, d += ds) {
    int32_t x = 0;
    // For width 109 one 64-byte turn leaves 45 bytes, the 32-byte step leaves 13, three masked
    // groups take 12 and the scalar loop does the last one.
    for (; x + 64 <= width; x += 64) {
      const __m256i r0 = Diff256(a + x, b + x);
      const __m256i r1 = Diff256(a + x + 32, b + x + 32);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), r0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + 32), r1);
    }
    // Fewer than 64 bytes remain, so a single 32-byte step is enough and leaves at most 31, that
    // is at most seven groups.
    if (x + 32 <= width) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), Diff256(a + x, b + x));
      x += 32;
    }
    if (const int32_t groups = (width - x) / 4; groups > 0) {
      // Only the whole 4-byte groups are loaded and stored.
      const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(groups), lanes);
      // With three groups, lanes 0 to 2 are selected. Unselected lanes load as zero without
      // touching memory and are not stored, so nothing past the groups is read or written.
      const __m256i va = _mm256_maskload_epi32(reinterpret_cast<const int*>(a + x), mask);
      const __m256i vb = _mm256_maskload_epi32(reinterpret_cast<const int*>(b + x), mask);
      _mm256_maskstore_epi32(reinterpret_cast<int*>(d + x), mask,
                             _mm256_or_si256(_mm256_subs_epu8(va, vb), _mm256_subs_epu8(vb, va)));
      x += 4 * groups;
    }
    for (; x < width; ++x) d[x] = Byte(a[x], b[x]);
  }
}
#else
// vexa_own_AbsDiff8u_avx512: 128- and 64-byte steps, then one byte-masked block.
void Kernel(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint8_t* d, int32_t ds,
            int32_t height, int32_t width) {
  auto diff = [](__m512i x, __m512i y) {
    return _mm512_or_si512(_mm512_subs_epu8(x, y), _mm512_subs_epu8(y, x));
  };
  for (int32_t y = 0; y < height; ++y, a += as, b += bs, d += ds) {
    int32_t x = 0;
    for (; x + 128 <= width; x += 128) {
      const __m512i r0 = diff(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x));
      const __m512i r1 = diff(_mm512_loadu_si512(a + x + 64), _mm512_loadu_si512(b + x + 64));
      _mm512_storeu_si512(d + x, r0);
      _mm512_storeu_si512(d + x + 64, r1);
    }
    if (x + 64 <= width) {
      _mm512_storeu_si512(d + x, diff(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x)));
      x += 64;
    }
    // The test keeps the count between 1 and 63, and an exact multiple of 64 skips the step.
    if (x < width) {
      // Clears the bits from width - x upwards: 5 pixels left give 0x1F, one bit per byte.
      const __mmask64 m = _bzhi_u64(~uint64_t{0}, static_cast<unsigned>(width - x));
      // Bytes outside the mask are neither read nor written, so the row ends exactly at width
      // without a scalar loop.
      _mm512_mask_storeu_epi8(
          d + x, m, diff(_mm512_maskz_loadu_epi8(m, a + x), _mm512_maskz_loadu_epi8(m, b + x)));
    }
  }
}
#endif

}  // namespace

#if VEXA_LEVEL <= VEXA_LEVEL_SSSE3
// b must not be null, as Plane takes a null second image to mean the constant; the 0 passed for it
// is otherwise unused. Arguments are not checked here, and steps are in bytes.
void VEXA_FN(vexa_own_AbsDiff16u)(const uint16_t* a, int32_t aStep, const uint16_t* b,
                                  int32_t bStep, uint16_t* d, int32_t dStep, int32_t height,
                                  int32_t width) {
  Plane<Lanes16u, false>(a, aStep, b, bStep, 0, d, dStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiff16u_nt)(const uint16_t* a, int32_t aStep, const uint16_t* b,
                                     int32_t bStep, uint16_t* d, int32_t dStep, int32_t height,
                                     int32_t width) {
  Plane<Lanes16u, true>(a, aStep, b, bStep, 0, d, dStep, height, width);
}
// The null image with step 0 makes Plane use value as the other operand for every pixel.
void VEXA_FN(vexa_own_AbsDiffC8u)(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst,
                                  int32_t dstStep, int32_t height, int32_t width) {
  Plane<Lanes8u, false>(src, srcStep, nullptr, 0, value, dst, dstStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiffC16u)(const uint16_t* src, int32_t srcStep, uint16_t value,
                                   uint16_t* dst, int32_t dstStep, int32_t height, int32_t width) {
  Plane<Lanes16u, false>(src, srcStep, nullptr, 0, value, dst, dstStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiffC16u_nt)(const uint16_t* src, int32_t srcStep, uint16_t value,
                                      uint16_t* dst, int32_t dstStep, int32_t height,
                                      int32_t width) {
  Plane<Lanes16u, true>(src, srcStep, nullptr, 0, value, dst, dstStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiff32f)(const float* a, int32_t aStep, const float* b, int32_t bStep,
                                  float* d, int32_t dStep, int32_t height, int32_t width) {
  Plane<Lanes32f, false>(a, aStep, b, bStep, 0.0f, d, dStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiff32f_nt)(const float* a, int32_t aStep, const float* b, int32_t bStep,
                                     float* d, int32_t dStep, int32_t height, int32_t width) {
  Plane<Lanes32f, true>(a, aStep, b, bStep, 0.0f, d, dStep, height, width);
}
void VEXA_FN(vexa_own_AbsDiffC32f)(const float* src, int32_t srcStep, float value, float* dst,
                                   int32_t dstStep, int32_t height, int32_t width) {
  Plane<Lanes32f, false>(src, srcStep, nullptr, 0, value, dst, dstStep, height, width);
}
// The fence in Plane runs before this returns, so the caller needs none of its own for these
// stores.
void VEXA_FN(vexa_own_AbsDiffC32f_nt)(const float* src, int32_t srcStep, float value, float* dst,
                                      int32_t dstStep, int32_t height, int32_t width) {
  Plane<Lanes32f, true>(src, srcStep, nullptr, 0, value, dst, dstStep, height, width);
}
#endif

VexaStatus VEXA_FN(vexaiAbsDiff_8u_C1R)(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                                        int32_t src2Step, uint8_t* dst, int32_t dstStep,
                                        VexaiSize size) {
  // The first failing check decides the status, so a null pointer with an empty size reports the
  // null pointer. Nothing is written on failure.
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int32_t w = size.width;
  // The width is known to be positive here, so this also rejects zero and negative steps, and rows
  // of one image cannot overlap.
  if (src1Step < w || src2Step < w || dstStep < w) return vexaStsBadStep;
  Kernel(src1, src1Step, src2, src2Step, dst, dstStep, size.height, w);
  return vexaStsNoError;
}

}  // namespace vexa::zantodll
