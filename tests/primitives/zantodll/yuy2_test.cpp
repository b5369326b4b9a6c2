// The YUY2 conversions at every level against the reference: every width up to several blocks
// (each tail: the block of 4, the last pair, the odd pixel), misaligned rows, odd and negative
// steps, guard pages, the listed pixel values and the statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "primitives/cpu/features.h"
#include "primitives/zantodll/levels.h"
#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;

namespace {

enum class Fn { RGB, BGR, BGRA };

// One test instance is a level paired with one conversion; AllParams builds the full cross
// product, so each Yuy2 test runs once per pair.
struct Param {
  int level;
  Fn fn;
};

// Bytes per destination pixel. The destination row sizes below are this times the width: width 70
// takes 280 bytes as BGRA and 210 as RGB or BGR.
int Channels(Fn f) { return f == Fn::BGRA ? 4 : 3; }

// Steps are signed distances in bytes between row starts. Alpha reaches the BGRA form only; the
// two three-channel forms drop it.
d::VexaStatus Call(Fn f, const uint8_t* s, int32_t ss, uint8_t* t, int32_t ts, d::VexaiSize size,
                   uint8_t alpha = 255) {
  switch (f) {
    case Fn::RGB:
      return d::vexaiYUY2ToRGB_8u_C2C3R(s, ss, t, ts, size);
    case Fn::BGR:
      return d::vexaiYUY2ToBGR_8u_C2C3R(s, ss, t, ts, size);
    case Fn::BGRA:
      return d::vexaiYUY2ToBGRA_8u_C2C4R(s, ss, t, ts, size, alpha);
  }
  return 1;
}

// The R,G,B reference takes no level, so that conversion has to give the same bytes at all of
// them. The B,G,R forms pass the level on, because what is expected of them depends on it: width 1
// in the Statuses test is one such case.
d::VexaStatus Reference(Fn f, int level, const uint8_t* s, int32_t ss, uint8_t* t, int32_t ts,
                        d::VexaiSize size, uint8_t alpha = 255) {
  if (f == Fn::RGB) return zantodll_ref::YUY2ToRGB(s, ss, t, ts, size);
  return zantodll_ref::YUY2ToBGRx(level, s, ss, t, ts, size, Channels(f), alpha);
}

class Yuy2 : public testing::TestWithParam<Param> {
 protected:
  // A level this processor cannot run is skipped, not failed. GoogleTest still calls TearDown
  // after a skip in SetUp, so the index is put back on that path too.
  void SetUp() override {
    if (!d::testing::ForceLevel(GetParam().level)) GTEST_SKIP() << "level above this machine";
  }
  // The index is shared by the whole process; storing 0 keeps this test's level from leaking into
  // the next one.
  void TearDown() override { d::vexa_own_cpuIndex.store(0); }
};

// The destination is filled and copied, the reference writes into the copy and the conversion into
// the real buffer. Comparing the whole buffers then checks the pixels and also that the bytes
// around and between the rows were left alone.
TEST_P(Yuy2, MatchesReference) {
  const Param p = GetParam();
  const int ch = Channels(p.fn);
  GuardedBuffer src(16384), dst(16384);
  // Width 0 belongs to the range: there the returned status is compared with the reference's, and
  // the destination must match whatever the reference left in the copy.
  for (int width = 0; width <= 70; ++width)
    for (int height : {1, 2, 3})
      for (int mis : {0, 3, 10}) {
        src.Fill(static_cast<uint32_t>(width * 31 + height + mis));
        dst.Fill(6);
        auto s = src.Layout(2 * static_cast<size_t>(width), height, mis, mis == 0);
        // The destination offset differs from the source offset so that the two are not misaligned
        // alike: 3 becomes 15 % 16 = 15, and 10 becomes 50 % 16 = 2.
        auto t = dst.Layout(static_cast<size_t>(ch) * width, height, (mis * 5) % 16, mis == 0);
        auto expected = dst.Snapshot();
        // dst.In turns the row pointer into the matching place in the copy, so both writers use
        // the same offsets. Alpha 200 differs from the default 255, which exposes a BGRA path that
        // ignores its argument.
        auto want = Reference(p.fn, p.level, s.ptr, s.step, dst.In(expected, t.ptr), t.step,
                              {width, height}, 200);
        ASSERT_EQ(Call(p.fn, s.ptr, s.step, t.ptr, t.step, {width, height}, 200), want)
            << "width " << width;
        ASSERT_TRUE(dst.Equals(expected))
            << "width " << width << " height " << height << " misalign " << mis;
      }
}

// Every Y, U and V value through the vector blocks and the scalar tail.
TEST_P(Yuy2, EveryByteValue) {
  const Param p = GetParam();
  const int ch = Channels(p.fn);
  const int w = 1027;  // blocks, a block of 4 where the form has one, a pair and an odd pixel
  std::vector<uint8_t> src(2 * w * 64), got(ch * w * 64), want(ch * w * 64);
  // Steps of 7 reach every byte value, but at even offsets, where luma lies, i * 7 is always even.
  // Adding i / 613 shifts the pattern by one every 613 bytes, so luma gets odd values too: i = 614
  // gives 4298 + 1 = 4299, which is 203 as a byte.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + i / 613);
  ASSERT_EQ(Call(p.fn, src.data(), 2 * w, got.data(), ch * w, {w, 64}), d::vexaStsNoError);
  Reference(p.fn, p.level, src.data(), 2 * w, want.data(), ch * w, {w, 64});
  EXPECT_EQ(got, want);
}

// Every (Y, U, V) triple in whole vector blocks: 256 frames (one per V) of 256 rows (one per U)
// of 256 pixels (pair k with luma 2k and 2k + 1).
TEST_P(Yuy2, EveryYuvTripleInBlocks) {
  const Param p = GetParam();
  const int ch = Channels(p.fn), w = 256, h = 256;
  std::vector<uint8_t> src(2 * w * h), got(ch * w * h), want(ch * w * h);
  for (int v = 0; v < 256; ++v) {
    for (int u = 0; u < h; ++u)
      for (int k = 0; k < w / 2; ++k) {
        // Source rows are 512 bytes and a pair takes 4, in the order Y, U, Y, V. For u = 3 and k =
        // 5 the pair starts at byte 1536 + 20 = 1556 and gets luma 10 and 11.
        uint8_t* q = &src[2 * w * u + 4 * k];
        q[0] = static_cast<uint8_t>(2 * k);
        q[1] = static_cast<uint8_t>(u);
        q[2] = static_cast<uint8_t>(2 * k + 1);
        q[3] = static_cast<uint8_t>(v);
      }
    ASSERT_EQ(Call(p.fn, src.data(), 2 * w, got.data(), ch * w, {w, h}), d::vexaStsNoError);
    Reference(p.fn, p.level, src.data(), 2 * w, want.data(), ch * w, {w, h});
    ASSERT_EQ(got, want) << "V " << v;
  }
}

TEST_P(Yuy2, NegativeStepWalksUpwards) {
  const Param p = GetParam();
  const int ch = Channels(p.fn), w = 21, h = 5;
  std::vector<uint8_t> src(2 * w * h), got(ch * w * h), want(ch * w * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13);
  // The source starts at its last row, byte 42 * 4 = 168, and a step of -42 leads back to row 0.
  // The destination step stays positive, so the picture comes out upside down.
  const uint8_t* last = src.data() + 2 * w * (h - 1);
  ASSERT_EQ(Call(p.fn, last, -2 * w, got.data(), ch * w, {w, h}), d::vexaStsNoError);
  Reference(p.fn, p.level, last, -2 * w, want.data(), ch * w, {w, h});
  EXPECT_EQ(got, want);
}

TEST_P(Yuy2, Statuses) {
  const Param p = GetParam();
  uint8_t src[64] = {}, dst[64];
  std::memset(dst, 5, sizeof dst);
  // Width 0 is wrong here as well, so this also pins the order of the checks: a null pointer is
  // reported before a bad size.
  EXPECT_EQ(Call(p.fn, nullptr, 8, dst, 12, {0, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(Call(p.fn, src, 8, nullptr, 12, {4, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(Call(p.fn, src, 8, dst, 12, {0, 1}), d::vexaStsBadSize);
  EXPECT_EQ(Call(p.fn, src, 8, dst, 12, {4, 0}), d::vexaStsBadSize);
  EXPECT_EQ(Call(p.fn, src, 8, dst, 12, {4, -1}), d::vexaStsBadSize);
  // Width 1: the B,G,R forms of levels 0 to 5 refuse it.
  const bool one = p.fn == Fn::RGB || p.level == d::vexaLevelAvx2;
  std::vector<uint8_t> before(dst, dst + sizeof dst);
  EXPECT_EQ(Call(p.fn, src, 2, dst, 4, {1, 1}), one ? d::vexaStsNoError : d::vexaStsBadSize);
  // A refused call must leave the destination as it was, not half converted.
  if (!one) {
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + sizeof dst), before);
  }
}

// Levels above the machine stay in the list and are skipped in SetUp, so the set of test names is
// the same on each machine.
std::vector<Param> AllParams() {
  std::vector<Param> v;
  for (int l = 0; l < d::vexaLevelCount; ++l)
    for (Fn f : {Fn::RGB, Fn::BGR, Fn::BGRA}) v.push_back({l, f});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Levels, Yuy2, testing::ValuesIn(AllParams()), [](const auto& i) {
  const char* fn = i.param.fn == Fn::RGB ? "RGB" : i.param.fn == Fn::BGR ? "BGR" : "BGRA";
  return std::string(fn) + "_" + zantodll_test::LevelName(i.param.level);
});

// ---- The listed values of the R,G,B conversion ----

// The level-6 R,G,B row on the machine's own processor (its 32-pixel blocks run where it has
// AVX-512BW and VBMI) and with VBMI withheld (the 256-bit blocks): the same bytes as the
// reference, over every (Y, U, V) triple and random rows of widths 2..300, misaligned and packed.
class Yuy2WideRgb : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!d::testing::ForceLevel(d::vexaLevelAvx2)) GTEST_SKIP() << "level 6 is above this machine";
    if (GetParam() && !vexa::cpu::HasAvx512ByteOps(vexa::cpu::NativeCpu()))
      GTEST_SKIP() << "this processor lacks AVX-512BW/VBMI: the 512-bit blocks are not run here";
    // Starts from the real leaf 7 registers and clears one bit, so the code under test sees this
    // processor with nothing but VBMI taken away.
    vexa::cpu::CpuidRegs l7 = vexa::cpu::NativeCpu().Cpuid(7, 0);
    l7.ecx &= ~(1u << 1);  // AVX-512VBMI
    withheld_.Set(7, 0, l7);
    d::testing::SetCpuProvider(GetParam() ? nullptr : &withheld_);
    // Without this check a provider that had no effect would let the withheld run take the 512-bit
    // blocks, and both instances would pass while testing the same path.
    ASSERT_EQ(d::vexa_own_HasAvx512ByteOps(), GetParam() ? 1 : 0);
  }
  // The provider is cleared here, while withheld_ still exists; the member is destroyed right
  // after and a pointer to it must not remain.
  void TearDown() override {
    d::testing::SetCpuProvider(nullptr);
    d::vexa_own_cpuIndex.store(0);
  }

  primstest::ScriptedCpu withheld_{true};
};

TEST_P(Yuy2WideRgb, EveryYuvTripleInBlocks) {
  // 256 pixels are eight 32-pixel blocks, so the rows end on a block edge and the tail plays no
  // part.
  const int w = 256, h = 256;
  std::vector<uint8_t> src(2 * w * h), got(3 * w * h), want(3 * w * h);
  for (int v = 0; v < 256; ++v) {
    for (int u = 0; u < h; ++u)
      for (int k = 0; k < w / 2; ++k) {
        uint8_t* q = &src[2 * w * u + 4 * k];
        q[0] = static_cast<uint8_t>(2 * k);
        q[1] = static_cast<uint8_t>(u);
        q[2] = static_cast<uint8_t>(2 * k + 1);
        q[3] = static_cast<uint8_t>(v);
      }
    ASSERT_EQ(Call(Fn::RGB, src.data(), 2 * w, got.data(), 3 * w, {w, h}), d::vexaStsNoError);
    Reference(Fn::RGB, 6, src.data(), 2 * w, want.data(), 3 * w, {w, h});
    ASSERT_EQ(got, want) << "V " << v;
  }
}

TEST_P(Yuy2WideRgb, RandomRowsAcrossEveryBlockEdge) {
  GuardedBuffer src(8192), dst(8192);
  for (int width = 2; width <= 300; ++width)
    for (bool packed : {false, true}) {
      const int height = 3;
      src.Fill(static_cast<uint32_t>(width * 7 + packed));
      dst.Fill(11);
      const size_t w = static_cast<size_t>(width);
      // The offsets move with the width, and differently for the two buffers: width 33 puts the
      // source at 1 and the destination at 165 % 16 = 5.
      auto s = src.Layout(2 * w, height, width % 16, packed);
      auto t = dst.Layout(3 * w, height, (width * 5) % 16, packed);
      auto expected = dst.Snapshot();
      ASSERT_EQ(
          Reference(Fn::RGB, 6, s.ptr, s.step, dst.In(expected, t.ptr), t.step, {width, height}),
          d::vexaStsNoError);
      ASSERT_EQ(Call(Fn::RGB, s.ptr, s.step, t.ptr, t.step, {width, height}), d::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "width " << width << " packed " << packed;
    }
}

INSTANTIATE_TEST_SUITE_P(Level6, Yuy2WideRgb, testing::Bool(), [](const auto& i) {
  return std::string(i.param ? "Offered" : "Withheld");
});

// Builds one row of a single colour. Even pixels carry U and odd ones V, so a row of one pixel
// holds U alone.
std::vector<uint8_t> Row(int pixels, int y, int u, int v) {
  std::vector<uint8_t> s(2 * static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i) {
    s[2 * i] = static_cast<uint8_t>(y);
    s[2 * i + 1] = static_cast<uint8_t>(i % 2 ? v : u);
  }
  return s;
}

struct PixelCase {
  const char* name;
  int y, u, v;
  int width;  // 8: a block; 2: the last pair
  int r, g, b;
};

class RgbValues : public zantodll_test::AtLevel {};

TEST_P(RgbValues, ListedPixels) {
  // The same input may have different expected values by path: blue (41, 240, 110) gives 254 for
  // blue at width 4 and 255 at width 2. The block and the pair round differently, so these rows
  // must not be merged.
  const PixelCase cases[] = {
      {"WhiteBlock", 235, 128, 128, 8, 254, 254, 254},
      {"WhitePair", 235, 128, 128, 2, 254, 254, 254},
      {"BlackBlock", 16, 128, 128, 8, 0, 0, 0},
      {"RedBlock", 81, 90, 240, 8, 254, 0, 0},
      {"BlueBlock", 41, 240, 110, 4, 0, 0, 254},
      {"BluePair", 41, 240, 110, 2, 0, 0, 255},
      {"AllHigh", 255, 255, 255, 8, 255, 125, 255},
      {"AllZero", 0, 0, 0, 8, 0, 135, 0},
  };
  for (const PixelCase& c : cases) {
    auto src = Row(c.width, c.y, c.u, c.v);
    std::vector<uint8_t> out(3 * c.width);
    ASSERT_EQ(
        d::vexaiYUY2ToRGB_8u_C2C3R(src.data(), 2 * c.width, out.data(), 3 * c.width, {c.width, 1}),
        d::vexaStsNoError);
    EXPECT_EQ(out[0], c.r) << c.name;
    EXPECT_EQ(out[1], c.g) << c.name;
    EXPECT_EQ(out[2], c.b) << c.name;
  }
  // Width 1: the chroma byte stands for U and V.
  const uint8_t white[2] = {235, 128}, red[2] = {81, 240};
  uint8_t px[3];
  ASSERT_EQ(d::vexaiYUY2ToRGB_8u_C2C3R(white, 2, px, 3, {1, 1}), d::vexaStsNoError);
  EXPECT_EQ(px[0], 254);
  EXPECT_EQ(px[1], 254);
  EXPECT_EQ(px[2], 254);
  ASSERT_EQ(d::vexaiYUY2ToRGB_8u_C2C3R(red, 2, px, 3, {1, 1}), d::vexaStsNoError);
  // The single chroma byte 240 serves as U as well as V, which drives blue up to 255; RedBlock,
  // with its own U of 90, has blue 0.
  EXPECT_EQ(px[0], 254);
  EXPECT_EQ(px[1], 0);
  EXPECT_EQ(px[2], 255);
  // Width 3: the third pixel takes V from the first pair.
  const uint8_t three[6] = {16, 128, 16, 40, 200, 220};
  uint8_t out3[9];
  ASSERT_EQ(d::vexaiYUY2ToRGB_8u_C2C3R(three, 6, out3, 9, {3, 1}), d::vexaStsNoError);
  // Pixel 2 has luma 200 and its own U of 220, but its V would be byte 7 of a 6-byte row. The
  // expected V is therefore 40, from byte 3.
  const zantodll_ref::Rgb want = zantodll_ref::Formula1616(200, 220, 40);
  EXPECT_EQ(out3[6], want.r);
  EXPECT_EQ(out3[7], want.g);
  EXPECT_EQ(out3[8], want.b);
}

INSTANTIATE_TEST_SUITE_P(Levels, RgbValues, testing::ValuesIn(zantodll_test::AllLevels()),
                         zantodll_test::LevelParamName);

}  // namespace
