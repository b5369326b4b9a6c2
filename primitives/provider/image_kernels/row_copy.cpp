// Row copy and row fill kernels, one object per level from level 1. The same 16-byte code at every
// level; the AVX levels only add the upper-state clear. Heads and tails use ordinary stores; the
// non-temporal stores of the aligned blocks are fenced before return.
#include "primitives/provider/levels.h"

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3

#include "primitives/provider/image_kernels/row_copy.h"
#include "primitives/provider/image_kernels/row_copy_moves.h"

namespace vexa::provider {
namespace {

void CopyPieces(const uint8_t* s, uint8_t* d, uint32_t len) {
  for (; len >= 8; len -= 8, s += 8, d += 8) Move<8>(s, d);
  if (len & 4) {
    Move<4>(s, d);
    s += 4;
    d += 4;
  }
  if (len & 2) {
    Move<2>(s, d);
    s += 2;
    d += 2;
  }
  if (len & 1) *d = *s;
}

template <typename Load>
void CopyBlocks(const uint8_t*& s, uint8_t*& d, uint32_t& len, Load load) {
  for (; len >= 64; len -= 64, s += 64, d += 64) {
    const __m128i a = load(s), b = load(s + 16), c = load(s + 32), e = load(s + 48);
    StoreA(d, a);
    StoreA(d + 16, b);
    StoreA(d + 32, c);
    StoreA(d + 48, e);
  }
}

void CopyRow(const uint8_t* s, uint8_t* d, uint32_t len, bool nt) {
  if (len >= 64) {
    const uint32_t mis = static_cast<uint32_t>(Addr(d) & 15);
    if (mis != 0) {
      StoreU(d, LoadU(s));
      const uint32_t k = 16 - mis;
      s += k;
      d += k;
      len -= k;
    }
    if (len >= 64) {
      if (nt) {
        for (; len >= 64; len -= 64, s += 64, d += 64) {
          const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), e = LoadU(s + 48);
          StoreNT(d, a);
          StoreNT(d + 16, b);
          StoreNT(d + 32, c);
          StoreNT(d + 48, e);
        }
        _mm_sfence();
      } else if (Addr(s) & 7) {
        CopyBlocks(s, d, len, LoadU);
      } else if (Addr(s) & 15) {
        CopyBlocks(s, d, len, LoadHalves);
      } else {
        CopyBlocks(s, d, len, LoadA);
      }
    }
  }
  CopyPieces(s, d, len);
}

// Whole elements from the row end backwards over the last `rest` bytes, each taken from the
// pattern's start. The row length is a multiple of the element, so they stay in phase; the first
// one written last may rewrite bytes that already hold the same values.
template <int E>
void ElementsBackwards(const uint8_t* pattern, uint8_t* end, uint32_t rest) {
  for (uint32_t done = 0; done < rest; done += E) {
    end -= E;
    Move<E>(pattern, end);
  }
}

// The tail of fewer than 16 bytes after the 16-byte stores, as each member writes it.
template <int E>
void FillTail(const uint8_t* pattern, uint8_t* d, uint32_t rest) {
  if constexpr (E == 1) {
    for (uint32_t i = 0; i < rest; ++i) d[i] = pattern[0];
  } else if constexpr (E == 3) {
    for (uint32_t done = 0; done < rest; done += 3) {
      uint8_t* e = d + rest - done - 3;
      Move<2>(pattern, e);
      e[2] = pattern[2];
    }
  } else if constexpr (E == 6) {
    for (uint32_t done = 0; done < rest; done += 6) {
      uint8_t* e = d + rest - done - 6;
      Move<4>(pattern, e);
      Move<2>(pattern + 4, e + 4);
    }
  } else if constexpr (E == 12) {
    if (rest == 0) return;
    uint8_t* e = d + rest - 12;
    Move<8>(pattern, e);
    Move<4>(pattern + 8, e + 8);
    if (rest > 12) Move<4>(pattern + 8, e - 4);
  } else {
    ElementsBackwards<E>(pattern, d + rest, rest);
  }
}

// Fills of a 16-byte period (1, 2, 4, 8 and 16-byte elements). `movePattern` is false for the byte
// fill, whose pattern is one byte repeated and whose pointer stays put.
template <int E>
void Fill16(const uint8_t* pattern, uint8_t* d, uint32_t len, bool nt) {
  constexpr bool kMovePattern = E != 1;
  const uint8_t* p = pattern;
  __m128i v = LoadU(p);
  if (len >= 64) {
    const uint32_t mis = static_cast<uint32_t>(Addr(d) & 15);
    if (mis != 0) {
      StoreU(d, v);
      const uint32_t k = 16 - mis;
      d += k;
      if (kMovePattern) p += k;
      len -= k;
      v = LoadU(p);
    }
    if (len >= 64) {
      if (nt) {
        for (; len >= 64; len -= 64, d += 64) {
          StoreNT(d, v);
          StoreNT(d + 16, v);
          StoreNT(d + 32, v);
          StoreNT(d + 48, v);
        }
        _mm_sfence();
      } else {
        for (; len >= 64; len -= 64, d += 64) {
          StoreA(d, v);
          StoreA(d + 16, v);
          StoreA(d + 32, v);
          StoreA(d + 48, v);
        }
      }
    }
  }
  if (len >= 16) {
    StoreU(d, v);
    d += 16;
    len -= 16;
    for (int i = 0; i < 2 && len > 16; ++i, d += 16, len -= 16) StoreU(d, v);
  }
  FillTail<E>(pattern, d, len);
}

// Fills of a 48-byte period (3, 6 and 12-byte elements): three pattern values a block.
template <int E>
void Fill48(const uint8_t* pattern, uint8_t* d, uint32_t len, bool nt) {
  const uint8_t* p = pattern;
  __m128i v0 = LoadU(p), v1 = LoadU(p + 16), v2 = LoadU(p + 32);
  if (len >= 48) {
    const uint32_t mis = static_cast<uint32_t>(Addr(d) & 15);
    if (mis != 0) {
      StoreU(d, v0);
      const uint32_t k = 16 - mis;
      d += k;
      p += k;
      len -= k;
      v0 = LoadU(p);
      v1 = LoadU(p + 16);
      v2 = LoadU(p + 32);
    }
    if (len >= 48) {
      if (nt) {
        for (; len >= 48; len -= 48, d += 48) {
          StoreNT(d, v0);
          StoreNT(d + 16, v1);
          StoreNT(d + 32, v2);
        }
        _mm_sfence();
      } else {
        for (; len >= 48; len -= 48, d += 48) {
          StoreA(d, v0);
          StoreA(d + 16, v1);
          StoreA(d + 32, v2);
        }
      }
    }
  }
  if (len >= 16) {
    StoreU(d, v0);
    d += 16;
    len -= 16;
    if (len >= 16) {
      StoreU(d, v1);
      d += 16;
      len -= 16;
    }
  }
  FillTail<E>(pattern, d, len);
}

}  // namespace

void VEXA_FN(vexa_own_CopyRow8u)(const uint8_t* src, uint8_t* dst, uint32_t len,
                                 int32_t nonTemporal) {
  CopyRow(src, dst, len, nonTemporal != 0);
  KernelExit();
}

#define VEXA_PROV_FILL(name, fill, elem)                                                        \
  void VEXA_FN(name)(const uint8_t* pattern, uint8_t* dst, uint32_t len, int32_t nonTemporal) { \
    fill<elem>(pattern, dst, len, nonTemporal != 0);                                            \
    KernelExit();                                                                               \
  }
VEXA_PROV_FILL(vexa_own_SetRow128, Fill16, 16)
#if VEXA_LEVEL <= VEXA_LEVEL_AVX
VEXA_PROV_FILL(vexa_own_SetRow8u, Fill16, 1)
VEXA_PROV_FILL(vexa_own_SetRowPattern, Fill16, 2)
VEXA_PROV_FILL(vexa_own_SetRow24, Fill48, 3)
VEXA_PROV_FILL(vexa_own_SetRow32, Fill16, 4)
VEXA_PROV_FILL(vexa_own_SetRow48, Fill48, 6)
VEXA_PROV_FILL(vexa_own_SetRow64, Fill16, 8)
VEXA_PROV_FILL(vexa_own_SetRow96, Fill48, 12)
#endif
#undef VEXA_PROV_FILL

}  // namespace vexa::provider

#endif
