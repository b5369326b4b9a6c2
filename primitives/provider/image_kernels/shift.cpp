// Shift kernels of 16-bit samples, one object per level 1, 2, 4, 5, 6 and 7: the same 16-byte
// SSE code at each, the AVX levels adding the upper-state clear. Rows are never merged; each row
// chooses its own head, load form and tail from its own addresses, and no access leaves a row.
#include "primitives/provider/levels.h"

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL != VEXA_LEVEL_MOVBE

#include "primitives/provider/image_kernels/row_copy_moves.h"
#include "primitives/provider/image_kernels/shift.h"

namespace vexa::provider {
namespace {

// Mask k: 0xFFFF in lanes k and k + 4, channel k of the two four-sample pixels of a vector.
alignas(16) const uint16_t kLaneMasks[4][8] = {
    {0xFFFF, 0, 0, 0, 0xFFFF, 0, 0, 0},
    {0, 0xFFFF, 0, 0, 0, 0xFFFF, 0, 0},
    {0, 0, 0xFFFF, 0, 0, 0, 0xFFFF, 0},
    {0, 0, 0, 0xFFFF, 0, 0, 0, 0xFFFF},
};

// The load is an aligned one and relies on the table's alignas(16). `k` must be 0 to 3.
__m128i LaneMask(int k) { return LoadA(reinterpret_cast<const uint8_t*>(kLaneMasks[k])); }

// The kind is a template argument throughout, so each row loop is built around one shift
// instruction and nothing is tested per sample. The arithmetic kind serves the signed samples.
enum class Kind { kLeft, kRightLogical, kRightArithmetic };

// A vector shift by a count in the low 64 bits of `c`: counts of 16 and more give 0, or the sign.
template <Kind K>
__m128i ShiftV(__m128i v, __m128i c) {
  if constexpr (K == Kind::kLeft) return _mm_sll_epi16(v, c);
  if constexpr (K == Kind::kRightLogical) return _mm_srl_epi16(v, c);
  return _mm_sra_epi16(v, c);
}

// A single sample of a C1 row's head or tail: a 64-bit shift by the count modulo 64.
template <Kind K>
uint16_t ShiftOne(uint16_t v, uint32_t c) {
  // Counts of 16 to 63 still agree with the vector shift: 0x8001 moved left by 20 has its low 16
  // bits clear, so the result is 0. At 64 the mask would turn the count into 0 and return the
  // sample unshifted, while a vector gives 0, so C1 counts have to stay below 64.
  const unsigned n = c & 63;
  if constexpr (K == Kind::kLeft) return static_cast<uint16_t>(uint64_t{v} << n);
  if constexpr (K == Kind::kRightLogical) return static_cast<uint16_t>(uint64_t{v} >> n);
  // Passing through int16_t spreads the sign over all 64 bits before the shift, so 0x8000 shifted
  // by 20 gives 0xFFFF, just as the vector form does.
  return static_cast<uint16_t>(static_cast<int64_t>(static_cast<int16_t>(v)) >> n);
}

// The small moves go through memcpy or unaligned intrinsics, because a row may start at any byte
// address, odd ones included.
uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
__m128i Load8B(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
void Store8B(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
// The upper 12 bytes of the register come back zero, so a partial load never touches bytes beyond
// the 4 it names.
__m128i Load4B(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
void Store4B(uint8_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, 4);
}

// Shifts one row of `n` samples: single samples until the destination is 16-byte aligned, then
// blocks of 32, 16 and 8 samples, then 4, 2 and 1. Each move is exactly as wide as the samples it
// handles, which keeps it inside the row.
template <Kind K>
void ShiftRowC1(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t count) {
  // The move into the register zeroes everything above the low 32 bits, so the 64-bit count the
  // shift instructions read is `count` taken as unsigned.
  const __m128i c = _mm_cvtsi32_si128(static_cast<int32_t>(count));
  if (Addr(d) & 1) {
    // An odd destination never aligns: unaligned vectors for the whole row.
    for (; n >= 8; n -= 8, s += 16, d += 16) StoreU(d, ShiftV<K>(LoadU(s), c));
  } else {
    // `mis` is even here, so whole samples lead to the boundary: with mis = 6 the head is (16 - 6)
    // / 2 = 5 samples, or 10 bytes.
    if (const uint32_t mis = static_cast<uint32_t>(Addr(d) & 15)) {
      const uint32_t h = (16 - mis) / 2;
      // A row shorter than its head skips it. The head is at most 7 samples, so such a row has n
      // below 7, passes every aligned store below and is finished by the 4, 2 and 1 steps, which
      // need no alignment.
      if (n >= h)
        for (uint32_t i = 0; i < h; ++i, --n, s += 2, d += 2)
          Put16(d, ShiftOne<K>(Get16(s), count));
    }
    // Tested after the head, because the head has moved `s` as well. Source and destination may
    // differ in alignment, so only the load form depends on this.
    const bool aligned = (Addr(s) & 15) == 0;
    const auto load = aligned ? LoadA : LoadU;
    for (; n >= 32; n -= 32, s += 64, d += 64) {
      const __m128i a = load(s), b = load(s + 16), e = load(s + 32), f = load(s + 48);
      StoreA(d, ShiftV<K>(a, c));
      StoreA(d + 16, ShiftV<K>(b, c));
      StoreA(d + 32, ShiftV<K>(e, c));
      StoreA(d + 48, ShiftV<K>(f, c));
    }
    // Fewer than 32 samples remain, so one step of 16 and one of 8 are enough and no loop is
    // needed.
    if (n >= 16) {
      const __m128i a = load(s), b = load(s + 16);
      StoreA(d, ShiftV<K>(a, c));
      StoreA(d + 16, ShiftV<K>(b, c));
      n -= 16;
      s += 32;
      d += 32;
    }
    if (n >= 8) {
      StoreA(d, ShiftV<K>(load(s), c));
      n -= 8;
      s += 16;
      d += 16;
    }
  }
  // Both branches arrive here with fewer than 8 samples: 7 are done as 4 + 2 + 1.
  if (n >= 4) {
    Store8B(d, ShiftV<K>(Load8B(s), c));
    n -= 4;
    s += 8;
    d += 8;
  }
  if (n >= 2) {
    Store4B(d, ShiftV<K>(Load4B(s), c));
    n -= 2;
    s += 4;
    d += 4;
  }
  if (n == 1) Put16(d, ShiftOne<K>(Get16(s), count));
}

// The per-channel counts as vector shift counts, and the shift of a vector (or of the low pixel
// of one) by them: each channel from its own shifted copy.
struct Counts {
  __m128i c[4];
};
// With three channels the unused fourth entry repeats counts[0], so counts[3] is never read from a
// three-element array.
Counts MakeCounts(const uint32_t* counts, int channels) {
  Counts r;
  for (int k = 0; k < 4; ++k)
    r.c[k] = _mm_cvtsi32_si128(static_cast<int32_t>(counts[k < channels ? k : 0]));
  return r;
}
// The whole vector is shifted once per channel and only that channel's lanes are kept, so the ORed
// parts never overlap. With `channels` at 3 no mask selects lanes 3 and 7, and they come out as 0;
// the AC4 merge depends on that.
template <Kind K>
__m128i ShiftChannels(__m128i v, const Counts& c, int channels) {
  __m128i r = _mm_and_si128(ShiftV<K>(v, c.c[0]), LaneMask(0));
  for (int k = 1; k < channels; ++k)
    r = _mm_or_si128(r, _mm_and_si128(ShiftV<K>(v, c.c[k]), LaneMask(k)));
  return r;
}

// An 8-byte load would take 2 bytes beyond the 6-byte pixel, past the row's end at the last pixel.
// All six bytes are read before the first store, so source and destination may be the same row.
template <Kind K>
void ShiftPixelC3(const uint8_t* s, uint8_t* d, const Counts& c) {
  // Channels 1 and 2 through one 4-byte move, channel 3 through a 2-byte move.
  const __m128i v = _mm_insert_epi16(Load4B(s), Get16(s + 4), 2);
  const __m128i r = ShiftChannels<K>(v, c, 3);
  Store4B(d, r);
  Put16(d + 4, static_cast<uint16_t>(_mm_extract_epi16(r, 2)));
}

// One pixel at a time puts its three channels in lanes 0 to 2, where the masks expect them. The
// masks repeat every four lanes and would not fit three-sample pixels packed into a full vector.
template <Kind K>
void ShiftRowC3(const uint8_t* s, uint8_t* d, uint32_t n, const Counts& c) {
  for (; n > 0; --n, s += 6, d += 6) ShiftPixelC3<K>(s, d, c);
}

template <Kind K>
void ShiftRowC4(const uint8_t* s, uint8_t* d, uint32_t n, const Counts& c) {
  // The lambda captures by reference and advances `n`, `s` and `d` itself, so callers must check
  // that n is above 0 first.
  const auto pixel = [&] {
    Store8B(d, ShiftChannels<K>(Load8B(s), c, 4));
    --n;
    s += 8;
    d += 8;
  };
  // Pixels are 8 bytes, so stepping by pixels never changes the address modulo 8. A destination
  // off that grid can't reach a 16-byte boundary, and the row is done pixel by pixel.
  if (Addr(d) & 7) {
    while (n > 0) pixel();
    return;
  }
  // The address is now either 0 or 8 modulo 16, so one pixel is enough to align it.
  if ((Addr(d) & 15) && n > 0) pixel();
  const auto load = (Addr(s) & 15) ? LoadU : LoadA;
  for (; n >= 2; n -= 2, s += 16, d += 16) StoreA(d, ShiftChannels<K>(load(s), c, 4));
  if (n > 0) pixel();
}

// Three counts, AC4: single pixels write channels 1 to 3 only; vectors merge the destination's
// fourth samples.
template <Kind K>
void ShiftRowAC4(const uint8_t* s, uint8_t* d, uint32_t n, const Counts& c) {
  // The source's fourth sample is loaded but not selected by any mask. The 4-byte and 2-byte
  // stores leave the last 2 bytes of the destination pixel untouched, so nothing has to be merged
  // here.
  const auto pixel = [&] {
    const __m128i r = ShiftChannels<K>(Load8B(s), c, 3);
    Store4B(d, r);
    Put16(d + 4, static_cast<uint16_t>(_mm_extract_epi16(r, 2)));
    --n;
    s += 8;
    d += 8;
  };
  if (Addr(d) & 7) {
    while (n > 0) pixel();
    return;
  }
  if ((Addr(d) & 15) && n > 0) pixel();
  const __m128i keep = LaneMask(3);
  const auto load = (Addr(s) & 15) ? LoadU : LoadA;
  // A 16-byte store covers the fourth samples too, so they are read from the destination and
  // written back unchanged. The shifted part is 0 in those lanes, which makes a plain OR
  // sufficient.
  for (; n >= 2; n -= 2, s += 16, d += 16)
    StoreA(d, _mm_or_si128(ShiftChannels<K>(load(s), c, 3), _mm_and_si128(LoadA(d), keep)));
  if (n > 0) pixel();
}

// One count, AC4: the source shifted once, its fourth samples cleared, the destination's merged.
template <Kind K>
void ShiftRowAC4One(const uint8_t* s, uint8_t* d, uint32_t n, __m128i c, __m128i clear4) {
  const __m128i keep = LaneMask(3);
  // `clear4` and `keep` are complements: lanes 0 to 2 and 4 to 6 come from the shifted source,
  // lanes 3 and 7 from the destination as it was.
  const auto merge = [&](__m128i src, __m128i dst) {
    return _mm_or_si128(_mm_and_si128(ShiftV<K>(src, c), clear4), _mm_and_si128(dst, keep));
  };
  const auto pixel = [&] {
    Store8B(d, merge(Load8B(s), Load8B(d)));
    --n;
    s += 8;
    d += 8;
  };
  // Unlike the three-count form, this one still handles two pixels per step when the destination
  // is off the 8-byte grid, with unaligned loads and stores on both sides.
  if (Addr(d) & 7) {
    for (; n >= 2; n -= 2, s += 16, d += 16) StoreU(d, merge(LoadU(s), LoadU(d)));
    if (n > 0) pixel();
    return;
  }
  if ((Addr(d) & 15) && n > 0) pixel();
  const auto load = (Addr(s) & 15) ? LoadU : LoadA;
  for (; n >= 4; n -= 4, s += 32, d += 32) {
    const __m128i a = load(s), b = load(s + 16);
    const __m128i x = LoadA(d), y = LoadA(d + 16);
    StoreA(d, merge(a, x));
    StoreA(d + 16, merge(b, y));
  }
  if (n >= 2) {
    StoreA(d, merge(load(s), LoadA(d)));
    n -= 2;
    s += 16;
    d += 16;
  }
  if (n > 0) pixel();
}

// Steps are counted in bytes, not in samples, hence the byte pointers. They are widened as signed
// values, so a negative step walks the rows upwards.
template <typename T, typename Row>
void ForRows(const T* src, int32_t srcStep, T* dst, int32_t dstStep, uint32_t height, Row row) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  for (uint32_t y = 0; y < height; ++y, s += int64_t{srcStep}, d += int64_t{dstStep}) row(s, d);
}

}  // namespace

// Each use defines the five members of one shift kind. Counts and masks are prepared once, outside
// the row loop, and KernelExit comes last, after all vector work. AC4One reads counts[0] alone;
// its `clear4` is all ones except in lanes 3 and 7.
#define VEXA_PROV_SHIFT_MEMBERS(prefix, T, K)                                                      \
  void VEXA_FN(prefix)(const T* src, int32_t srcStep, T* dst, int32_t dstStep, uint32_t width,     \
                       uint32_t height, uint32_t count) {                                          \
    ForRows(src, srcStep, dst, dstStep, height,                                                    \
            [&](const uint8_t* s, uint8_t* d) { ShiftRowC1<K>(s, d, width, count); });             \
    KernelExit();                                                                                  \
  }                                                                                                \
  void VEXA_FN(prefix##AC4One)(const T* src, int32_t srcStep, T* dst, int32_t dstStep,             \
                               uint32_t width, uint32_t height, const uint32_t* counts) {          \
    const __m128i c = _mm_cvtsi32_si128(static_cast<int32_t>(counts[0]));                          \
    const __m128i clear4 = _mm_andnot_si128(LaneMask(3), _mm_set1_epi32(-1));                      \
    ForRows(src, srcStep, dst, dstStep, height,                                                    \
            [&](const uint8_t* s, uint8_t* d) { ShiftRowAC4One<K>(s, d, width, c, clear4); });     \
    KernelExit();                                                                                  \
  }                                                                                                \
  void VEXA_FN(prefix##C3)(const T* src, int32_t srcStep, T* dst, int32_t dstStep, uint32_t width, \
                           uint32_t height, const uint32_t* counts) {                              \
    const Counts c = MakeCounts(counts, 3);                                                        \
    ForRows(src, srcStep, dst, dstStep, height,                                                    \
            [&](const uint8_t* s, uint8_t* d) { ShiftRowC3<K>(s, d, width, c); });                 \
    KernelExit();                                                                                  \
  }                                                                                                \
  void VEXA_FN(prefix##C4)(const T* src, int32_t srcStep, T* dst, int32_t dstStep, uint32_t width, \
                           uint32_t height, const uint32_t* counts) {                              \
    const Counts c = MakeCounts(counts, 4);                                                        \
    ForRows(src, srcStep, dst, dstStep, height,                                                    \
            [&](const uint8_t* s, uint8_t* d) { ShiftRowC4<K>(s, d, width, c); });                 \
    KernelExit();                                                                                  \
  }                                                                                                \
  void VEXA_FN(prefix##AC4)(const T* src, int32_t srcStep, T* dst, int32_t dstStep,                \
                            uint32_t width, uint32_t height, const uint32_t* counts) {             \
    const Counts c = MakeCounts(counts, 3);                                                        \
    ForRows(src, srcStep, dst, dstStep, height,                                                    \
            [&](const uint8_t* s, uint8_t* d) { ShiftRowAC4<K>(s, d, width, c); });                \
    KernelExit();                                                                                  \
  }

VEXA_PROV_SHIFT_MEMBERS(vexa_own_LShiftC16u, uint16_t, Kind::kLeft)
VEXA_PROV_SHIFT_MEMBERS(vexa_own_RShiftC16u, uint16_t, Kind::kRightLogical)
VEXA_PROV_SHIFT_MEMBERS(vexa_own_RShiftC16s, int16_t, Kind::kRightArithmetic)
#undef VEXA_PROV_SHIFT_MEMBERS

}  // namespace vexa::provider

#endif
