// YUY2 conversions: the exact values of each arithmetic form, and every level against the
// reference over widths 0..200, misalignments 0..15, odd steps and guard pages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "primitives/cpu/features.h"
#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/reference.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;

namespace {

enum class Fn { RGB, RGBA, BGR, BGRA };
const char* Name(Fn f) {
  switch (f) {
    case Fn::RGB:
      return "RGB";
    case Fn::RGBA:
      return "RGBA";
    case Fn::BGR:
      return "BGR";
    case Fn::BGRA:
      return "BGRA";
  }
  return "";
}
int Channels(Fn f) { return (f == Fn::RGBA || f == Fn::BGRA) ? 4 : 3; }
bool Bgr(Fn f) { return f == Fn::BGR || f == Fn::BGRA; }

z::VexaStatus Call(Fn f, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, z::VexaiSize size,
                   uint32_t alpha = 255) {
  switch (f) {
    case Fn::RGB:
      return z::vexaiYUY2ToRGB_8u_C2C3R(s, ss, d, ds, size);
    case Fn::RGBA:
      return z::vexaiYUY2ToRGBA_8u_C2C4R(s, ss, d, ds, size, alpha);
    case Fn::BGR:
      return z::vexaiYUY2ToBGR_8u_C2C3R(s, ss, d, ds, size);
    case Fn::BGRA:
      return z::vexaiYUY2ToBGRA_8u_C2C4R(s, ss, d, ds, size, alpha);
  }
  return 1;
}

class AtLevel {
 public:
  explicit AtLevel(int level) : ok_(z::testing::ForceLevel(level)) {}
  ~AtLevel() { z::vexa_own_cpuIndex.store(0); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

#define REQUIRE_LEVEL(level) \
  AtLevel at_(level);        \
  if (!at_.ok()) GTEST_SKIP() << "level " << (level) << " is above this machine"

// ---- The forms ----

struct FormCase {
  int y, u, v;
  z::ref::Rgb q16t, q16r, q13, q12;
};

TEST(Yuy2Forms, ExactValues) {
  const FormCase cases[] = {
      {16, 128, 128, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {128, 128, 128, {130, 130, 130}, {130, 130, 130}, {130, 130, 130}, {130, 130, 130}},
      {235, 128, 128, {254, 254, 254}, {255, 255, 255}, {254, 254, 254}, {254, 255, 254}},
      {0, 0, 0, {0, 135, 0}, {0, 136, 0}, {0, 135, 0}, {0, 135, 0}},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
    auto eq = [](z::ref::Rgb a, z::ref::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; };
    EXPECT_TRUE(eq(z::ref::Q16Truncating(c.y, c.u, c.v), c.q16t));
    EXPECT_TRUE(eq(z::ref::Q16Rounding(c.y, c.u, c.v), c.q16r));
    EXPECT_TRUE(eq(z::ref::Q13Vector(c.y, c.u, c.v), c.q13));
    EXPECT_TRUE(eq(z::ref::Q12Vector(c.y, c.u, c.v), c.q12));
  }
  EXPECT_EQ(z::ref::Q16Truncating(41, 240, 110).b, 255);
  EXPECT_EQ(z::ref::Q13Vector(41, 240, 110).b, 254);
  EXPECT_EQ(z::ref::Q16Truncating(255, 0, 255).g, 225);
  EXPECT_EQ(z::ref::Q13Vector(255, 0, 255).g, 224);
}

// The scalar forms and the vector forms differ by at most one in any channel, over every input.
TEST(Yuy2Forms, WithinOneUnit) {
  for (int y = 0; y < 256; y += 3)
    for (int u = 0; u < 256; u += 5)
      for (int v = 0; v < 256; v += 7) {
        z::ref::Rgb t = z::ref::Q16Truncating(y, u, v), r = z::ref::Q16Rounding(y, u, v);
        z::ref::Rgb a = z::ref::Q13Vector(y, u, v), b = z::ref::Q12Vector(y, u, v);
        ASSERT_LE(std::abs(t.r - a.r), 1);
        ASSERT_LE(std::abs(t.g - a.g), 1);
        ASSERT_LE(std::abs(t.b - a.b), 1);
        ASSERT_LE(std::abs(r.r - b.r), 1);
        ASSERT_LE(std::abs(r.g - b.g), 1);
        ASSERT_LE(std::abs(r.b - b.b), 1);
        ASSERT_LE(std::abs(t.r - r.r), 1);
        ASSERT_LE(std::abs(t.g - r.g), 1);
        ASSERT_LE(std::abs(t.b - r.b), 1);
      }
}

// ---- Every level ----

struct LevelFn {
  int level;
  Fn fn;
};

std::string CaseName(const testing::TestParamInfo<LevelFn>& info) {
  return std::string(Name(info.param.fn)) + "_L" + std::to_string(info.param.level);
}

std::vector<LevelFn> AllLevelFns() {
  std::vector<LevelFn> v;
  for (int l = 0; l < z::vexaLevelCount; ++l)
    for (Fn f : {Fn::RGB, Fn::RGBA, Fn::BGR, Fn::BGRA}) v.push_back({l, f});
  return v;
}

class Yuy2Level : public testing::TestWithParam<LevelFn> {};

std::vector<uint8_t> Pairs(int pixels, int y, int u, int v) {
  std::vector<uint8_t> s(2 * static_cast<size_t>(pixels));
  for (int i = 0; i < pixels; ++i) {
    s[2 * i] = static_cast<uint8_t>(y);
    s[2 * i + 1] = static_cast<uint8_t>(i % 2 ? v : u);
  }
  return s;
}

// Converts one row at the current level into a buffer that ends at a guard page.
std::vector<uint8_t> ConvertRow(Fn f, const std::vector<uint8_t>& row, int width,
                                uint32_t alpha = 255) {
  GuardedBuffer src(4096), dst(4096);
  auto s = src.Layout(row.size(), 1, 0);
  std::memcpy(s.ptr, row.data(), row.size());
  auto d = dst.Layout(static_cast<size_t>(Channels(f)) * width, 1, 0);
  EXPECT_EQ(Call(f, s.ptr, s.step, d.ptr, d.step, {width, 1}, alpha), z::vexaStsNoError);
  return std::vector<uint8_t>(d.ptr, d.ptr + Channels(f) * width);
}

TEST_P(Yuy2Level, ExactPixels) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  const int ch = Channels(p.fn);
  const bool bgr = Bgr(p.fn);
  auto px = [&](const std::vector<uint8_t>& out, int i) {
    return z::ref::Rgb{out[ch * i + (bgr ? 2 : 0)], out[ch * i + 1], out[ch * i + (bgr ? 0 : 2)]};
  };
  // White: the four-channel vector form gives 254, 255, 254 for whole blocks of eight only.
  for (int width : {6, 8, 10}) {
    auto out = ConvertRow(p.fn, Pairs(width, 235, 128, 128), width);
    for (int i = 0; i < width; ++i) {
      z::ref::Rgb c = px(out, i);
      bool vector4 = ch == 4 && p.level >= z::vexaLevelSsse3 && i < width / 8 * 8;
      int rb = ch == 3 ? 254 : (vector4 ? 254 : 255);
      EXPECT_EQ(c.r, rb) << "width " << width << " pixel " << i;
      EXPECT_EQ(c.g, ch == 3 ? 254 : 255);
      EXPECT_EQ(c.b, rb);
    }
  }
  if (ch == 3) {
    // Width 5, Y 41, U 240, V 110: pixels 0-3 in a vector block (B 254) above level 0, pixel 4
    // scalar with the V of pair 1 (B 255).
    auto out = ConvertRow(p.fn, Pairs(5, 41, 240, 110), 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px(out, i).b, p.level >= 1 ? 254 : 255) << i;
    EXPECT_EQ(px(out, 4).b, 255);
  }
  // Width 3: pixel 2 takes Y from byte 4, U from byte 5 and V from byte 3.
  {
    std::vector<uint8_t> row = {16, 128, 16, 40, 200, 220};
    auto out = ConvertRow(p.fn, row, 3);
    z::ref::Rgb want =
        ch == 3 ? z::ref::Q16Truncating(200, 220, 40) : z::ref::Q16Rounding(200, 220, 40);
    z::ref::Rgb got = px(out, 2);
    EXPECT_EQ(got.r, want.r);
    EXPECT_EQ(got.g, want.g);
    EXPECT_EQ(got.b, want.b);
  }
  // Width 1 (Y 128, U 200; the byte after them is not read): V = U.
  if (!bgr) {
    auto out = ConvertRow(p.fn, {128, 200}, 1);
    EXPECT_EQ(px(out, 0).r, 245);
    EXPECT_EQ(px(out, 0).g, ch == 3 ? 43 : 44);
    EXPECT_EQ(px(out, 0).b, 255);
  }
  // The alpha byte is the argument's low byte, in blocks of 16 and 8 and in scalar pixels alike.
  if (ch == 4) {
    for (auto [width, alpha] : {std::pair{10, 0x1FFu}, std::pair{26, 0x137u}}) {
      auto out = ConvertRow(p.fn, Pairs(width, 100, 90, 80), width, alpha);
      for (int i = 0; i < width; ++i) EXPECT_EQ(out[4 * i + 3], alpha & 0xFF) << "pixel " << i;
    }
  }
}

TEST_P(Yuy2Level, Statuses) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  GuardedBuffer src(4096), dst(4096);
  src.Fill(1);
  dst.Fill(2);
  auto before = dst.Snapshot();
  uint8_t* s = src.data();
  uint8_t* d = dst.data();
  EXPECT_EQ(Call(p.fn, nullptr, 8, d, 16, {4, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(Call(p.fn, s, 8, nullptr, 16, {0, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(Call(p.fn, s, 8, d, 16, {0, 1}), z::vexaStsBadSize);
  EXPECT_EQ(Call(p.fn, s, 8, d, 16, {4, -1}), z::vexaStsBadSize);
  EXPECT_EQ(Call(p.fn, s, 8, d, 16, {-4, 2}), z::vexaStsBadSize);
  // Width 1 is converted by the RGB-order functions and refused by the BGR-order ones.
  EXPECT_EQ(Call(p.fn, s, 8, d, 16, {1, 1}), Bgr(p.fn) ? z::vexaStsBadSize : z::vexaStsNoError);
  if (Bgr(p.fn)) {
    EXPECT_TRUE(dst.Equals(before));
  }
}

// Widths 0..200, heights 1, 2 and 4, source and destination starting 0..15 bytes past a 16-byte
// boundary with steps chosen for it (odd ones among them), the last row against a guard page.
TEST_P(Yuy2Level, MatchesReferenceOverWidthsAndAlignments) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  const int ch = Channels(p.fn);
  GuardedBuffer src(8192), dst(8192);
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 4})
      for (int mis = 0; mis < 16; ++mis) {
        src.Fill(static_cast<uint32_t>(width * 131 + height * 7 + mis));
        dst.Fill(99);
        size_t w = static_cast<size_t>(width);
        auto s = src.Layout(2 * w, height, (mis * 7 + 3) % 16);
        auto d = dst.Layout(ch * w, height, mis);
        auto expected = dst.Snapshot();
        z::VexaStatus want = z::ref::YUY2Convert(p.level, s.ptr, s.step, dst.In(expected, d.ptr),
                                                 d.step, {width, height}, ch, Bgr(p.fn), 0x1A7);
        z::VexaStatus got = Call(p.fn, s.ptr, s.step, d.ptr, d.step, {width, height}, 0x1A7);
        ASSERT_EQ(got, want) << "width " << width << " height " << height << " mis " << mis;
        ASSERT_TRUE(dst.Equals(expected))
            << "width " << width << " height " << height << " mis " << mis;
        // And within one unit of the generic level.
        if (p.level > 0 && got == z::vexaStsNoError) {
          auto generic = dst.Snapshot();
          z::ref::YUY2Convert(0, s.ptr, s.step, dst.In(generic, d.ptr), d.step, {width, height}, ch,
                              Bgr(p.fn), 0x1A7);
          for (size_t i = 0; i < generic.size(); ++i)
            ASSERT_LE(std::abs(int{generic[i]} - int{dst.data()[i]}), 1) << "byte " << i;
        }
      }
}

// Packed frames: widths that are whole vector blocks convert as one long row, the others row by
// row; the pixels are the same as row by row either way.
TEST_P(Yuy2Level, PackedFramesMatchReference) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  const int ch = Channels(p.fn);
  GuardedBuffer src(1 << 16), dst(1 << 17);
  for (int width : {2, 4, 8, 12, 16, 24, 40, 64, 100, 640})
    for (int height : {1, 2, 3, 7}) {
      src.Fill(static_cast<uint32_t>(width + height));
      dst.Fill(5);
      size_t w = static_cast<size_t>(width);
      auto s = src.Layout(2 * w, height, 0, true);
      auto d = dst.Layout(ch * w, height, 0, true);
      auto expected = dst.Snapshot();
      ASSERT_EQ(z::ref::YUY2Convert(p.level, s.ptr, s.step, dst.In(expected, d.ptr), d.step,
                                    {width, height}, ch, Bgr(p.fn), 255),
                z::vexaStsNoError);
      ASSERT_EQ(Call(p.fn, s.ptr, s.step, d.ptr, d.step, {width, height}), z::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "width " << width << " height " << height;
    }
}

// Every (Y, U, V) triple in whole vector blocks: 256 frames (one per V) of 256 rows (one per U)
// of 256 pixels (pair k with luma 2k and 2k + 1), at the current level.
void ExpectEveryYuvTriple(Fn fn, int level) {
  const int ch = Channels(fn), w = 256, h = 256;
  std::vector<uint8_t> src(2 * w * h), got(ch * w * h), want(ch * w * h);
  for (int v = 0; v < 256; ++v) {
    for (int u = 0; u < h; ++u)
      for (int k = 0; k < w / 2; ++k) {
        uint8_t* q = &src[2 * w * u + 4 * k];
        q[0] = static_cast<uint8_t>(2 * k);
        q[1] = static_cast<uint8_t>(u);
        q[2] = static_cast<uint8_t>(2 * k + 1);
        q[3] = static_cast<uint8_t>(v);
      }
    ASSERT_EQ(Call(fn, src.data(), 2 * w, got.data(), ch * w, {w, h}), z::vexaStsNoError);
    ASSERT_EQ(z::ref::YUY2Convert(level, src.data(), 2 * w, want.data(), ch * w, {w, h}, ch,
                                  Bgr(fn), 255),
              z::vexaStsNoError);
    ASSERT_EQ(got, want) << "V " << v;
  }
}

TEST_P(Yuy2Level, EveryYuvTripleInBlocks) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  ExpectEveryYuvTriple(p.fn, p.level);
}

// A negative source step walks the source upwards.
TEST_P(Yuy2Level, NegativeSourceStep) {
  const LevelFn p = GetParam();
  REQUIRE_LEVEL(p.level);
  const int ch = Channels(p.fn);
  const int w = 37, h = 5;
  GuardedBuffer src(8192), dst(8192), flipped(8192);
  src.Fill(5);
  auto s = src.Layout(2 * w, h, 0, true);
  auto d = dst.Layout(ch * w, h, 3);
  auto f = flipped.Layout(ch * w, h, 3);
  ASSERT_EQ(Call(p.fn, s.ptr + (h - 1) * s.step, -s.step, d.ptr, d.step, {w, h}),
            z::vexaStsNoError);
  ASSERT_EQ(Call(p.fn, s.ptr, s.step, f.ptr, f.step, {w, h}), z::vexaStsNoError);
  for (int y = 0; y < h; ++y)
    EXPECT_EQ(std::memcmp(d.ptr + y * d.step, f.ptr + (h - 1 - y) * f.step, ch * w), 0) << y;
}

INSTANTIATE_TEST_SUITE_P(Levels, Yuy2Level, testing::ValuesIn(AllLevelFns()), CaseName);

// ---- Level 6 with and without the 512-bit byte operations ----

// The level-6 four-channel rows, on the machine's own processor (which runs their 32-pixel
// blocks where it has AVX-512BW and VBMI) and on the same processor with VBMI withheld (the
// 256-bit blocks). Both give the same bytes as the reference.
struct WideCase {
  Fn fn;
  bool offered;
};

class Yuy2Wide : public testing::TestWithParam<WideCase> {
 protected:
  void SetUp() override {
    if (!z::testing::ForceLevel(z::vexaLevelAvx2)) GTEST_SKIP() << "level 6 is above this machine";
    const bool native = vexa::cpu::HasAvx512ByteOps(vexa::cpu::NativeCpu());
    if (GetParam().offered && !native)
      GTEST_SKIP() << "this processor lacks AVX-512BW/VBMI: the 512-bit blocks are not run here";
    vexa::cpu::CpuidRegs l7 = vexa::cpu::NativeCpu().Cpuid(7, 0);
    l7.ebx &= ~(1u << 30);  // AVX-512BW
    l7.ecx &= ~(1u << 1);   // AVX-512VBMI
    withheld_.Set(7, 0, l7);
    z::testing::SetCpuProvider(GetParam().offered ? nullptr : &withheld_);
    ASSERT_EQ(z::vexa_own_HasAvx512ByteOps(), GetParam().offered ? 1 : 0);
  }
  void TearDown() override {
    z::testing::SetCpuProvider(nullptr);
    z::vexa_own_cpuIndex.store(0);
  }

  primstest::ScriptedCpu withheld_{true};
};

std::string WideName(const testing::TestParamInfo<WideCase>& info) {
  return std::string(Name(info.param.fn)) + (info.param.offered ? "_Offered" : "_Withheld");
}

TEST_P(Yuy2Wide, EveryYuvTripleInBlocks) { ExpectEveryYuvTriple(GetParam().fn, 6); }

// Random rows of widths 2..300 (every edge of the 32-, 16- and 8-pixel blocks and the pairs),
// alphas other than 255, misaligned rows of three, and packed frames that convert as one row;
// each against the reference and, with the wide blocks offered, against the row without them.
TEST_P(Yuy2Wide, RandomRowsAcrossEveryBlockEdge) {
  const Fn fn = GetParam().fn;
  const int ch = Channels(fn);
  GuardedBuffer src(8192), dst(8192);
  for (int width = 2; width <= 300; ++width)
    for (bool packed : {false, true}) {
      const int height = 3;
      const uint32_t alpha = static_cast<uint32_t>(width * 37 + packed);
      src.Fill(static_cast<uint32_t>(width * 7 + packed));
      dst.Fill(11);
      const size_t w = static_cast<size_t>(width);
      auto s = src.Layout(2 * w, height, width % 16, packed);
      auto d = dst.Layout(ch * w, height, (width * 5) % 16, packed);
      auto expected = dst.Snapshot();
      ASSERT_EQ(z::ref::YUY2Convert(6, s.ptr, s.step, dst.In(expected, d.ptr), d.step,
                                    {width, height}, ch, Bgr(fn), alpha),
                z::vexaStsNoError);
      ASSERT_EQ(Call(fn, s.ptr, s.step, d.ptr, d.step, {width, height}, alpha), z::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "width " << width << " packed " << packed;
      if (GetParam().offered) {
        const auto wide = dst.Snapshot();
        dst.Fill(11);
        z::testing::SetCpuProvider(&withheld_);
        ASSERT_EQ(Call(fn, s.ptr, s.step, d.ptr, d.step, {width, height}, alpha),
                  z::vexaStsNoError);
        z::testing::SetCpuProvider(nullptr);
        ASSERT_TRUE(dst.Equals(wide)) << "width " << width << " packed " << packed;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Level6, Yuy2Wide,
                         testing::Values(WideCase{Fn::RGBA, true}, WideCase{Fn::RGBA, false},
                                         WideCase{Fn::BGRA, true}, WideCase{Fn::BGRA, false}),
                         WideName);

// The row kernel of the three-channel generic build on its own: every width from 1 (Y and U only)
// up, each pixel in the Q16 truncating form, the source read and the destination written exactly.
TEST(Yuy2GenericRow, MatchesReferenceAtEveryWidth) {
  GuardedBuffer src(4096), dst(4096);
  for (int width = 1; width <= 200; ++width)
    for (int mis : {0, 3}) {
      src.Fill(static_cast<uint32_t>(width));
      dst.Fill(9);
      auto s = src.Layout(2 * static_cast<size_t>(width), 1, mis);
      auto d = dst.Layout(3 * static_cast<size_t>(width), 1, (mis * 5) % 16);
      auto expected = dst.Snapshot();
      ASSERT_EQ(z::ref::YUY2Convert(z::vexaLevelGeneric, s.ptr, s.step, dst.In(expected, d.ptr),
                                    d.step, {width, 1}, 3, false, 0),
                z::vexaStsNoError);
      z::vexa_own_YUY2ToRGBRow_generic(s.ptr, d.ptr, width);
      ASSERT_TRUE(dst.Equals(expected)) << "width " << width;
    }
}

}  // namespace
