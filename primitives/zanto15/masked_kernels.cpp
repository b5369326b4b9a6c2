// Masked row kernels: copy or fill only the elements whose mask byte is not zero; the others are
// left as they are. 1- and 3-byte elements in every build; 2-, 4-, 6- and 12-byte elements in the
// _sse2 build only. SSE2 code at every level.
//
// Elements are taken in groups of 16 (16 x E bytes, whole 16-byte vectors for every element size):
// a group with nothing selected is skipped, a fully selected one written whole, a partly selected
// one merged through the table's byte masks. The 2-, 4-, 6- and 12-byte kernels first walk single
// elements up to a 16-byte boundary of the destination and write fully selected groups with
// non-temporal stores (partly selected 6-byte groups with byte-masked non-temporal stores), then
// fence; where the boundary cannot be reached (an element size that never lands on it) they use
// ordinary stores.
#include <emmintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

constexpr int kGroup = 16;

const uint8_t* GroupMasks(int elem, int bits) {
  const VexaCopyMaskTable& t = VEXA_FN(vexa_own_copyMaskTable);
  switch (elem) {
    case 1:
      return t.group1[bits];
    case 2:
      return t.group2[bits];
    case 3:
      return t.group3[bits];
    case 4:
      return t.group4[bits];
    case 6:
      return t.group6[bits];
    default:
      return t.group12[bits];
  }
}

// The byte mask of a group whose selected elements are the set bits of `bits` (element 0 in bit 0):
// four table entries of four elements each.
template <int E>
void GroupByteMask(uint32_t bits, uint8_t (&out)[kGroup * E]) {
  for (int q = 0; q < 4; ++q)
    std::memcpy(out + q * 4 * E, GroupMasks(E, static_cast<int>((bits >> (4 * q)) & 0xF)), 4 * E);
}

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// `src` advances with the destination for a copy; for a fill it is a pattern of 16 elements that
// every group reuses.
template <int E, bool kStreaming>
void MaskedRow(const uint8_t* src, bool fill, uint8_t* dst, int32_t n, const uint8_t* mask) {
  int32_t i = 0;
  bool aligned = true;
  if (kStreaming) {
    while (i < n && i < kGroup && (reinterpret_cast<uintptr_t>(dst + i * E) & 15) != 0) {
      if (mask[i]) std::memcpy(dst + i * E, fill ? src : src + i * E, E);
      ++i;
    }
    aligned = (reinterpret_cast<uintptr_t>(dst + i * E) & 15) == 0;
  }
  const __m128i zero = _mm_setzero_si128();
  for (; i + kGroup <= n; i += kGroup) {
    const uint32_t bits = ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)), zero))) &
                          0xFFFF;
    if (bits == 0) continue;
    const uint8_t* s = fill ? src : src + i * E;
    uint8_t* d = dst + i * E;
    if (bits == 0xFFFF) {
      for (int c = 0; c < E; ++c) {
        if (kStreaming && aligned)
          _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16 * c), Load(s + 16 * c));
        else
          Store(d + 16 * c, Load(s + 16 * c));
      }
      continue;
    }
    uint8_t bytes[kGroup * E];
    GroupByteMask<E>(bits, bytes);
    for (int c = 0; c < E; ++c) {
      const __m128i m = Load(bytes + 16 * c);
      if (kStreaming && E == 6) {
        _mm_maskmoveu_si128(Load(s + 16 * c), m, reinterpret_cast<char*>(d + 16 * c));
      } else {
        const __m128i merged =
            _mm_or_si128(_mm_and_si128(m, Load(s + 16 * c)), _mm_andnot_si128(m, Load(d + 16 * c)));
        Store(d + 16 * c, merged);
      }
    }
  }
  for (; i < n; ++i)
    if (mask[i]) std::memcpy(dst + i * E, fill ? src : src + i * E, E);
  if (kStreaming) _mm_sfence();
}

// A fill's value (the first E bytes of its value buffer) repeated over one group.
template <int E>
void GroupPattern(const uint8_t* value, uint8_t (&out)[kGroup * E]) {
  for (int k = 0; k < kGroup; ++k) std::memcpy(out + k * E, value, E);
}

template <int E, bool kStreaming>
void CopyMasked(const uint8_t* src, uint8_t* dst, int32_t n, const uint8_t* mask) {
  MaskedRow<E, kStreaming>(src, false, dst, n, mask);
}

template <int E, bool kStreaming>
void SetMasked(const uint8_t* value, uint8_t* dst, int32_t n, const uint8_t* mask) {
  uint8_t pattern[kGroup * E];
  GroupPattern<E>(value, pattern);
  MaskedRow<E, kStreaming>(pattern, true, dst, n, mask);
}

}  // namespace

#define VEXA_MASKED(name, elem, streaming)                                                 \
  void VEXA_FN(vexa_own_CopyMaskedRow##name)(const uint8_t* src, uint8_t* dst, int32_t n,  \
                                             const uint8_t* mask) {                        \
    CopyMasked<elem, streaming>(src, dst, n, mask);                                        \
  }                                                                                        \
  void VEXA_FN(vexa_own_SetMaskedRow##name)(const uint8_t* value, uint8_t* dst, int32_t n, \
                                            const uint8_t* mask) {                         \
    SetMasked<elem, streaming>(value, dst, n, mask);                                       \
  }
VEXA_MASKED(8uC1, 1, false)
VEXA_MASKED(8uC3, 3, false)
#if VEXA_LEVEL == VEXA_LEVEL_SSE2
VEXA_MASKED(16uC1, 2, true)
VEXA_MASKED(16uC3, 6, true)
VEXA_MASKED(32sC1, 4, true)
VEXA_MASKED(32sC3, 12, true)
#endif
#undef VEXA_MASKED

}  // namespace vexa::zanto15
