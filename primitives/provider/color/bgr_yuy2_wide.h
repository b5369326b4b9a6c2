// The B,G,R and B,G,R,A to YUY2 rows of levels 6 and 7, in 16-bit lanes: Y from separately
// truncated unsigned products, U and V from one signed multiply of the pair sums by (U, V) weight
// pairs (a rounding of a half). Level 6 moves 32 pixels a step in two 256-bit blocks, level 7 in
// one 512-bit block; then a 16-pixel block when 16 or more remain, then the last 2 to 14 pixels
// of a row through masked loads and stores from small tables of masks (dwords at level 6, bytes at
// level 7), so no byte outside the row is read or written. The odd last pixel is scalar.
//
// Included by color/bgr_yuy2.cpp in its anonymous namespace after <immintrin.h>, <cstdint> and
// <cstring>, with BGR_YUY2_WIDE_LEVEL6 or BGR_YUY2_WIDE_LEVEL7 defined, and by the tests that carry
// level 7 out through portable forms of its intrinsics on processors without AVX-512. Intrinsics
// and this file only, for that reason.
#pragma once

namespace bgr_yuy2_wide {

// The scalar forms of a pair-less last pixel: Y as the generic form, U of the pixel alone
// (rounded by an eighth of a unit for three-byte pixels, a half for four-byte ones).
template <int kPx>
inline void LastPixel(const uint8_t* p, uint8_t* d) {
  constexpr int kRound = kPx == 4 ? (1 << 15) : (1 << 13);
  d[0] = static_cast<uint8_t>((6423 * p[0] + 33030 * p[1] + 16843 * p[2] + 0x108000) >> 16);
  d[1] = static_cast<uint8_t>(128 + ((28770 * p[0] - 19071 * p[1] - 9699 * p[2] + kRound) >> 16));
}

// Byte k of the shuffle that takes channel 0 or 1 (kHigh false: 0 to the low 8 bytes, 1 to the high
// 8) or channel 2 (kHigh true: the low 8 bytes) of four pixels starting `base` bytes into a 128-bit
// lane into the high byte of 16-bit lanes.
constexpr int8_t ShuffleByte(int px, int base, bool b, int k) {
  if ((k & 1) == 0) return -1;
  const int j = (k % 8) / 2;
  const int channel = b ? (k < 8 ? 2 : -1) : (k < 8 ? 0 : 1);
  return channel < 0 ? static_cast<int8_t>(-1) : static_cast<int8_t>(base + px * j + channel);
}

template <int kPx, int kBase, bool kB>
struct LaneShuffle {
  struct Bytes {
    alignas(16) int8_t v[16];
  };
  static constexpr Bytes Make() {
    Bytes m{};
    for (int k = 0; k < 16; ++k) m.v[k] = ShuffleByte(kPx, kBase, kB, k);
    return m;
  }
  static constexpr Bytes kBytes = Make();
  static __m128i Get() { return _mm_load_si128(reinterpret_cast<const __m128i*>(kBytes.v)); }
};

// The last load of a block of three-byte pixels starts 4 bytes early, so that it ends with them.
template <int kPx>
constexpr int kTail = kPx == 3 ? 4 : 0;

// ---- 16 pixels in 256-bit lanes ----

inline __m256i Two(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}
inline __m256i W16(int even, int odd) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(odd) << 16) |
                                                (static_cast<uint32_t>(even) & 0xFFFF)));
}

// The YUY2 bytes of 16 pixels given x0 = pixels 0-3 | 8-11 and x1 = pixels 4-7 | 12-15 (each a
// 128-bit piece of the pixels' bytes; the last piece of three-byte pixels starts 4 bytes early).
template <int kPx>
inline __m256i Yuy2Of16(__m256i x0, __m256i x1) {
  const __m256i sa0 = Two(LaneShuffle<kPx, 0, false>::Get(), LaneShuffle<kPx, 0, false>::Get());
  const __m256i sa1 =
      Two(LaneShuffle<kPx, 0, false>::Get(), LaneShuffle<kPx, kTail<kPx>, false>::Get());
  const __m256i sb0 = Two(LaneShuffle<kPx, 0, true>::Get(), LaneShuffle<kPx, 0, true>::Get());
  const __m256i sb1 =
      Two(LaneShuffle<kPx, 0, true>::Get(), LaneShuffle<kPx, kTail<kPx>, true>::Get());
  const __m256i a0 = _mm256_shuffle_epi8(x0, sa0), a1 = _mm256_shuffle_epi8(x1, sa1);
  const __m256i b0 = _mm256_shuffle_epi8(x0, sb0), b1 = _mm256_shuffle_epi8(x1, sb1);
  // Channels times 256, in pixel order.
  const __m256i b8 = _mm256_unpacklo_epi64(a0, a1);
  const __m256i g8 = _mm256_unpackhi_epi64(a0, a1);
  const __m256i r8 = _mm256_unpacklo_epi64(b0, b1);
  const __m256i y = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epu16(r8, W16(8422, 8422)),
                                                         _mm256_mulhi_epu16(g8, W16(16515, 16515))),
                                        _mm256_mulhi_epu16(b8, W16(3212, 3212))),
                       W16(2112, 2112)),
      7);
  // Pair sums times 64: each channel / 4, the lane and its neighbour added.
  auto pairSum = [](__m256i v) {
    const __m256i q = _mm256_srli_epi16(v, 2);
    return _mm256_add_epi16(
        q, _mm256_shuffle_epi8(
               q, Two(_mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13),
                      _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13))));
  };
  const __m256i c = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(pairSum(b8), W16(28770, -4653)),
                                        _mm256_mulhi_epi16(pairSum(g8), W16(-19071, -24117))),
                       _mm256_mulhi_epi16(pairSum(r8), W16(-9699, 28770))),
      W16(16448, 16448));
  // The chroma sum is below 241 x 2^7, so doubling it puts its >> 7 in the high byte exactly, and
  // Y (at most 235) fills the low byte.
  return _mm256_blendv_epi8(y, _mm256_add_epi16(c, c), _mm256_set1_epi16(-256));
}

inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <int kPx>
inline void Block16(const uint8_t* p, uint8_t* d) {
  const __m256i x0 = Two(Load16(p), Load16(p + 8 * kPx));
  const __m256i x1 = Two(Load16(p + 4 * kPx), Load16(p + 16 * kPx - 16));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), Yuy2Of16<kPx>(x0, x1));
}

// The YUY2 bytes of up to 16 pixels whose bytes are in r0 (bytes 0-31) and r1 (bytes 32-63).
template <int kPx>
inline __m256i Yuy2OfRegisters(__m256i r0, __m256i r1) {
  const __m128i r0lo = _mm256_castsi256_si128(r0), r0hi = _mm256_extracti128_si256(r0, 1);
  const __m128i r1lo = _mm256_castsi256_si128(r1), r1hi = _mm256_extracti128_si256(r1, 1);
  if constexpr (kPx == 4) return Yuy2Of16<4>(Two(r0lo, r1lo), Two(r0hi, r1hi));
  // Three-byte pixels: pieces at bytes 0, 24 and 12, 32.
  return Yuy2Of16<3>(Two(r0lo, _mm_alignr_epi8(r1lo, r0hi, 8)),
                     Two(_mm_alignr_epi8(r0hi, r0lo, 12), r1lo));
}

#if defined(BGR_YUY2_WIDE_LEVEL6)
// Masks of the first k dwords: 8 - k entries into the table.
alignas(32) constexpr int32_t kDwordMasks[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                 0,  0,  0,  0,  0,  0,  0,  0};
inline __m256i FirstDwords(int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDwordMasks + 8 - k));
}

// The last 2 to 14 pixels (an even count) with dword-masked loads and stores; a three-byte row
// whose bytes end in half a dword has those two bytes put in their lane on their own.
template <int kPx>
inline void Remainder(const uint8_t* p, uint8_t* d, int count) {
  const int bytes = kPx * count;
  const int dwords = bytes / 4;
  const int* s = reinterpret_cast<const int*>(p);
  __m256i r0 = _mm256_maskload_epi32(s, FirstDwords(dwords < 8 ? dwords : 8));
  __m256i r1 =
      dwords > 8 ? _mm256_maskload_epi32(s + 8, FirstDwords(dwords - 8)) : _mm256_setzero_si256();
  if (bytes & 2) {
    uint16_t half;
    std::memcpy(&half, p + 4 * dwords, 2);
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i value = _mm256_set1_epi16(static_cast<int16_t>(half));
    const int lane = 2 * dwords;
    r0 = _mm256_blendv_epi8(r0, value, _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16(lane)));
    r1 = _mm256_blendv_epi8(r1, value, _mm256_cmpeq_epi16(lanes, _mm256_set1_epi16(lane - 16)));
  }
  _mm256_maskstore_epi32(reinterpret_cast<int*>(d), FirstDwords(count / 2),
                         Yuy2OfRegisters<kPx>(r0, r1));
}

template <int kPx>
inline void Row(const uint8_t* s, uint8_t* d, int32_t w) {
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    Block16<kPx>(s + kPx * x, d + 2 * x);
    Block16<kPx>(s + kPx * (x + 16), d + 2 * (x + 16));
  }
  if (w - x >= 16) {
    Block16<kPx>(s + kPx * x, d + 2 * x);
    x += 16;
  }
  const int32_t rest = (w - x) & ~1;
  if (rest > 0) {
    Remainder<kPx>(s + kPx * x, d + 2 * x, rest);
    x += rest;
  }
  if (x < w) LastPixel<kPx>(s + kPx * x, d + 2 * x);
}
#endif  // BGR_YUY2_WIDE_LEVEL6

#if defined(BGR_YUY2_WIDE_LEVEL7)
// ---- 32 pixels in 512-bit lanes ----

inline __m512i Four(__m128i a, __m128i b, __m128i c, __m128i e) {
  return _mm512_inserti32x4(
      _mm512_inserti32x4(_mm512_inserti32x4(_mm512_zextsi128_si512(a), b, 1), c, 2), e, 3);
}
inline __m512i W32(int even, int odd) {
  return _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(odd) << 16) |
                                                (static_cast<uint32_t>(even) & 0xFFFF)));
}

// x0 holds pixels 0-3 | 8-11 | 16-19 | 24-27 and x1 pixels 4-7 | 12-15 | 20-23 | 28-31.
template <int kPx>
inline void Block32(const uint8_t* p, uint8_t* d) {
  const __m512i x0 =
      Four(Load16(p), Load16(p + 8 * kPx), Load16(p + 16 * kPx), Load16(p + 24 * kPx));
  const __m512i x1 = Four(Load16(p + 4 * kPx), Load16(p + 12 * kPx), Load16(p + 20 * kPx),
                          Load16(p + 32 * kPx - 16));
  const __m128i a = LaneShuffle<kPx, 0, false>::Get(),
                at = LaneShuffle<kPx, kTail<kPx>, false>::Get();
  const __m128i b = LaneShuffle<kPx, 0, true>::Get(),
                bt = LaneShuffle<kPx, kTail<kPx>, true>::Get();
  const __m512i a0 = _mm512_shuffle_epi8(x0, Four(a, a, a, a));
  const __m512i a1 = _mm512_shuffle_epi8(x1, Four(a, a, a, at));
  const __m512i b0 = _mm512_shuffle_epi8(x0, Four(b, b, b, b));
  const __m512i b1 = _mm512_shuffle_epi8(x1, Four(b, b, b, bt));
  // The low (high) halves of each 128-bit lane of the two, interleaved.
  const __m512i lo = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
  const __m512i hi = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
  const __m512i b8 = _mm512_permutex2var_epi64(a0, lo, a1);
  const __m512i g8 = _mm512_permutex2var_epi64(a0, hi, a1);
  const __m512i r8 = _mm512_permutex2var_epi64(b0, lo, b1);
  const __m512i y = _mm512_srli_epi16(
      _mm512_add_epi16(_mm512_add_epi16(_mm512_add_epi16(_mm512_mulhi_epu16(r8, W32(8422, 8422)),
                                                         _mm512_mulhi_epu16(g8, W32(16515, 16515))),
                                        _mm512_mulhi_epu16(b8, W32(3212, 3212))),
                       W32(2112, 2112)),
      7);
  const __m128i swap = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const __m512i swaps = Four(swap, swap, swap, swap);
  auto pairSum = [&](__m512i v) {
    const __m512i q = _mm512_srli_epi16(v, 2);
    return _mm512_add_epi16(q, _mm512_shuffle_epi8(q, swaps));
  };
  const __m512i c = _mm512_add_epi16(
      _mm512_add_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(pairSum(b8), W32(28770, -4653)),
                                        _mm512_mulhi_epi16(pairSum(g8), W32(-19071, -24117))),
                       _mm512_mulhi_epi16(pairSum(r8), W32(-9699, 28770))),
      W32(16448, 16448));
  const __m512i yuy2 = _mm512_mask_blend_epi8(0xAAAAAAAAAAAAAAAAull, y, _mm512_add_epi16(c, c));
  _mm512_storeu_si512(d, yuy2);
}

// Byte masks of the last 2 to 14 pixels, by half their count: the source bytes in the first and the
// second 32 bytes, and the destination bytes.
struct RemainderMasks {
  uint32_t load0[8];
  uint32_t load1[8];
  uint32_t store[8];
};
constexpr uint32_t FirstBytes(int n) {
  return n <= 0 ? 0u : n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}
template <int kPx>
constexpr RemainderMasks MakeRemainderMasks() {
  RemainderMasks m{};
  for (int pairs = 0; pairs < 8; ++pairs) {
    m.load0[pairs] = FirstBytes(2 * kPx * pairs);
    m.load1[pairs] = FirstBytes(2 * kPx * pairs - 32);
    m.store[pairs] = FirstBytes(4 * pairs);
  }
  return m;
}
template <int kPx>
constexpr RemainderMasks kRemainderMasks = MakeRemainderMasks<kPx>();

template <int kPx>
inline void Remainder(const uint8_t* p, uint8_t* d, int count) {
  const RemainderMasks& m = kRemainderMasks<kPx>;
  const int pairs = count / 2;
  const __m256i r0 = _mm256_maskz_loadu_epi8(m.load0[pairs], p);
  const __m256i r1 = _mm256_maskz_loadu_epi8(m.load1[pairs], p + 32);
  _mm256_mask_storeu_epi8(d, m.store[pairs], Yuy2OfRegisters<kPx>(r0, r1));
}

template <int kPx>
inline void Row(const uint8_t* s, uint8_t* d, int32_t w) {
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) Block32<kPx>(s + kPx * x, d + 2 * x);
  if (w - x >= 16) {
    Block16<kPx>(s + kPx * x, d + 2 * x);
    x += 16;
  }
  const int32_t rest = (w - x) & ~1;
  if (rest > 0) {
    Remainder<kPx>(s + kPx * x, d + 2 * x, rest);
    x += rest;
  }
  if (x < w) LastPixel<kPx>(s + kPx * x, d + 2 * x);
}
#endif  // BGR_YUY2_WIDE_LEVEL7

}  // namespace bgr_yuy2_wide
