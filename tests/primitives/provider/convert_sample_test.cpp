// Float and 16-bit sample conversion at every level the machine runs, against the scalar model
// of each level (reference_convert.cpp), in guarded buffers, with the caller's control register
// set to each rounding and flag state.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/reference_convert.h"

namespace {

using namespace vexa::provider;
using primstest::GuardedBuffer;
using provider_test::AtLevel;

constexpr uint32_t kDefaultCsr = 0x1F80;
constexpr uint32_t kRcShift = 13;
const float kInf = std::numeric_limits<float>::infinity();

float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Runs `body` with the control register set to `csr`, and gives back what the register was when
// `body` returned; the test's own register is put back.
template <typename F>
uint32_t UnderCsr(uint32_t csr, F body) {
  const uint32_t saved = _mm_getcsr();
  _mm_setcsr(csr);
  body();
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(saved);
  return after;
}

// Values every rule meets: ties, the bounds, beyond 32 bits, infinities, zeros, subnormals and
// NaNs of both signs.
std::vector<float> Specials() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          0.5f,
                          -0.5f,
                          0.49999997f,
                          -0.49999997f,
                          1.5f,
                          2.5f,
                          -2.5f,
                          3.5f,
                          2.7f,
                          -2.7f,
                          32766.5f,
                          32767.0f,
                          32767.5f,
                          32768.0f,
                          -32768.0f,
                          -32768.5f,
                          -32769.0f,
                          40000.0f,
                          -40000.0f,
                          1e10f,
                          -1e10f,
                          2147483520.0f,
                          2147483648.0f,
                          -2147483648.0f,
                          -3e9f,
                          kInf,
                          -kInf,
                          1e-40f,
                          -1e-40f,
                          FromBits(0x7FC00000),
                          FromBits(0xFFC00000),
                          FromBits(0x7F800001),
                          FromBits(0xFF800001),
                          65536.0f,
                          3.0e38f};
  return v;
}

std::vector<float> Samples(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  const std::vector<float> sp = Specials();
  std::vector<float> v(n);
  for (auto& x : v) {
    switch (rng() % 4) {
      case 0:
        x = sp[rng() % sp.size()];
        break;
      case 1:
        x = FromBits(rng());
        break;
      default:
        x = std::ldexp(static_cast<float>(static_cast<int32_t>(rng() % 131072) - 65536), -1) /
            static_cast<float>(1 << (rng() % 8));
    }
  }
  return v;
}

class SampleConvert : public AtLevel {};

TEST_P(SampleConvert, StatusesWriteNothing) {
  float f[4] = {1, 2, 3, 4};
  int16_t s[4] = {7, 7, 7, 7};
  float fo[4] = {9, 9, 9, 9};
  struct Case {
    bool nullSrc, nullDst;
    int32_t len;
    VexaStatus want;
  } cases[] = {{true, false, 4, vexaStsNullPointer},     {false, true, 4, vexaStsNullPointer},
               {true, true, 0, vexaStsNullPointer},      {true, false, -5, vexaStsNullPointer},
               {false, false, 0, vexaStsBadSize},        {false, false, -5, vexaStsBadSize},
               {false, false, INT32_MIN, vexaStsBadSize}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        vexasConvert_32f16s_Sfs(c.nullSrc ? nullptr : f, c.nullDst ? nullptr : s, c.len, 1, 0),
        c.want);
    EXPECT_EQ(vexasConvert_16s32f_Sfs(c.nullSrc ? nullptr : s, c.nullDst ? nullptr : fo, c.len, 0),
              c.want);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i], 7);
    EXPECT_EQ(fo[i], 9.0f);
  }
}

// The description's own examples, which hold at every level.
TEST_P(SampleConvert, RoundingSaturationAndAudioScale) {
  struct Case {
    float x;
    int32_t mode, sf;
    int16_t want;
  } cases[] = {
      {2.7f, 0, 0, 2},
      {-2.7f, 0, 0, -2},
      {2.5f, 1, 0, 2},
      {3.5f, 1, 0, 4},
      {-2.5f, 1, 0, -2},
      {2.5f, 2, 0, 3},
      {-2.5f, 2, 0, -3},
      {0.5f, 2, 0, 1},
      {0.49999997f, 2, 0, 0},
      {2.5f, 7, 0, 3},
      {-2.5f, -1, 0, -3},
      {0.5f, -1, 0, 1},
      {0.49999997f, 7, 0, 0},
      {1.0f, 1, -15, 32767},
      {-1.0f, 1, -15, -32768},
      {0.5f, 1, -15, 16384},
      {-0.25f, 1, -15, -8192},
      {std::ldexp(1.0f, -16), 1, -15, 0},
      {3 * std::ldexp(1.0f, -16), 1, -15, 2},
      {3.0f, 0, 1, 1},
      {3.0f, 1, 1, 2},
      {3.0f, 2, 1, 2},
  };
  for (const Case& c : cases) {
    int16_t out = 0x5555;
    ASSERT_EQ(vexasConvert_32f16s_Sfs(&c.x, &out, 1, c.mode, c.sf), vexaStsNoError);
    EXPECT_EQ(out, c.want) << c.x << " mode " << c.mode << " sf " << c.sf;
  }
  const float sat[] = {40000.0f, kInf, 1e10f, -40000.0f, -1e10f, -kInf};
  const int16_t want[] = {32767, 32767, 32767, -32768, -32768, -32768};
  for (int32_t mode : {0, 1, 2, 7, -1})
    for (int i = 0; i < 6; ++i) {
      int16_t out = 0;
      vexasConvert_32f16s_Sfs(&sat[i], &out, 1, mode, 0);
      EXPECT_EQ(out, want[i]) << sat[i] << " mode " << mode;
    }
}

// The NaN rows of the level table.
TEST_P(SampleConvert, NanRowsOfTheLevel) {
  const int g = level() == 0 ? 0 : (level() == 2 || level() == 3) ? 2 : level() >= 6 ? 3 : 1;
  //                             +NaN row, -NaN row, +NaN other, -NaN other
  const int16_t want[4][4] = {{0, 0, 0, 0},
                              {0, 0, 32767, 32767},
                              {0, -32768, 32767, 32767},
                              {-32768, -32768, -32768, -32768}};
  const float nans[2] = {FromBits(0x7FC00001), FromBits(0xFFC00000)};
  for (int s = 0; s < 2; ++s)
    for (int32_t mode : {0, 1, 2}) {
      std::vector<float> row(19, 1.25f);
      row[9] = nans[s];
      std::vector<int16_t> out(19);
      vexasConvert_32f16s_Sfs(row.data(), out.data(), 19, mode, 0);
      const int16_t w = want[g][(mode == 2 ? 2 : 0) + s];
      EXPECT_EQ(out[9], w) << "sign " << s << " mode " << mode;
      EXPECT_EQ(out[8], mode == 0 ? 1 : 1);
      EXPECT_EQ(out[10], 1);
    }
}

TEST_P(SampleConvert, SixteenBitToFloatScales) {
  struct Case {
    int16_t x;
    int32_t sf;
    float want;
  } cases[] = {
      {32767, 15, 0.999969482421875f}, {-32768, 15, -1.0f},  {1, 15, 0.000030517578125f},
      {-32768, 0, -32768.0f},          {12345, 0, 12345.0f}, {1, -112, std::ldexp(1.0f, 112)},
      {1, 126, std::ldexp(1.0f, -126)}};
  for (const Case& c : cases) {
    float out = 0;
    ASSERT_EQ(vexasConvert_16s32f_Sfs(&c.x, &out, 1, c.sf), vexaStsNoError);
    EXPECT_EQ(out, c.want) << c.x << " sf " << c.sf;
  }
  const int16_t one = 1;
  float out = -1;
  vexasConvert_16s32f_Sfs(&one, &out, 1, 200);
  EXPECT_EQ(out, level() >= 6 ? 0.0f : std::ldexp(1.0f, -126));
}

// Mode 1 under the caller's rounding toward -infinity: every SIMD level forces nearest, the
// generic level rounds in the caller's mode; the caller's control is back afterwards.
TEST_P(SampleConvert, CallerRoundingControlKept) {
  const float x = 2.7f;
  int16_t out = 0;
  const uint32_t down = kDefaultCsr | (1u << kRcShift);
  const uint32_t after = UnderCsr(down, [&] { vexasConvert_32f16s_Sfs(&x, &out, 1, 1, 0); });
  EXPECT_EQ(out, level() == 0 ? 2 : 3);
  EXPECT_EQ(after & 0x6000u, 1u << kRcShift);
}

// The invalid flag and the rounding control as on entry at every SIMD level, for rows with and
// without NaNs and overflows, every mode, the flag set or clear on entry, every rounding. The
// generic level keeps the rounding too and leaves the invalid flag to its conversions: as on
// entry after a clean row, and whatever the compiled code raised after a NaN or an overflow.
TEST_P(SampleConvert, InvalidFlagAndRoundingRestored) {
  std::vector<float> clean(37, 1.5f), dirty(37, 1.5f);
  dirty[3] = FromBits(0x7FC00000);
  dirty[30] = 1e20f;
  std::vector<int16_t> out(37);
  for (uint32_t rc = 0; rc < 4; ++rc)
    for (uint32_t flag : {0u, 1u})
      for (int32_t mode : {0, 1, 2})
        for (const auto* row : {&clean, &dirty})
          for (int32_t sf : {0, 3}) {
            const uint32_t csr = kDefaultCsr | (rc << kRcShift) | flag;
            const uint32_t after = UnderCsr(
                csr, [&] { vexasConvert_32f16s_Sfs(row->data(), out.data(), 37, mode, sf); });
            const uint32_t kept = level() == 0 && row == &dirty ? 0x6000u : 0x6001u;
            EXPECT_EQ(after & kept, csr & kept)
                << "rc " << rc << " flag " << flag << " mode " << mode << " sf " << sf;
            if (row == &dirty && mode != 2 && level() <= 5) {
              EXPECT_EQ(out[3], 0);
            }
          }
}

// The vector levels (1 to 7): the generic level's flags are its compiled code's.
class SampleConvertVector : public AtLevel {};

// A kernel that had to load the register (here: NaNs raise the flag) leaves denormals-are-zero
// clear at levels 1 to 5, in every mode: restoring the caller's rounding after the half-away
// kernel does not bring the bit back. A row that raises nothing needs no load and keeps the bit;
// levels 6 and 7 keep it after either row.
TEST_P(SampleConvertVector, DenormalsAreZeroClearedWhenLoaded) {
  const bool clears = level() <= vexaLevelAvx;
  std::vector<float> dirty(20, 2.0f);
  dirty[5] = FromBits(0x7FC00000);
  const std::vector<float> clean(20, 2.0f);
  std::vector<int16_t> out(20);
  struct Case {
    int32_t mode;
    uint32_t rc;
    bool nan;
    uint32_t daz;  // the bit after the call
  };
  const Case cases[] = {{0, 0, true, 0},      {1, 0, true, 0},      {0, 3, true, 0},
                        {1, 3, true, 0},      {2, 3, true, 0},      {2, 0, true, 0},
                        {2, 1, true, 0},      {2, 2, true, 0},      {2, 0, false, 0x40u},
                        {2, 3, false, 0x40u}, {0, 0, false, 0x40u}, {1, 0, false, 0x40u}};
  for (const Case& c : cases) {
    const std::vector<float>& row = c.nan ? dirty : clean;
    const uint32_t after = UnderCsr(kDefaultCsr | 0x40u | (c.rc << kRcShift), [&] {
      vexasConvert_32f16s_Sfs(row.data(), out.data(), 20, c.mode, 0);
    });
    EXPECT_EQ(after & 0x40u, clears ? c.daz : 0x40u)
        << "mode " << c.mode << " rc " << c.rc << " nan " << c.nan;
    EXPECT_EQ(after & 0x6000u, c.rc << kRcShift) << "mode " << c.mode << " rc " << c.rc;
    EXPECT_EQ(after & 1u, 0u);
  }
}

struct Shape {
  int32_t len;
  int srcOff, dstOff;  // bytes past a 64-byte boundary
};

// Every element as the level's model has it, for counts that reach every head, block and tail,
// any alignment (odd destinations too), arrays ending at a guard page, every caller rounding.
TEST_P(SampleConvert, MatchesModelAtAnyAlignment) {
  std::vector<Shape> shapes;
  for (int32_t len = 1; len <= 70; ++len) shapes.push_back({len, (len * 4) % 16, (len * 2) % 16});
  for (int s : {0, 4, 8, 12, 1, 2})
    for (int d : {0, 2, 6, 14, 1, 3}) shapes.push_back({133, s, d});
  shapes.push_back({4099, 4, 2});
  const int32_t modes[] = {0, 1, 2, -1, 7};
  const int32_t sfs[] = {0, 1, -1, 8, -15, 15, 126, -127, 127, 149, 150, -128, 200, -200};
  uint32_t seed = 1;
  for (const Shape& sh : shapes)
    for (int32_t mode : modes)
      for (int32_t sf : sfs) {
        if (sh.len == 4099 && sf != 0 && sf != -15) continue;
        const uint32_t rc = seed % 4;
        const uint32_t csr = kDefaultCsr | (rc << kRcShift);
        std::vector<float> x = Samples(sh.len, seed++);
        GuardedBuffer sb(sh.len * 4 + 64), db(sh.len * 2 + 64);
        float* src = reinterpret_cast<float*>(sb.end() - sh.len * 4 - (16 - sh.srcOff) % 16 * 0);
        // Source ends at its guard page; its start is moved by whole elements only when the
        // requested offset is not a multiple of 4 (float loads may be unaligned then).
        if (sh.srcOff % 4)
          src = reinterpret_cast<float*>(sb.end() - sh.len * 4 - sh.srcOff % 4 -
                                         (16 - sh.srcOff % 4));
        std::memcpy(src, x.data(), sh.len * 4);
        uint8_t* dEnd = db.end() - ((16 - sh.dstOff) % 16 == 0 ? 0 : 0);
        int16_t* dst = reinterpret_cast<int16_t*>(dEnd - sh.len * 2 - (sh.dstOff % 2));
        std::memset(db.data(), 0xA5, db.size());
        UnderCsr(csr, [&] {
          ASSERT_EQ(vexasConvert_32f16s_Sfs(src, dst, sh.len, mode, sf), vexaStsNoError);
        });
        for (int32_t i = 0; i < sh.len; ++i) {
          const int16_t want = provider_ref::Convert32f16s(level(), x[i], mode, sf, csr);
          int16_t got;
          std::memcpy(&got, reinterpret_cast<const uint8_t*>(dst) + 2 * i, 2);
          ASSERT_EQ(got, want) << "i " << i << " x " << x[i] << " mode " << mode << " sf " << sf
                               << " rc " << rc << " len " << sh.len;
        }
        const uint8_t* before = reinterpret_cast<const uint8_t*>(dst);
        for (const uint8_t* p = db.data(); p < before; ++p) ASSERT_EQ(*p, 0xA5);
        for (const uint8_t* p = before + sh.len * 2; p < db.end(); ++p) ASSERT_EQ(*p, 0xA5);
      }
}

TEST_P(SampleConvert, SixteenBitToFloatMatchesModel) {
  const int32_t sfs[] = {0, 1, -1, 15, -15, 126, 127, 149, 150, -112, -113, -128, 200, -200};
  for (int32_t len : {1, 7, 8, 9, 15, 16, 17, 28, 29, 33, 70, 248, 249, 1184, 1185, 1300})
    for (int off : {0, 2, 4, 6})
      for (int32_t sf : sfs) {
        std::mt19937 rng(len * 31 + off + sf);
        GuardedBuffer sb(len * 2 + 64), db(len * 4 + 64);
        int16_t* src = reinterpret_cast<int16_t*>(sb.end() - len * 2 - (off % 4 == 2 ? 2 : 0));
        for (int32_t i = 0; i < len; ++i) src[i] = static_cast<int16_t>(rng());
        src[0] = -32768;
        float* dst = reinterpret_cast<float*>(db.end() - len * 4 - (off / 2) * 4 % 16);
        ASSERT_EQ(vexasConvert_16s32f_Sfs(src, dst, len, sf), vexaStsNoError);
        for (int32_t i = 0; i < len; ++i) {
          const float want = provider_ref::Convert16s32f(level(), src[i], sf);
          ASSERT_EQ(std::memcmp(&dst[i], &want, 4), 0) << "i " << i << " " << src[i] << " sf " << sf
                                                       << " got " << dst[i] << " want " << want;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Levels, SampleConvert, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);
INSTANTIATE_TEST_SUITE_P(Levels, SampleConvertVector, ::testing::Range(1, int{vexaLevelCount}),
                         provider_test::LevelParamName);

}  // namespace
