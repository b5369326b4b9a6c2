// Row copy, pattern fill, masked and channel kernels of every build against the plain reference:
// every element size, lengths that leave every tail, destinations misaligned by 0 to 15 bytes,
// rows that end at a guard page, with and without non-temporal stores, and the long rows that the
// string instructions fill.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/testing.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/reference.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;
using primstest::ScriptedCpu;

namespace {

using FillFn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);
using MaskedFn = void (*)(const uint8_t*, uint8_t*, int32_t, const uint8_t*);
using Ac4Fn = void (*)(const uint8_t*, uint8_t*, int32_t);
using Ac4x16Fn = void (*)(const uint16_t*, uint16_t*, int32_t);
using ChannelFn = void (*)(const uint8_t*, uint8_t*, int32_t);

struct Fill {
  const char* name;
  int elem;
  int bufferBytes;  // one period of the pattern and 16 bytes more
};
// The order must match the fills list in VEXA_BUILD, because the tests use one index for both.
// Elements of 3, 6 and 12 bytes line up with 16-byte blocks every 48 bytes, hence 64 with the
// extra 16; sizes 2, 4, 8 and 16 repeat within 16, hence 32.
const Fill kFills[] = {{"SetRow8u", 1, 16},     {"SetRowPattern", 2, 32}, {"SetRow8uC3", 3, 64},
                       {"SetRow8uC4", 4, 32},   {"SetRow16uC3", 6, 64},   {"SetRow16uC4", 8, 32},
                       {"SetRow32sC3", 12, 64}, {"SetRow32sC4", 16, 32}};
constexpr int kFillCount = sizeof(kFills) / sizeof(kFills[0]);

// Both pointers share a signature, but set takes the repeated value where copy takes the source
// row.
struct Masked {
  int elem;
  MaskedFn copy;
  MaskedFn set;
};

// One row of function pointers per instruction-set build, so that each test body is written once.
// The masked list varies in length because the sse2 build has more element sizes than the others.
struct Build {
  const char* name;
  int level;  // the lowest level whose processor runs this build
  FillFn fills[kFillCount];
  std::vector<Masked> masked;
  Ac4Fn ac4;
  Ac4x16Fn ac4x16;
  ChannelFn c1c4;
  ChannelFn c4c1;
  const z::VexaCopyMaskTable* table;
};

// Pastes the suffix onto each kernel name. The variable arguments append further Masked entries
// after the 1-byte and 3-byte ones; builds that pass none stop at those two.
#define VEXA_BUILD(sfx, level, ...)                                                       \
  Build {                                                                                 \
#sfx, level,                                                                          \
        {z::vexa_own_SetRow8u_##sfx, z::vexa_own_SetRowPattern_##sfx,                     \
         z::vexa_own_SetRow8uC3_##sfx, z::vexa_own_SetRow8uC4_##sfx,                      \
         z::vexa_own_SetRow16uC3_##sfx, z::vexa_own_SetRow16uC4_##sfx,                    \
         z::vexa_own_SetRow32sC3_##sfx, z::vexa_own_SetRow32sC4_##sfx },                  \
         {{1, z::vexa_own_CopyMaskedRow8uC1_##sfx, z::vexa_own_SetMaskedRow8uC1_##sfx },  \
           {3, z::vexa_own_CopyMaskedRow8uC3_##sfx, z::vexa_own_SetMaskedRow8uC3_##sfx }, \
            __VA_ARGS__ },                                                                \
           z::vexa_own_CopyRow8uAC4_##sfx, z::vexa_own_CopyRow16uAC4_##sfx,               \
           z::vexa_own_CopyChannel8uC1C4_##sfx, z::vexa_own_CopyChannel8uC4C1_##sfx,      \
           &z::vexa_own_copyMaskTable_##sfx                                               \
  }

// A function-local static is built on first use, so it is ready even when test registration asks
// for a name during static initialisation.
const std::vector<Build>& Builds() {
  static const std::vector<Build> builds = {
      VEXA_BUILD(
          sse2, 1,
          Masked{2, z::vexa_own_CopyMaskedRow16uC1_sse2, z::vexa_own_SetMaskedRow16uC1_sse2},
          Masked{6, z::vexa_own_CopyMaskedRow16uC3_sse2, z::vexa_own_SetMaskedRow16uC3_sse2},
          Masked{4, z::vexa_own_CopyMaskedRow32sC1_sse2, z::vexa_own_SetMaskedRow32sC1_sse2},
          Masked{12, z::vexa_own_CopyMaskedRow32sC3_sse2, z::vexa_own_SetMaskedRow32sC3_sse2}),
      VEXA_BUILD(ssse3, 2),
      VEXA_BUILD(movbe, 3),
      VEXA_BUILD(sse41, 4),
      VEXA_BUILD(avx, 5),
      VEXA_BUILD(avx2, 6),
  };
  return builds;
}
#undef VEXA_BUILD

// The index is reset to 0 whether or not the level could be forced; the returned flag tells SetUp
// whether to skip.
bool LevelRuns(int level) {
  bool ok = z::testing::ForceLevel(level);
  z::vexa_own_cpuIndex.store(0);
  return ok;
}

// A fixed seed gives the same bytes on every run, so a failing case can be repeated.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// The pattern buffer of a fill: the element repeated from the start, ending at a guard page.
uint8_t* Pattern(GuardedBuffer& buf, const std::vector<uint8_t>& elem, int bytes) {
  auto r = buf.Layout(static_cast<size_t>(bytes), 1, 0);
  for (int i = 0; i < bytes; ++i) r.ptr[i] = elem[i % elem.size()];
  return r.ptr;
}

// The parameter is an index into Builds(), not a level: index 0 is the sse2 build at level 1.
class RowKernels : public testing::TestWithParam<int> {
 protected:
  // A skip here keeps the test body from running, so kernels the processor cannot execute are
  // never called.
  void SetUp() override {
    if (!LevelRuns(build().level)) GTEST_SKIP() << build().name << " is above this machine";
  }
  // The string tests install a pointer to a ScriptedCpu on their own stack, so the provider must
  // be cleared before the next test.
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
  const Build& build() const { return Builds()[GetParam()]; }
};

// Compares the whole buffer, not just the row. The expected image starts as a snapshot, the
// reference writes into it at the same offset, and the kernel writes the real one, so a stray byte
// before or after the row fails as well.
TEST_P(RowKernels, FillsMatchReference) {
  GuardedBuffer patternBuf(4096), dst(8192);
  for (int f = 0; f < kFillCount; ++f) {
    const Fill& fill = kFills[f];
    auto elem = Random(fill.elem, 100 + f);
    const uint8_t* pattern = Pattern(patternBuf, elem, fill.bufferBytes);
    for (int count = 0; count <= 70; ++count)
      for (int mis = 0; mis < 16; ++mis)
        for (int32_t nt : {0, 1}) {
          const int32_t len = count * fill.elem;
          // The fill must come before the snapshot, and the snapshot before the kernel runs;
          // otherwise the two images would not start equal.
          dst.Fill(static_cast<uint32_t>(count + mis));
          auto d = dst.Layout(static_cast<size_t>(len), 1, mis);
          auto expected = dst.Snapshot();
          z::ref::FillRow(elem.data(), fill.elem, dst.In(expected, d.ptr), len);
          build().fills[f](pattern, d.ptr, len, nt);
          ASSERT_TRUE(dst.Equals(expected))
              << fill.name << " elements " << count << " mis " << mis << " nt " << nt;
        }
  }
}

// Long rows take the string stores when the processor has enhanced string instructions, vector
// stores otherwise: the same bytes either way.
TEST_P(RowKernels, LongFillsWithAndWithoutStringStores) {
  // 48 is a multiple of every element size in kFills, but 1 << 20 is not a multiple of 3, so the
  // row is still cut to whole elements below.
  constexpr int32_t kLen = (1 << 20) + 48 * 7;
  GuardedBuffer patternBuf(4096), dst(kLen + 64);
  for (bool strings : {true, false}) {
    ScriptedCpu cpu(true);
    // Starts from the real leaf 7 and changes one bit, so every other feature in the leaf stays as
    // the machine reports it. Bit 9 of EBX announces enhanced rep movsb and stosb.
    auto leaf7 = vexa::cpu::NativeCpu().Cpuid(7, 0);
    if (strings)
      leaf7.ebx |= 1u << 9;
    else
      leaf7.ebx &= ~(1u << 9);
    cpu.Set(7, 0, leaf7);
    z::testing::SetCpuProvider(&cpu);
    // Proves that the scripted bit reached the library. Without this, both passes could take the
    // same path and still succeed.
    ASSERT_EQ(z::vexa_own_HasFastStrings(), strings ? 1 : 0);
    for (int f = 0; f < kFillCount; ++f) {
      const Fill& fill = kFills[f];
      auto elem = Random(fill.elem, 7 * f);
      const uint8_t* pattern = Pattern(patternBuf, elem, fill.bufferBytes);
      for (int32_t rowBytes : {2047, 2048 + 48, 4096 + 5, kLen})
        for (int mis : {0, 3, 8}) {
          // Rounds down to whole elements: 2047 becomes 2046 for 3-byte elements and 2032 for
          // 16-byte ones.
          const int32_t len = rowBytes / fill.elem * fill.elem;
          dst.Fill(static_cast<uint32_t>(f + mis));
          auto d = dst.Layout(static_cast<size_t>(len), 1, mis);
          auto expected = dst.Snapshot();
          z::ref::FillRow(elem.data(), fill.elem, dst.In(expected, d.ptr), len);
          build().fills[f](pattern, d.ptr, len, 0);
          ASSERT_TRUE(dst.Equals(expected))
              << fill.name << " length " << len << " mis " << mis << " strings " << strings;
        }
    }
  }
}

// Same scripted bit as in the long fills, applied to plain row copies of lengths on both sides of
// 2048 and up to 19999.
TEST_P(RowKernels, LongCopiesWithAndWithoutStringMoves) {
  for (bool strings : {true, false}) {
    ScriptedCpu cpu(true);
    auto leaf7 = vexa::cpu::NativeCpu().Cpuid(7, 0);
    leaf7.ebx = strings ? (leaf7.ebx | (1u << 9)) : (leaf7.ebx & ~(1u << 9));
    cpu.Set(7, 0, leaf7);
    z::testing::SetCpuProvider(&cpu);
    // Row copies are not part of Build, so the kernel is picked by level here. A new build needs
    // its own line, or it would silently test the sse2 copy.
    auto copy = z::vexa_own_CopyRow8u_sse2;
    if (build().level == 2) copy = z::vexa_own_CopyRow8u_ssse3;
    if (build().level == 3) copy = z::vexa_own_CopyRow8u_movbe;
    if (build().level == 4) copy = z::vexa_own_CopyRow8u_sse41;
    if (build().level == 5) copy = z::vexa_own_CopyRow8u_avx;
    if (build().level == 6) copy = z::vexa_own_CopyRow8u_avx2;
    GuardedBuffer src(20000), dst(20000);
    for (int32_t len : {2047, 2048, 2049, 4096 + 13, 19999})
      for (int mis : {0, 1, 15}) {
        src.Fill(static_cast<uint32_t>(len));
        dst.Fill(5);
        // The source offset is 7 further on, modulo 16: destination offsets 0, 1 and 15 pair with
        // 7, 8 and 6, so the two are never aligned alike.
        auto s = src.Layout(static_cast<size_t>(len), 1, (mis + 7) % 16);
        auto d = dst.Layout(static_cast<size_t>(len), 1, mis);
        auto expected = dst.Snapshot();
        std::memcpy(dst.In(expected, d.ptr), s.ptr, static_cast<size_t>(len));
        copy(s.ptr, d.ptr, len, 0);
        ASSERT_TRUE(dst.Equals(expected)) << len << " " << mis << " " << strings;
      }
  }
}

// Runs the copy and the fill of each element size under the same masks, and expects elements with
// a zero mask byte to keep their old contents.
TEST_P(RowKernels, MaskedCopiesAndFillsMatchReference) {
  GuardedBuffer src(4096), dst(4096), maskBuf(4096), valueBuf(4096);
  std::mt19937 rng(3);
  for (const Masked& m : build().masked) {
    auto value = Random(m.elem, 40 + m.elem);
    // The value buffer of the fills holds the value repeated to at least 24 bytes.
    auto v = valueBuf.Layout(48, 1, 0);
    // 48 is a multiple of each masked element size (1, 2, 3, 4, 6, 12), so the buffer ends on a
    // whole value.
    for (int i = 0; i < 48; ++i) v.ptr[i] = value[i % m.elem];
    for (int n = 0; n <= 80; ++n)
      for (int mis = 0; mis < 16; ++mis)
        for (int kind = 0; kind < 4; ++kind) {
          auto mask = maskBuf.Layout(static_cast<size_t>(n), 1, 0);
          // The kinds are none, all, odd positions, and random with about a third zero. Kind 1
          // uses the values 1 to 80, whose top bit is clear, so a kernel that looked at the sign
          // bit instead of testing for non-zero would fail.
          for (int i = 0; i < n; ++i)
            mask.ptr[i] = kind == 0   ? 0
                          : kind == 1 ? static_cast<uint8_t>(1 + i % 200)
                          : kind == 2 ? static_cast<uint8_t>(i & 1)
                                      : static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng());
          const size_t bytes = static_cast<size_t>(n) * m.elem;
          src.Fill(static_cast<uint32_t>(n * 31 + mis));
          auto s = src.Layout(bytes, 1, (mis + 5) % 16);
          for (bool fill : {false, true}) {
            // The seed does not depend on fill, so the copy and the set start from the same
            // destination bytes.
            dst.Fill(static_cast<uint32_t>(n + 17 * mis + kind));
            auto d = dst.Layout(bytes, 1, mis);
            auto expected = dst.Snapshot();
            // The reference needs one bare element for a fill, while the kernel gets the repeated
            // buffer v.
            z::ref::MaskedRow(fill ? value.data() : s.ptr, fill, m.elem, dst.In(expected, d.ptr), n,
                              mask.ptr);
            (fill ? m.set : m.copy)(fill ? v.ptr : s.ptr, d.ptr, n, mask.ptr);
            ASSERT_TRUE(dst.Equals(expected)) << "element " << m.elem << " n " << n << " mis "
                                              << mis << " mask kind " << kind << " fill " << fill;
          }
        }
  }
}

// Covers copies that preserve the fourth channel, then single-channel moves into and out of
// 4-channel rows.
TEST_P(RowKernels, ChannelKernelsMatchReference) {
  GuardedBuffer src(4096), dst(4096);
  for (int32_t pixels = 0; pixels <= 70; ++pixels)
    for (int mis = 0; mis < 16; ++mis) {
      // Three of four bytes (8-bit) and three of four 16-bit channels.
      for (int wide : {0, 1}) {
        const int pixel = wide ? 8 : 4;
        const int32_t bytes = pixels * pixel;
        src.Fill(static_cast<uint32_t>(pixels + mis));
        dst.Fill(static_cast<uint32_t>(pixels * 3 + mis));
        auto s = src.Layout(static_cast<size_t>(bytes), 1, (mis + 9) % 16);
        auto d = dst.Layout(static_cast<size_t>(bytes), 1, mis);
        auto expected = dst.Snapshot();
        // Keeping 3 of 4 bytes or 6 of 8 leaves the fourth channel of the destination as it was.
        z::ref::CopyKeeping(s.ptr, dst.In(expected, d.ptr), bytes, pixel, wide ? 6 : 3);
        // Both kernels receive 4 * pixels, a count of channel values; for the 8-bit one that
        // equals the byte count, for the 16-bit one it is half of it.
        if (wide)
          build().ac4x16(reinterpret_cast<const uint16_t*>(s.ptr),
                         reinterpret_cast<uint16_t*>(d.ptr), 4 * pixels);
        else
          build().ac4(s.ptr, d.ptr, bytes);
        ASSERT_TRUE(dst.Equals(expected))
            << "pixels " << pixels << " mis " << mis << " wide " << wide;
      }
      // One channel into and out of a 4-channel row that ends at the guard page.
      for (int channel = 0; channel < 4; ++channel) {
        const size_t quad = static_cast<size_t>(pixels) * 4;
        src.Fill(static_cast<uint32_t>(pixels + channel));
        dst.Fill(static_cast<uint32_t>(mis + channel));
        auto s = src.Layout(static_cast<size_t>(pixels), 1, mis);
        // With channel 3 the last write lands on the last byte of the row, so a kernel that wrote
        // a full 4 bytes from there would run past it.
        auto d = dst.Layout(quad, 1, (mis + channel) % 16);
        auto expected = dst.Snapshot();
        z::ref::ChannelC1C4(s.ptr, dst.In(expected, d.ptr + channel), pixels);
        // Kernels are not called for zero pixels; the comparison then just confirms an unchanged
        // buffer.
        if (pixels > 0) build().c1c4(s.ptr, d.ptr + channel, pixels);
        ASSERT_TRUE(dst.Equals(expected)) << "C1C4 pixels " << pixels << " channel " << channel;

        auto q = src.Layout(quad, 1, mis);
        auto o = dst.Layout(static_cast<size_t>(pixels), 1, (mis * 3) % 16);
        // The C1C4 step has already changed dst, so a fresh snapshot is needed before the opposite
        // direction.
        expected = dst.Snapshot();
        z::ref::ChannelC4C1(q.ptr + channel, dst.In(expected, o.ptr), pixels);
        if (pixels > 0) build().c4c1(q.ptr + channel, o.ptr, pixels);
        ASSERT_TRUE(dst.Equals(expected)) << "C4C1 pixels " << pixels << " channel " << channel;
      }
    }
}

// Each drop mask is the complement of its keep mask: byte 3 of every 4 for 8-bit pixels, bytes 6
// and 7 of every 8 for 16-bit ones.
TEST_P(RowKernels, MaskTableHoldsTheByteMasks) {
  const z::VexaCopyMaskTable& t = *build().table;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(t.keep3of4[i], i % 4 == 3 ? 0x00 : 0xFF);
    EXPECT_EQ(t.drop3of4[i], i % 4 == 3 ? 0xFF : 0x00);
    EXPECT_EQ(t.keep6of8[i], i % 8 >= 6 ? 0x00 : 0xFF);
    EXPECT_EQ(t.drop6of8[i], i % 8 >= 6 ? 0xFF : 0x00);
  }
  // Elements 0 and 2 of a group of four 3-byte elements.
  const uint8_t want[12] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0};
  EXPECT_EQ(std::memcmp(t.group3[0x5], want, 12), 0);
  // Index 0x8 has bit 3 set, which selects the fourth 12-byte element, bytes 36 to 47.
  for (int b = 0; b < 48; ++b) EXPECT_EQ(t.group12[0x8][b], b >= 36 ? 0xFF : 0x00);
}

// The range excludes 6, giving the indices 0 to 5 of Builds(). A build added there is not tested
// until this bound grows.
INSTANTIATE_TEST_SUITE_P(Builds, RowKernels, testing::Range(0, 6),
                         [](const auto& info) { return std::string(Builds()[info.param].name); });

// Examples of the row kernels' description, at the SSE2 build.
TEST(RowKernelExamples, PatternsLandInPhase) {
  GuardedBuffer buf(4096);
  uint16_t pattern16[16];
  for (auto& p : pattern16) p = 0x1234;
  // The row starts 2 bytes into the buffer, and its 70 bytes are four 16-byte blocks and 6 more.
  // The low byte 0x34 must still come first in every element.
  uint8_t* d = buf.data() + 2;
  z::vexa_own_SetRowPattern_sse2(reinterpret_cast<uint8_t*>(pattern16), d, 70, 0);
  for (int i = 0; i < 35; ++i) {
    ASSERT_EQ(d[2 * i], 0x34);
    ASSERT_EQ(d[2 * i + 1], 0x12);
  }
  uint8_t pattern3[64];
  // The bytes cycle through 10, 20, 30. Starting at offset 5 with 111 bytes, neither the start nor
  // the length is a multiple of 16, so a kernel that restarted the pattern at a block edge would
  // show up.
  for (int i = 0; i < 64; ++i) pattern3[i] = static_cast<uint8_t>(10 * (1 + i % 3));
  d = buf.data() + 5;
  z::vexa_own_SetRow8uC3_sse2(pattern3, d, 3 * 37, 0);
  for (int i = 0; i < 37; ++i) {
    ASSERT_EQ(d[3 * i], 10);
    ASSERT_EQ(d[3 * i + 1], 20);
    ASSERT_EQ(d[3 * i + 2], 30);
  }
}

// 40 elements make two 16-byte blocks and a tail of 8. Even positions keep 7, while dst[1] becomes
// 101 and dst[39] becomes 139.
TEST(RowKernelExamples, MaskedCopyOfOddPositions) {
  uint8_t src[40], dst[40], mask[40];
  for (int i = 0; i < 40; ++i) {
    src[i] = static_cast<uint8_t>(100 + i);
    dst[i] = 7;
    mask[i] = static_cast<uint8_t>(i & 1);
  }
  z::vexa_own_CopyMaskedRow8uC1_sse2(src, dst, 40, mask);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(dst[i], i & 1 ? 100 + i : 7) << i;
}

}  // namespace
