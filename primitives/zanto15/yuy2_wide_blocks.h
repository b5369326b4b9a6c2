// Blocks of 32 YUY2 pixels (64 source bytes) in 512-bit registers, for processors with AVX-512BW
// and AVX-512VBMI: the four-channel Q12 form and the three-channel Q13 form, each product floored
// on its own exactly as in the 128- and 256-bit blocks, so the bytes are the same. Per block: the
// luma is one unsigned high multiply of Y << 8; one multiply-add of the bytes gives a multiple of
// C per 16-bit lane (U in even lanes, V in odd ones), and high multiplies of it by the B/R and the
// G coefficient pairs give each pair's separately floored terms. Luma plus a lane's own term gives
// B of the even pixel and R of the odd one, plus its mate's (a 32-bit rotate by 16) the other two;
// G is luma with both G terms. The packs clamp, and byte permutes across both packs (vpermt2b)
// place every pixel's bytes straight into the stores. Included after the intrinsics' header,
// inside the includer's anonymous namespace, with <cstdint> available.
#pragma once

// The vpermt2b indices of 64 destination bytes, `from` bytes into the block's output of `bytes`
// per pixel. The first source is the pack of (own, mate): per 128-bit lane j, bytes 0-7 hold own
// (B of even pixels, R of odd ones) of pixels 8 j .. 8 j + 7 and bytes 8-15 their mate's; the
// second source (index bit 6) holds G of the same pixels in bytes 0-7 and, for four channels, the
// alpha byte in bytes 8-15. Bytes past the block's output take index 0.
struct WideMask {
  alignas(64) uint8_t idx[64];
};
constexpr WideMask MakeWideMask(int bytes, bool bgr, int from) {
  WideMask m{};
  for (int k = 0; k < 64; ++k) {
    const int at = from + k;
    if (at >= 32 * bytes) continue;
    const int p = at / bytes, ch = at % bytes, own = 16 * (p / 8) + p % 8, mate = own + 8;
    const int b = p % 2 ? mate : own, r = p % 2 ? own : mate;
    int v = 0;
    if (ch == 0) v = bgr ? b : r;
    if (ch == 1) v = 64 + own;
    if (ch == 2) v = bgr ? r : b;
    if (ch == 3) v = 64 + 16 * (p / 8) + 8;
    m.idx[k] = static_cast<uint8_t>(v);
  }
  return m;
}
template <bool bgr>
constexpr WideMask kWideC4Masks[2] = {MakeWideMask(4, bgr, 0), MakeWideMask(4, bgr, 64)};
template <bool bgr>
constexpr WideMask kWideC3Masks[2] = {MakeWideMask(3, bgr, 0), MakeWideMask(3, bgr, 64)};

inline __m512i WideLoad(const void* p) { return _mm512_loadu_si512(p); }
inline __m512i WideIdx(const WideMask& m) { return _mm512_load_si512(m.idx); }
inline __m512i WidePair(int even, int odd) {
  return _mm512_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(odd & 0xFFFF) << 16) |
                                                static_cast<uint32_t>(even & 0xFFFF)));
}
// Both in their merging forms with every lane taken: the plain ones start from an undefined
// register, which GCC 12 reports as maybe uninitialised.
inline __m512i WideMate(__m512i t) { return _mm512_mask_rol_epi32(t, 0xFFFF, t, 16); }
inline __m256i WideLow(__m512i t) {
  return _mm512_mask_extracti64x4_epi64(_mm256_setzero_si256(), 0xF, t, 0);
}

// 32 pixels as B, G, R, A (bgr) or R, G, B, A: 128 bytes at d. `alpha16` holds the alpha in every
// 16-bit lane. Q12: floor(4768 Y / 512) + 1085 per pixel, and per pair floor(8262 U / 512) - 2214
// and floor(6537 V / 512) - 1783 (less the 1085 that rides on the luma), floor(1606 U / 512) and
// floor(3330 V / 512); the eighth is an arithmetic shift by 3.
template <bool bgr>
inline void WideBlockC4(const uint8_t* s, uint8_t* d, __m512i alpha16) {
  const __m512i x = WideLoad(s);
  const __m512i sy =
      _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_slli_epi16(x, 8), _mm512_set1_epi16(2384)),
                       _mm512_set1_epi16(1085));
  const __m512i uv = _mm512_maddubs_epi16(x, _mm512_set1_epi16(64 << 8));  // 64 C
  const __m512i br = _mm512_add_epi16(_mm512_mulhi_epu16(uv, WidePair(16524, 13074)),
                                      WidePair(-2214 - 1085, -1783 - 1085));
  const __m512i guv = _mm512_mulhi_epu16(uv, WidePair(3212, 6660));
  const __m512i own = _mm512_srai_epi16(_mm512_add_epi16(sy, br), 3);
  const __m512i mate = _mm512_srai_epi16(_mm512_add_epi16(sy, WideMate(br)), 3);
  const __m512i g =
      _mm512_srai_epi16(_mm512_sub_epi16(_mm512_sub_epi16(sy, guv), WideMate(guv)), 3);
  const __m512i rb = _mm512_packus_epi16(own, mate);
  const __m512i ga = _mm512_packus_epi16(g, alpha16);
  _mm512_storeu_si512(d, _mm512_permutex2var_epi8(rb, WideIdx(kWideC4Masks<bgr>[0]), ga));
  _mm512_storeu_si512(d + 64, _mm512_permutex2var_epi8(rb, WideIdx(kWideC4Masks<bgr>[1]), ga));
}

// 32 pixels as R, G, B (or B, G, R): 96 bytes at d. Q13: Ty = floor(9536 (Y - 16) / 512) per
// pixel, as floor(4768 Y / 256) - 298; per pair floor(16523 (U - 128) / 512), floor(13074 (V -
// 128) / 512), floor(-3203 (U - 128) / 512) and floor(-6660 (V - 128) / 512) from 128 (C - 128);
// the sixteenth is an arithmetic shift by 4.
template <bool bgr>
inline void WideBlockC3(const uint8_t* s, uint8_t* d) {
  const __m512i x = WideLoad(s);
  const __m512i ty = _mm512_sub_epi16(
      _mm512_mulhi_epu16(_mm512_slli_epi16(x, 8), _mm512_set1_epi16(4768)), _mm512_set1_epi16(298));
  const __m512i c = _mm512_maddubs_epi16(_mm512_set1_epi16(static_cast<int16_t>(0x8000)),
                                         _mm512_xor_si512(x, _mm512_set1_epi8(-128)));
  const __m512i bur = _mm512_mulhi_epi16(c, WidePair(16523, 13074));
  const __m512i guv = _mm512_mulhi_epi16(c, WidePair(-3203, -6660));
  const __m512i own = _mm512_srai_epi16(_mm512_add_epi16(ty, bur), 4);
  const __m512i mate = _mm512_srai_epi16(_mm512_add_epi16(ty, WideMate(bur)), 4);
  const __m512i g =
      _mm512_srai_epi16(_mm512_add_epi16(_mm512_add_epi16(ty, guv), WideMate(guv)), 4);
  const __m512i rb = _mm512_packus_epi16(own, mate);
  const __m512i gg = _mm512_packus_epi16(g, g);
  _mm512_storeu_si512(d, _mm512_permutex2var_epi8(rb, WideIdx(kWideC3Masks<bgr>[0]), gg));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64),
                      WideLow(_mm512_permutex2var_epi8(rb, WideIdx(kWideC3Masks<bgr>[1]), gg)));
}

// The first 32 floor(w / 32) pixels of a row; returns how many that is.
template <bool bgr>
inline int32_t WideRowC4(const uint8_t* s, uint8_t* d, int32_t w, uint8_t alpha) {
  const __m512i a = _mm512_set1_epi16(alpha);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) WideBlockC4<bgr>(s + 2 * x, d + 4 * x, a);
  return x;
}
template <bool bgr>
inline int32_t WideRowC3(const uint8_t* s, uint8_t* d, int32_t w) {
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) WideBlockC3<bgr>(s + 2 * x, d + 3 * x);
  return x;
}
