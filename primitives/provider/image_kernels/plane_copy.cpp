// Plane copy kernels, one object per level from level 1. Three codes of vexa_own_CopyPlane8u: the
// movbe one (compact, decides streaming above 128 KiB), the ssse3/sse41 one (byte alignment of
// aligned loads, page-offset-aware direction, read-ahead before streaming) and the avx one (32-byte
// moves, never streaming). The cache-hint copy follows its caller's flag; the stream-load copy
// reads with MOVNTDQA. Runs and planes are counted in 64 bits.
#include "primitives/provider/levels.h"

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3

#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/image_kernels/plane_copy.h"
#include "primitives/provider/image_kernels/row_copy_moves.h"

#include <initializer_list>

namespace vexa::provider {
namespace {

// The rows of a plane: a packed plane is one run.
struct Rows {
  // 64 bits wide because a merged plane can pass the 32-bit range: 65536 by 65536 is 4294967296
  // bytes.
  int64_t length;
  int64_t count;
  int64_t srcStep;
  int64_t dstStep;
};
// Rows merge only when neither plane has a gap between them. 50 rows of 100 bytes with both steps
// 100 become one run of 5000; with a dstStep of 104 they stay 50 runs of 100. A packed plane of
// height 0 is one run of length 0, so a row function has to accept n = 0.
[[maybe_unused]] Rows PlaneRows(int32_t srcStep, int32_t dstStep, int32_t width, int32_t height) {
  if (width == srcStep && width == dstStep)
    return {int64_t{width} * height, 1, int64_t{srcStep}, int64_t{dstStep}};
  return {int64_t{width}, int64_t{height}, int64_t{srcStep}, int64_t{dstStep}};
}

// A negative step walks its plane upwards. A count of 0 does not call row at all.
template <typename RowFn>
[[maybe_unused]] void ForEachRow(const uint8_t* s, uint8_t* d, const Rows& r, RowFn row) {
  for (int64_t y = 0; y < r.count; ++y, s += r.srcStep, d += r.dstStep) row(s, d, r.length);
}

// Single bytes from the end of [s, s + n) backwards, n below 4.
[[maybe_unused]] void LastBytesBackwards(const uint8_t* s, uint8_t* d, int64_t n) {
  for (int64_t i = n - 1; i >= 0; --i) d[i] = s[i];
}

// Rows below 64 bytes at levels 1, 2 and 4: 32 and 16 bytes as 8-byte moves, 8, 4, then 0 to 3
// bytes from the row end backwards.
[[maybe_unused]] void CopyShortRow(const uint8_t* s, uint8_t* d, int64_t n) {
  int64_t i = 0;
  // Each set bit of n is one piece: 61 gives 32, 16, 8 and 4, then one byte. e is fixed before the
  // inner loop, which moves i itself.
  for (int64_t piece : {int64_t{32}, int64_t{16}})
    if (n & piece)
      for (int64_t e = i + piece; i < e; i += 8) Move<8>(s + i, d + i);
  if (n & 8) {
    Move<8>(s + i, d + i);
    i += 8;
  }
  if (n & 4) {
    Move<4>(s + i, d + i);
    i += 4;
  }
  LastBytesBackwards(s + i, d + i, n & 3);
}

// 8-byte moves, then single bytes.
[[maybe_unused]] void CopyWordsThenBytes(const uint8_t*& s, uint8_t*& d, int64_t& n) {
  for (; n >= 8; n -= 8, s += 8, d += 8) Move<8>(s, d);
  for (; n > 0; --n) *d++ = *s++;
}

[[maybe_unused]] void Advance(const uint8_t*& s, uint8_t*& d, int64_t& n, int64_t k) {
  s += k;
  d += k;
  n -= k;
}

// The tail after the aligned part, by the bits of n (below 64): 32 and 16 bytes with aligned
// stores (loads as the source allows), then 8, 4, 2 and 1.
template <typename Load>
[[maybe_unused]] void CopyTailBits(const uint8_t* s, uint8_t* d, int64_t n, Load load) {
  // d must be on 16 bytes. n is not reduced, since each test looks at its own bit: 45 gives 32, 8,
  // 4 and 1.
  if (n & 32) {
    const __m128i a = load(s), b = load(s + 16);
    StoreA(d, a);
    StoreA(d + 16, b);
    s += 32;
    d += 32;
  }
  if (n & 16) {
    StoreA(d, load(s));
    s += 16;
    d += 16;
  }
  if (n & 8) {
    Move<8>(s, d);
    s += 8;
    d += 8;
  }
  if (n & 4) {
    Move<4>(s, d);
    s += 4;
    d += 4;
  }
  if (n & 2) {
    Move<2>(s, d);
    s += 2;
    d += 2;
  }
  if (n & 1) *d = *s;
}

// d must be on 16 bytes; load has to suit the alignment of s. Fewer than 64 bytes are left, with
// the pointers moved on, which is what CopyTailBits expects.
template <typename Load>
[[maybe_unused]] void CopyBlocks64(const uint8_t*& s, uint8_t*& d, int64_t& n, Load load) {
  for (; n >= 64; Advance(s, d, n, 64)) {
    const __m128i a = load(s), b = load(s + 16), c = load(s + 32), e = load(s + 48);
    StoreA(d, a);
    StoreA(d + 16, b);
    StoreA(d + 32, c);
    StoreA(d + 48, e);
  }
}

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3 || VEXA_LEVEL >= VEXA_LEVEL_SSE41
// Four aligned results from five aligned loads joined by PALIGNR (the source offset in bytes).
template <int Off>
[[maybe_unused]] void AlignrBlocks(const uint8_t*& s, uint8_t*& d, int64_t& n) {
  // The last aligned load ends at s + 80 - Off, past the 64 bytes being written, so n >= 80 keeps
  // it inside the row. The first one starts Off bytes before s, so the caller must already have
  // passed at least that many.
  for (; n >= 80; Advance(s, d, n, 64)) {
    const uint8_t* a = s - Off;
    const __m128i v0 = LoadA(a), v1 = LoadA(a + 16), v2 = LoadA(a + 32), v3 = LoadA(a + 48),
                  v4 = LoadA(a + 64);
    // With Off 4 this joins bytes 4 to 15 of v0 with bytes 0 to 3 of v1, which are the 16 bytes at
    // s.
    StoreA(d, _mm_alignr_epi8(v1, v0, Off));
    StoreA(d + 16, _mm_alignr_epi8(v2, v1, Off));
    StoreA(d + 32, _mm_alignr_epi8(v3, v2, Off));
    StoreA(d + 48, _mm_alignr_epi8(v4, v3, Off));
  }
}

// The temporal row of the ssse3/sse41 plane copy (and of the cache-hint copy above level 1), n at
// least 64.
[[maybe_unused]] void CopyRowTemporalSse41(const uint8_t* s, uint8_t* d, int64_t n) {
  // Stores 16 bytes but advances only to the boundary, so the next store repeats some bytes with
  // the same values. With mis 5 and n 64 the step is 11 and 53 bytes remain, too few for a block.
  if (const int64_t mis = static_cast<int64_t>(Addr(d) & 15)) {
    StoreU(d, LoadU(s));
    Advance(s, d, n, 16 - mis);
    if (n < 64) return CopyTailBits(s, d, n, (Addr(s) & 15) ? LoadU : LoadA);
  }
  if ((Addr(s) & 15) == 0) {
    const int64_t diff =
        static_cast<int64_t>(Addr(s) & 4095) - static_cast<int64_t>(Addr(d) & 4095);
    // 3936 is 4096 - 160, so both conditions say that the destination's page offset runs at most
    // 160 bytes ahead of the source's, wrapped at the page. Source offset 4080 and destination
    // offset 16 give 4064, a lead of 32.
    if (diff >= 3936 || (diff >= -160 && diff <= -1)) {
      // Backwards, so that the loads do not alias the stores just made a page further on.
      int64_t e = n;
      // The odd sizes are peeled off the end first, smallest first, so that d + e is back on 16
      // bytes before the aligned stores. n = 87 takes e through 86, 84, 80, 64 and 0.
      if (n & 1) {
        e -= 1;
        d[e] = s[e];
      }
      if (n & 2) {
        e -= 2;
        Move<2>(s + e, d + e);
      }
      if (n & 4) {
        e -= 4;
        Move<4>(s + e, d + e);
      }
      if (n & 8) {
        e -= 8;
        Move<8>(s + e, d + e);
      }
      if (n & 16) {
        e -= 16;
        StoreA(d + e, LoadA(s + e));
      }
      if (n & 32) {
        e -= 32;
        const __m128i a = LoadA(s + e), b = LoadA(s + e + 16);
        StoreA(d + e, a);
        StoreA(d + e + 16, b);
      }
      for (; e >= 64;) {
        e -= 64;
        const __m128i a = LoadA(s + e), b = LoadA(s + e + 16), c = LoadA(s + e + 32),
                      f = LoadA(s + e + 48);
        StoreA(d + e, a);
        StoreA(d + e + 16, b);
        StoreA(d + e + 32, c);
        StoreA(d + e + 48, f);
      }
      return;
    }
    CopyBlocks64(s, d, n, LoadA);
    return CopyTailBits(s, d, n, LoadA);
  }
  if ((Addr(s) & 3) == 0) {
    // One block goes unaligned first, because AlignrBlocks starts loading at s - Off, which would
    // otherwise lie before the row. Moving 16 bytes leaves the offset of s unchanged.
    StoreA(d, LoadU(s));
    Advance(s, d, n, 16);
    switch (Addr(s) & 15) {
      case 4:
        AlignrBlocks<4>(s, d, n);
        break;
      case 8:
        AlignrBlocks<8>(s, d, n);
        break;
      default:
        AlignrBlocks<12>(s, d, n);
        break;
    }
  }
  // Takes sources that are not on 4 bytes from the start, and after AlignrBlocks the up to 79
  // bytes it leaves, which can still hold one block.
  CopyBlocks64(s, d, n, LoadU);
  CopyTailBits(s, d, n, LoadU);
}
#endif

// The non-temporal row of the cache-hint copy: the destination brought to 64 bytes, streaming
// 64-byte blocks, then 8-byte words and bytes.
[[maybe_unused]] void CopyRowHintNT(const uint8_t* s, uint8_t* d, int64_t n) {
  // The head takes at most 63 bytes, so 64 are enough for it; shorter rows are not streamed. For d
  // 13 past a 64-byte boundary it is 1 byte, 2 bytes and six 8-byte moves.
  if (n >= 64) {
    if (Addr(d) & 1) {
      *d = *s;
      Advance(s, d, n, 1);
    }
    if (Addr(d) & 2) {
      Move<2>(s, d);
      Advance(s, d, n, 2);
    }
    if (Addr(d) & 4) {
      Move<4>(s, d);
      Advance(s, d, n, 4);
    }
    while (Addr(d) & 63) {
      Move<8>(s, d);
      Advance(s, d, n, 8);
    }
    const bool aligned = (Addr(s) & 15) == 0;
    for (; n >= 64; Advance(s, d, n, 64)) {
      const __m128i a = aligned ? LoadA(s) : LoadU(s), b = aligned ? LoadA(s + 16) : LoadU(s + 16),
                    c = aligned ? LoadA(s + 32) : LoadU(s + 32),
                    e = aligned ? LoadA(s + 48) : LoadU(s + 48);
      StoreNT(d, a);
      StoreNT(d + 16, b);
      StoreNT(d + 32, c);
      StoreNT(d + 48, e);
    }
  }
  CopyWordsThenBytes(s, d, n);
}

// The rows do not fence themselves; one fence orders the non-temporal stores of the whole plane
// before later stores.
[[maybe_unused]] void CopyHintNT(const uint8_t* src, uint8_t* dst, const Rows& rows) {
  ForEachRow(src, dst, rows, CopyRowHintNT);
  _mm_sfence();
}

}  // namespace

#if VEXA_LEVEL == VEXA_LEVEL_MOVBE
namespace {

void CopyRowMovbe(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n >= 16) {
    if (Addr(d) & 1) {
      *d = *s;
      Advance(s, d, n, 1);
    }
    if (Addr(d) & 2) {
      Move<2>(s, d);
      Advance(s, d, n, 2);
    }
    if (Addr(d) & 4) {
      Move<4>(s, d);
      Advance(s, d, n, 4);
    }
    if (Addr(d) & 8) {
      Move<8>(s, d);
      Advance(s, d, n, 8);
    }
    const bool aligned = (Addr(s) & 15) == 0;
    for (; n >= 128; Advance(s, d, n, 128)) {
      __m128i v[8];
      for (int i = 0; i < 8; ++i) v[i] = aligned ? LoadA(s + 16 * i) : LoadHalves(s + 16 * i);
      for (int i = 0; i < 8; ++i) StoreA(d + 16 * i, v[i]);
    }
    for (int64_t piece : {int64_t{64}, int64_t{32}, int64_t{16}})
      if (n & piece) {
        for (int64_t i = 0; i < piece; i += 16) StoreA(d + i, LoadHalves(s + i));
        Advance(s, d, n, piece);
      }
  }
  if (n & 8) {
    Move<8>(s, d);
    Advance(s, d, n, 8);
  }
  if (n & 4) {
    Move<4>(s, d);
    Advance(s, d, n, 4);
  }
  LastBytesBackwards(s, d, n);
}

// Reaches the 64-byte boundary bytewise, streams whole 64-byte blocks and finishes bytewise. It
// issues no fence: the caller does so once, after the last row.
void CopyRowMovbeNT(const uint8_t* s, uint8_t* d, int64_t n) {
  for (; n > 0 && (Addr(d) & 63); --n) *d++ = *s++;
  for (; n >= 64; Advance(s, d, n, 64)) {
    const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), e = LoadU(s + 48);
    StoreNT(d, a);
    StoreNT(d + 16, b);
    StoreNT(d + 32, c);
    StoreNT(d + 48, e);
  }
  for (; n > 0; --n) *d++ = *s++;
}

}  // namespace

void VEXA_FN(vexa_own_CopyPlane8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, int32_t width, int32_t height) {
  const Rows rows = PlaneRows(srcStep, dstStep, width, height);
  const int64_t total = int64_t{width} * height;
  // The && keeps the cache size from being asked for small planes. A plane of 1000 by 200 has
  // 200000 bytes, above 131072, and streams if the answer is positive and half of it is below
  // 200000.
  if (plane_rules::AsksCacheMovbe(rows.length, total) &&
      plane_rules::StreamsMovbe(total, vexa_own_CacheSizeLeaf2())) {
    ForEachRow(src, dst, rows, CopyRowMovbeNT);
    _mm_sfence();
    return;
  }
  ForEachRow(src, dst, rows, CopyRowMovbe);
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3 || VEXA_LEVEL == VEXA_LEVEL_SSE41
namespace {

// The streaming row: bytes up to a 16-byte boundary of the destination, then 256 KiB blocks, each
// first read once per 64 bytes so that the loads which follow find it cached.
void CopyRowSsse3NT(const uint8_t* s, uint8_t* d, int64_t n) {
  for (; n > 0 && (Addr(d) & 15); --n) *d++ = *s++;
  constexpr int64_t kBlock = 0x40000;
  // volatile keeps the read-ahead loads, whose values are not used, from being dropped.
  volatile uint8_t sink = 0;
  for (; n >= kBlock; Advance(s, d, n, kBlock)) {
    for (int64_t i = 0; i < kBlock; i += 64) sink = s[i];
    for (int64_t i = 0; i < kBlock; i += 16) StoreNT(d + i, LoadU(s + i));
  }
  // The rest, below 256 KiB, is read from its last byte back: n = 200 touches 199, 135, 71 and 7,
  // and n = 0 touches nothing.
  for (int64_t i = n - 1; i >= 0; i -= 64) sink = s[i];
  (void)sink;
  for (; n >= 16; Advance(s, d, n, 16)) StoreNT(d, LoadU(s));
  for (; n > 0; --n) *d++ = *s++;
}

}  // namespace

void VEXA_FN(vexa_own_CopyPlane8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, int32_t width, int32_t height) {
  const Rows rows = PlaneRows(srcStep, dstStep, width, height);
  // CopyRowTemporalSse41 needs at least 64 bytes, so shorter runs leave here, before the cache is
  // asked.
  if (rows.length < 64) return ForEachRow(src, dst, rows, CopyShortRow);
  const int64_t total = int64_t{width} * height;
  if (plane_rules::AsksCacheSsse3(rows.length, total) &&
      plane_rules::StreamsSsse3(total, vexa_own_CacheSizeLeaf2())) {
    ForEachRow(src, dst, rows, CopyRowSsse3NT);
    _mm_sfence();
    return;
  }
  ForEachRow(src, dst, rows, CopyRowTemporalSse41);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
namespace {

template <int N>
void MoveWide(const uint8_t* s, uint8_t* d) {
  if constexpr (N == 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  else
    Move<N>(s, d);
}

void CopyRowAvx(const uint8_t* s, uint8_t* d, int64_t n) {
  // Kept before s and d move, for the closing 32-byte copy.
  const uint8_t* const sEnd = s + n;
  uint8_t* const dEnd = d + n;
  if (n < 128) {
    if (n & 64) {
      MoveWide<32>(s, d);
      MoveWide<32>(s + 32, d + 32);
      Advance(s, d, n, 64);
    }
    if (n & 32) {
      MoveWide<32>(s, d);
      Advance(s, d, n, 32);
    }
    if (n & 16) {
      StoreU(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
      Advance(s, d, n, 16);
    }
    if (n & 8) {
      Move<8>(s, d);
      Advance(s, d, n, 8);
    }
    if (n & 4) {
      Move<4>(s, d);
      Advance(s, d, n, 4);
    }
    if (n & 2) {
      Move<2>(s, d);
      Advance(s, d, n, 2);
    }
    if (n & 1) *d = *s;
    return;
  }
  if (const int64_t mis = static_cast<int64_t>(Addr(d) & 15)) {
    StoreU(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    Advance(s, d, n, 16 - mis);
  }
  CopyBlocks64(s, d, n, [](const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  });
  if (n >= 32) {
    MoveWide<32>(s, d);
    Advance(s, d, n, 32);
  }
  // Ends exactly at the row end and rewrites some bytes already copied. It stays inside the row
  // because n was at least 128. For n = 135 with d aligned, 7 bytes are left and this covers bytes
  // 103 to 134.
  if (n > 0) MoveWide<32>(sEnd - 32, dEnd - 32);
}

}  // namespace

void VEXA_FN(vexa_own_CopyPlane8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, int32_t width, int32_t height) {
  ForEachRow(src, dst, PlaneRows(srcStep, dstStep, width, height), CopyRowAvx);
  KernelExit();
}
#endif

// The cache-hint copy: the level-1 code has its own temporal rows; above it, the temporal rows of
// the sse41 plane copy, without the cache lookup.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

#if VEXA_LEVEL == VEXA_LEVEL_SSE3
// The caller sends at least 64 bytes, so the 16-byte head fits. Blocks of an unaligned source use
// LoadHalves, its tail LoadU.
void CopyRowHintTemporal(const uint8_t* s, uint8_t* d, int64_t n) {
  if (const int64_t mis = static_cast<int64_t>(Addr(d) & 15)) {
    StoreU(d, LoadU(s));
    Advance(s, d, n, 16 - mis);
  }
  if ((Addr(s) & 15) == 0) {
    CopyBlocks64(s, d, n, LoadA);
    CopyTailBits(s, d, n, LoadA);
  } else {
    CopyBlocks64(s, d, n, LoadHalves);
    CopyTailBits(s, d, n, LoadU);
  }
}
#else
void CopyRowHintTemporal(const uint8_t* s, uint8_t* d, int64_t n) { CopyRowTemporalSse41(s, d, n); }
#endif

}  // namespace

void VEXA_FN(vexa_own_CopyCacheHint8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height,
                                       uint32_t flags) {
  const Rows rows = PlaneRows(srcStep, dstStep, width, height);
  // Bit 0 decides before the length does: CopyRowHintNT handles short rows itself, whereas the
  // temporal row needs 64 bytes.
  if (flags & 1)
    CopyHintNT(src, dst, rows);
  else if (rows.length < 64)
    ForEachRow(src, dst, rows, CopyShortRow);
  else
    ForEachRow(src, dst, rows, CopyRowHintTemporal);
  KernelExit();
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
namespace {

__m128i LoadStream(const uint8_t* p) {
  return _mm_stream_load_si128(reinterpret_cast<__m128i*>(const_cast<uint8_t*>(p)));
}

template <int Kind>  // 0 aligned, 1 non-temporal, 2 unaligned stores
void StreamBlocks(const uint8_t*& s, uint8_t*& d, int64_t& n) {
  for (; n >= 64; Advance(s, d, n, 64)) {
    const __m128i a = LoadStream(s), b = LoadStream(s + 16), c = LoadStream(s + 32),
                  e = LoadStream(s + 48);
    const auto store = Kind == 0 ? StoreA : Kind == 1 ? StoreNT : StoreU;
    store(d, a);
    store(d + 16, b);
    store(d + 32, c);
    store(d + 48, e);
  }
}

// Aligns the source, not the destination, because the streaming loads demand it. The destination
// then lies where it falls, so its offset picks the store kind.
void CopyRowStreamLoad(const uint8_t* s, uint8_t* d, int64_t n, bool nt) {
  if (n >= 64) {
    if (Addr(s) & 1) {
      *d = *s;
      Advance(s, d, n, 1);
    }
    if (Addr(s) & 2) {
      Move<2>(s, d);
      Advance(s, d, n, 2);
    }
    if (Addr(s) & 4) {
      Move<4>(s, d);
      Advance(s, d, n, 4);
    }
    while (Addr(s) & 63) {
      Move<8>(s, d);
      Advance(s, d, n, 8);
    }
    // Non-temporal stores fault on an address that is not on 16 bytes, so nt is dropped for this
    // row when d is off it.
    if (Addr(d) & 15)
      StreamBlocks<2>(s, d, n);
    else if (nt)
      StreamBlocks<1>(s, d, n);
    else
      StreamBlocks<0>(s, d, n);
  }
  CopyWordsThenBytes(s, d, n);
}

}  // namespace

void VEXA_FN(vexa_own_CopyStreamLoad8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                        int32_t dstStep, int32_t width, int32_t height,
                                        uint32_t flags) {
  const bool nt = (flags & 1) != 0;
  ForEachRow(src, dst, PlaneRows(srcStep, dstStep, width, height),
             [nt](const uint8_t* s, uint8_t* d, int64_t n) { CopyRowStreamLoad(s, d, n, nt); });
  // Issued with or without nt. It orders both the streaming loads and any non-temporal stores
  // before the memory accesses that follow.
  _mm_mfence();
  KernelExit();
}
#endif

}  // namespace vexa::provider

#endif
