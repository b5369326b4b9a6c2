// Channel copy, insert and masked kernels of every level against plain loops: counts around the
// blocks, every destination misalignment (odd addresses that never align included), masks empty,
// full (of any nonzero bytes) and mixed, the kept fourth channel, rows at the guard page.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "primitives/provider/image_kernels/channel_copy.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using MaskedFn = void (*)(const uint8_t*, uint8_t*, uint32_t, const uint8_t*);
using RowFn = void (*)(const uint8_t*, uint8_t*, uint32_t);
using Row16Fn = void (*)(const uint16_t*, uint16_t*, uint32_t);

// One masked kernel and how to judge it. `elem` is the element size in bytes. `set` tells whether
// the kernel writes a repeated value (true) or copies the source element at the same index
// (false). Both kinds share one signature, so the flag alone decides what the first argument
// points to.
struct Masked {
  Member<MaskedFn> m;
  int elem;
  bool set;
};
// The channel kernels of one level. `ac4x16` is a bare pointer with no name or level of its own,
// so it runs under the level check and the name of `ac4`.
struct Channels {
  Member<RowFn> c1c4, c4c1, ac4;
  Row16Fn ac4x16;
};

// Expands to four comma-separated entries with no comma after the last, so that `ALL_LEVELS` can
// join the expansions into one initializer list. A trailing comma here would double up with the
// one that `ALL_LEVELS` puts between levels.
#define MASKED_ALL(sfx, lv)                                                             \
  Masked{{"SetMasked8_" #sfx, lv, vexa_own_SetMasked8_##sfx}, 1, true},                 \
      Masked{{"SetMasked24_" #sfx, lv, vexa_own_SetMasked24_##sfx}, 3, true},           \
      Masked{{"CopyMasked8_" #sfx, lv, vexa_own_CopyMasked8_##sfx}, 1, false}, Masked { \
    {"CopyMasked24_" #sfx, lv, vexa_own_CopyMasked24_##sfx}, 3, false                   \
  }
#define CHANNELS(sfx, lv)                                                            \
  Channels {                                                                         \
    {"Copy8uC1C4_" #sfx, lv, vexa_own_Copy8uC1C4_##sfx},                             \
        {"Copy8uC4C1_" #sfx, lv, vexa_own_Copy8uC4C1_##sfx},                         \
        {"Copy8uAC4_" #sfx, lv, vexa_own_Copy8uAC4_##sfx}, vexa_own_Copy16uAC4_##sfx \
  }
// Pairs each function suffix with the level number that `ik_test::Runs` is asked about. A wrong
// number would run a kernel under another level's check, or skip it there.
#define ALL_LEVELS(X) \
  X(sse3, 1), X(ssse3, 2), X(movbe, 3), X(sse41, 4), X(avx, 5), X(avx2, 6), X(avx512, 7)

// Elements of 1 and 3 bytes have a kernel at each of the seven levels. Sizes 2, 4, 6 and 12 are
// listed at level 1 alone.
const Masked kMasked[] = {
    ALL_LEVELS(MASKED_ALL),
    Masked{{"SetMasked16_sse3", 1, vexa_own_SetMasked16_sse3}, 2, true},
    Masked{{"SetMasked32_sse3", 1, vexa_own_SetMasked32_sse3}, 4, true},
    Masked{{"SetMasked48_sse3", 1, vexa_own_SetMasked48_sse3}, 6, true},
    Masked{{"SetMasked96_sse3", 1, vexa_own_SetMasked96_sse3}, 12, true},
    Masked{{"CopyMasked16_sse3", 1, vexa_own_CopyMasked16_sse3}, 2, false},
    Masked{{"CopyMasked32_sse3", 1, vexa_own_CopyMasked32_sse3}, 4, false},
    Masked{{"CopyMasked48_sse3", 1, vexa_own_CopyMasked48_sse3}, 6, false},
    Masked{{"CopyMasked96_sse3", 1, vexa_own_CopyMasked96_sse3}, 12, false},
};
const Channels kChannels[] = {ALL_LEVELS(CHANNELS)};

enum class MaskKind { kEmpty, kFull, kAlternate, kRandom, kBlocks };

// Builds n mask bytes from the seed, so a failing case repeats exactly. Selected elements mostly
// get an arbitrary nonzero byte, because a kernel that tests only the top bit or compares with
// 0xFF would pass on masks made of 0 and 0xFF.
std::vector<uint8_t> MakeMask(MaskKind k, uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> m(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The remainder is 0 to 254, so adding 1 gives 1 to 255 and never an accidental zero. It is
    // drawn for every kind, even where the value goes unused.
    const uint8_t any = static_cast<uint8_t>(1 + rng() % 255);  // 1, 0x80, 0xFF and the rest
    switch (k) {
      case MaskKind::kEmpty:
        m[i] = 0;
        break;
      case MaskKind::kFull:
        m[i] = any;
        break;
      case MaskKind::kAlternate:
        m[i] = (i & 1) ? 5 : 0;
        break;
      case MaskKind::kRandom:
        m[i] = (rng() & 1) ? any : 0;
        break;
      case MaskKind::kBlocks:
        // Repeats every 48 elements: 0 to 15 are mixed with each fifth index zero (0, 5, 10 and 15
        // in the first run), 16 to 31 are all zero, 32 to 47 are all nonzero. A kernel working in
        // blocks of 16 thus meets a mixed, an empty and a full block in one row, and has to change
        // path between them.
        m[i] = ((i / 16) % 3 == 1) ? 0 : ((i / 16) % 3 == 2 ? any : ((i % 5) ? any : 0));
        break;
    }
  }
  return m;
}

TEST(ImageKernelsChannelCopy, MaskedMembersWriteExactlyTheSelectedElements) {
  for (const Masked& mk : kMasked) {
    if (!ik_test::Runs(mk.m.level)) continue;
    const int e = mk.elem;
    // Restarts for each member, so all members see the same sequence of masks.
    uint32_t seed = 1;
    for (uint32_t n : {1u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 50u, 64u, 100u})
      for (MaskKind kind : {MaskKind::kEmpty, MaskKind::kFull, MaskKind::kAlternate,
                            MaskKind::kRandom, MaskKind::kBlocks})
        for (int dm = 0; dm < 16; ++dm) {
          const std::vector<uint8_t> mask = MakeMask(kind, n, ++seed);
          // The value buffer: the value repeated over the longest buffer any member reads.
          uint8_t value[48];
          // The pattern has period e, and 48 is a multiple of each element size in the table (1,
          // 2, 3, 4, 6, 12). With e = 3 the bytes run C0 C1 C2 C0 and so on, so a kernel that
          // loses its phase within an element writes visibly wrong bytes.
          for (int i = 0; i < 48; ++i) value[i] = static_cast<uint8_t>(0xC0 + i % e);
          const size_t bytes = size_t(n) * e;
          // The source misalignment is 5 * dm mod 16. As 5 is odd, it takes each of the 16 values
          // once while dm does, in another order, so source and destination are rarely aligned
          // together.
          ASSERT_TRUE(ik_test::RunPlanes(
              bytes, 1, Shape{0, false, (dm * 5) % 16, dm == 3}, bytes, 1,
              Shape{0, false, dm, dm == 7}, seed,
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                mk.m.fn(mk.set ? value : s, d, n, mask.data());
              },
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                // Unselected elements are left alone here, so a kernel that rewrites them with
                // anything but their old contents differs from this loop.
                for (uint32_t i = 0; i < n; ++i)
                  if (mask[i])
                    std::memcpy(d + size_t(i) * e, mk.set ? value : s + size_t(i) * e, e);
              }))
              << mk.m.name << " n " << n << " mask kind " << static_cast<int>(kind) << " dst mis "
              << dm;
        }
  }
}

TEST(ImageKernelsChannelCopy, ChannelInsertAndExtractTouchOnlyTheChannel) {
  for (const Channels& c : kChannels) {
    if (!ik_test::Runs(c.c1c4.level)) continue;
    uint32_t seed = 2;
    for (uint32_t n : {1u, 2u, 7u, 8u, 9u, 16u, 17u, 33u, 100u})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; dm += 3) {
          // Stops at the last pixel's channel instead of the pixel's end: n = 9 gives 33 bytes,
          // not 36. The three bytes after it don't belong to the plane, so a kernel may not assume
          // a whole last pixel.
          const size_t wide = 4 * size_t(n - 1) + 1;  // first pixel's channel to the last's
          ASSERT_TRUE(ik_test::RunPlanes(
              n, 1, Shape{0, false, sm, sm == 0}, wide, 1, Shape{0, false, dm, true}, ++seed,
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { c.c1c4.fn(s, d, n); },
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                for (uint32_t i = 0; i < n; ++i) d[4 * i] = s[i];
              }))
              << c.c1c4.name << " n " << n << " src mis " << sm << " dst mis " << dm;
          // The reverse direction swaps the roles: the wide plane is now the source and takes dm,
          // the narrow one is the destination and takes sm. The failure message swaps them in the
          // same way.
          ASSERT_TRUE(ik_test::RunPlanes(
              wide, 1, Shape{0, false, dm, true}, n, 1, Shape{0, false, sm, sm == 0}, ++seed,
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { c.c4c1.fn(s, d, n); },
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                for (uint32_t i = 0; i < n; ++i) d[i] = s[4 * i];
              }))
              << c.c4c1.name << " n " << n << " src mis " << dm << " dst mis " << sm;
        }
  }
}

// Runs the 8-bit and the 16-bit kernel through one body, with `ch` as the channel size in bytes.
// Odd misalignments also reach the 16-bit kernel, whose 2-byte steps can then never arrive at a
// 16-byte boundary.
TEST(ImageKernelsChannelCopy, KeptChannelCopiesLeaveTheFourthChannel) {
  for (const Channels& c : kChannels) {
    if (!ik_test::Runs(c.ac4.level)) continue;
    uint32_t seed = 3;
    for (uint32_t px : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; ++dm)
          for (int ch : {1, 2}) {
            const size_t bytes = 4 * size_t(ch) * px;
            ASSERT_TRUE(ik_test::RunPlanes(
                bytes, 1, Shape{0, false, sm, sm == 1}, bytes, 1, Shape{0, false, dm, dm == 2},
                ++seed,
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                  // Both kernels take their length in channels, not in pixels or bytes. Five
                  // pixels pass 20 either way, which is 20 bytes for the first kernel and 40 for
                  // the second.
                  if (ch == 1)
                    c.ac4.fn(s, d, 4 * px);
                  else
                    c.ac4x16(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<uint16_t*>(d),
                             4 * px);
                },
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                  // Copies three channels of each pixel and skips the fourth. With ch = 2 that is
                  // 6 bytes at every multiple of 8, so bytes 6 and 7 of each pixel keep the
                  // destination's old value.
                  for (uint32_t i = 0; i < px; ++i)
                    std::memcpy(d + 4 * ch * size_t(i), s + 4 * ch * size_t(i), 3 * ch);
                }))
                << c.ac4.name << (ch == 2 ? " 16u" : " 8u") << " pixels " << px << " src mis " << sm
                << " dst mis " << dm;
          }
  }
}

}  // namespace
