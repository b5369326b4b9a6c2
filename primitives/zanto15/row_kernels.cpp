// Row copy and pattern fill kernels, one build per level (this source is compiled once per level's
// options). No checks: the public functions validate first. Source and destination rows never
// overlap. Heads and tails are done with stores that stay inside the row; a tail store may rewrite
// bytes already written with the same values.
#include <immintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/level_vectors.h"
#include VEXA_LEVELS_H
#include "primitives/zanto15/string_ops.h"

namespace VEXA_NS {
namespace {

#ifdef __AVX__
Vec Broadcast16(const uint8_t* p) {
  __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_insertf128_si256(_mm256_castsi128_si256(h), h, 1);
}
#else
Vec Broadcast16(const uint8_t* p) { return LoadU(p); }
#endif

// The string instructions take the long ordinary rows where the copy being built answers whether
// the processor has fast ones (VEXA_HAS_FAST_STRINGS_QUERY, set by its level header).
bool FastStrings() {
#ifdef VEXA_HAS_FAST_STRINGS_QUERY
  return vexa_own_HasFastStrings() != 0;
#else
  return false;
#endif
}
constexpr int kPerBlock = static_cast<int>(64 / kVec);

__m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

void CopyPieces(const uint8_t* s, uint8_t* d, int32_t len) {
  while (len >= 8) {
    std::memcpy(d, s, 8);
    s += 8;
    d += 8;
    len -= 8;
  }
  if (len & 4) {
    std::memcpy(d, s, 4);
    s += 4;
    d += 4;
  }
  if (len & 2) {
    std::memcpy(d, s, 2);
    s += 2;
    d += 2;
  }
  if (len & 1) *d = *s;
}

void CopyRow(const uint8_t* s, uint8_t* d, int32_t len, bool nt) {
  if (len < 64) {
    CopyPieces(s, d, len);
    return;
  }
  if (!nt && len >= kFastStringCopyMin && FastStrings()) {
    RepMovsb(d, s, static_cast<size_t>(len));
    return;
  }
  const uint8_t* const sEnd = s + len;
  uint8_t* const dEnd = d + len;
  CopyToAlignedDestination(s, d, len);
  if (nt) {
    for (; len >= 64; len -= 64, s += 64, d += 64)
      for (int i = 0; i < kPerBlock; ++i) StoreNT(d + i * kVec, LoadU(s + i * kVec));
    _mm_sfence();
  } else {
    for (; len >= 64; len -= 64, s += 64, d += 64)
      for (int i = 0; i < kPerBlock; ++i) StoreA(d + i * kVec, LoadU(s + i * kVec));
  }
  // The last bytes: whole vectors ending at the row's end.
  for (int32_t off = len; off > 0; off -= static_cast<int32_t>(kVec)) {
    int32_t back = off < static_cast<int32_t>(kVec) ? static_cast<int32_t>(kVec) : off;
    StoreU(dEnd - back, LoadU(sEnd - back));
  }
}

// A fill pattern: the element repeated from the buffer's start, `period` (16 or 48) bytes a period
// and 16 bytes more, so a 16-byte piece of any phase below the period can be read. `uniform`
// patterns (one repeated byte) hold only 16 bytes and are always read from their start.
struct Pattern {
  const uint8_t* bytes;
  int elem;
  int period;
  bool uniform;
  const uint8_t* At(intptr_t offset) const { return bytes + (uniform ? 0 : offset % period); }
};

// Long ordinary fills of patterns whose period divides 8 bytes, with the string stores: the head
// up to an 8-byte boundary by one 16-byte piece, then quadwords, then one piece ending at the
// row's end.
void FillByStrings(const Pattern& p, uint8_t* d, int32_t len) {
  if (p.uniform) {
    RepStosb(d, p.bytes[0], static_cast<size_t>(len));
    return;
  }
  Store16(d, Load16(p.bytes));
  const int32_t head = static_cast<int32_t>((8 - (reinterpret_cast<uintptr_t>(d) & 7)) & 7);
  uint64_t value;
  std::memcpy(&value, p.At(head), 8);
  RepStosq(d + head, value, static_cast<size_t>(len - head) / 8);
  Store16(d + len - 16, Load16(p.At(len - 16)));
}

void FillRow(const Pattern& p, uint8_t* d, int32_t len, bool nt) {
  if (len < 16) {
    if (p.uniform)
      std::memset(d, p.bytes[0], static_cast<size_t>(len));
    else
      for (int32_t i = 0; i + p.elem <= len; i += p.elem)
        std::memcpy(d + i, p.bytes, static_cast<size_t>(p.elem));
    return;
  }
  if (!nt && len >= kFastStringFillMin && 8 % p.elem == 0 && FastStrings()) {
    FillByStrings(p, d, len);
    return;
  }
  uint8_t* const start = d;
  uint8_t* const end = d + len;
  if (p.period == 16 && len >= 64) {
    uintptr_t mis = reinterpret_cast<uintptr_t>(d) & (kVec - 1);
    if (mis != 0) {
      Store16(d, Load16(p.bytes));
      if (kVec - mis > 16) Store16(d + 16, Load16(p.bytes));
      d += kVec - mis;
    }
    Vec v = Broadcast16(p.At(d - start));
    uint8_t* blockEnd = d + ((end - d) & ~intptr_t{63});
    if (nt) {
      for (; d < blockEnd; d += 64)
        for (int i = 0; i < kPerBlock; ++i) StoreNT(d + i * kVec, v);
      _mm_sfence();
    } else {
      for (; d < blockEnd; d += 64)
        for (int i = 0; i < kPerBlock; ++i) StoreA(d + i * kVec, v);
    }
  } else if (p.period == 48 && len >= 48) {
    // Blocks of three 16-byte stores, the pattern taken at the phase of the first aligned byte.
    uintptr_t mis = reinterpret_cast<uintptr_t>(d) & 15;
    if (mis != 0) {
      Store16(d, Load16(p.bytes));
      d += 16 - mis;
    }
    const intptr_t phase = d - start;
    const __m128i v0 = Load16(p.At(phase)), v1 = Load16(p.At(phase + 16)),
                  v2 = Load16(p.At(phase + 32));
    uint8_t* blockEnd = d + (end - d) / 48 * 48;
    if (nt) {
      for (; d < blockEnd; d += 48) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), v0);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), v1);
        _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), v2);
      }
      _mm_sfence();
    } else {
      for (; d < blockEnd; d += 48) {
        _mm_store_si128(reinterpret_cast<__m128i*>(d), v0);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 16), v1);
        _mm_store_si128(reinterpret_cast<__m128i*>(d + 32), v2);
      }
    }
  }
  for (; end - d >= 16; d += 16) Store16(d, Load16(p.At(d - start)));
  if (d < end) Store16(end - 16, Load16(p.At(len - 16)));
}

}  // namespace

void VEXA_FN(vexa_own_CopyRow8u)(const uint8_t* src, uint8_t* dst, int32_t len,
                                 int32_t nonTemporal) {
  CopyRow(src, dst, len, nonTemporal != 0);
}

#define VEXA_SET_ROW(name, elem, period, uniform)                                              \
  void VEXA_FN(name)(const uint8_t* pattern, uint8_t* dst, int32_t len, int32_t nonTemporal) { \
    FillRow(Pattern{pattern, elem, period, uniform}, dst, len, nonTemporal != 0);              \
  }
VEXA_SET_ROW(vexa_own_SetRow8u, 1, 16, true)
VEXA_SET_ROW(vexa_own_SetRowPattern, 2, 16, false)
VEXA_SET_ROW(vexa_own_SetRow8uC3, 3, 48, false)
VEXA_SET_ROW(vexa_own_SetRow8uC4, 4, 16, false)
VEXA_SET_ROW(vexa_own_SetRow16uC3, 6, 48, false)
VEXA_SET_ROW(vexa_own_SetRow16uC4, 8, 16, false)
VEXA_SET_ROW(vexa_own_SetRow32sC3, 12, 48, false)
VEXA_SET_ROW(vexa_own_SetRow32sC4, 16, 16, false)
#undef VEXA_SET_ROW

}  // namespace VEXA_NS
