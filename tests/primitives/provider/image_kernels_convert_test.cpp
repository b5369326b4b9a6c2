// The type-conversion kernels of levels 1, 2, 4 and 5 against plain references: the value rules
// (zero extension, saturation at 255 and never truncation, exact floats) in the head, the blocks
// and the tail, every run length through the blocks, both sides misaligned by 0 to 15 bytes (odd
// addresses included), runs ending at a guard page, nothing written past the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/provider/image_kernels/convert.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"

namespace {

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using image_kernels_test::Runs;
using primstest::GuardedBuffer;

struct Level {
  const char* name;
  int level;
  void (*widen8)(const uint8_t*, uint16_t*, uint32_t, int32_t);
  void (*narrow)(const uint16_t*, uint8_t*, uint32_t);
  void (*widen16f)(const uint16_t*, float*, uint32_t, int32_t);
};
#define LEVEL(sfx, n)                                                          \
  Level {                                                                      \
#sfx, n, vp::vexa_own_Convert8u16u_##sfx, vp::vexa_own_Convert16u8u_##sfx, \
        vp::vexa_own_Convert16u32f_##sfx                                       \
  }
const Level kLevels[] = {LEVEL(sse3, 1), LEVEL(ssse3, 2), LEVEL(sse41, 4), LEVEL(avx, 5)};
#undef LEVEL

class Convert : public ::testing::TestWithParam<Level> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam().level)) GTEST_SKIP() << "level above this machine";
  }
};

uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The reference of each family on raw bytes: source element i to destination element i.
enum class Family { k8u16u, k16u8u, k16u32f };
struct Sizes {
  int src, dst;
};
Sizes SizesOf(Family f) {
  return f == Family::k8u16u ? Sizes{1, 2} : f == Family::k16u8u ? Sizes{2, 1} : Sizes{2, 4};
}
void Reference(Family f, const uint8_t* s, uint8_t* d, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (f == Family::k8u16u) {
      const uint16_t v = s[i];
      std::memcpy(d + 2 * i, &v, 2);
    } else if (f == Family::k16u8u) {
      const uint16_t v = Get16(s + 2 * i);
      d[i] = v > 255 ? 255 : static_cast<uint8_t>(v);
    } else {
      const float v = static_cast<float>(Get16(s + 2 * i));
      std::memcpy(d + 4 * i, &v, 4);
    }
  }
}

void Run(const Level& l, Family f, const uint8_t* s, uint8_t* d, uint32_t n, int32_t nt) {
  if (f == Family::k8u16u)
    l.widen8(s, reinterpret_cast<uint16_t*>(d), n, nt);
  else if (f == Family::k16u8u)
    l.narrow(reinterpret_cast<const uint16_t*>(s), d, n);
  else
    l.widen16f(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<float*>(d), n, nt);
}

// Source values that hold every limit the rules name, repeated over the run so that each lands in
// the head, the blocks and the tail.
void FillSource(uint8_t* s, uint32_t n, int srcSize, uint32_t seed) {
  static const uint16_t kEdges[] = {0,      1,      254,    255,    256,    0x7FFF,
                                    0x8000, 0x80FF, 0xFF00, 0xFFFF, 0x00FF, 0x0100,
                                    0x7F00, 32768,  65535,  0x7FFE, 0x8001, 0x01FF};
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t v =
        (i % 3 == 0) ? kEdges[(i / 3) % std::size(kEdges)] : static_cast<uint16_t>(rng());
    if (srcSize == 1)
      s[i] = static_cast<uint8_t>(i % 5 == 0 ? 255 : v);
    else
      std::memcpy(s + 2 * i, &v, 2);
  }
}

void ExpectRun(const Level& l, Family f, uint32_t n, int srcMis, int dstMis, int32_t nt) {
  const Sizes z = SizesOf(f);
  GuardedBuffer src(size_t{n} * z.src + 48), dst(size_t{n} * z.dst + 48);
  uint8_t* s = Place(src, int64_t{n} * z.src, 1, 0, srcMis);
  uint8_t* d = Place(dst, int64_t{n} * z.dst, 1, 0, dstMis);
  FillSource(s, n, z.src, n + srcMis);
  dst.Fill(n * 3 + dstMis);
  std::vector<uint8_t> expect = dst.Snapshot();
  Reference(f, s, dst.In(expect, d), n);
  Run(l, f, s, d, n, nt);
  ASSERT_TRUE(dst.Equals(expect)) << "family " << int(f) << " count " << n << " src+" << srcMis
                                  << " dst+" << dstMis << " nt " << nt;
}

std::vector<uint32_t> Counts() {
  std::vector<uint32_t> v;
  for (uint32_t n = 1; n <= 140; ++n) v.push_back(n);
  for (uint32_t n : {255u, 256u, 257u, 1000u, 4099u}) v.push_back(n);
  return v;
}

TEST_P(Convert, RunsEndingAtTheGuardPage) {
  for (Family f : {Family::k8u16u, Family::k16u8u, Family::k16u32f})
    for (uint32_t n : Counts())
      for (int32_t nt : {0, 1}) ExpectRun(GetParam(), f, n, kAtGuard, kAtGuard, nt);
}

TEST_P(Convert, EveryMisalignment) {
  for (Family f : {Family::k8u16u, Family::k16u8u, Family::k16u32f})
    for (uint32_t n : {1u, 7u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 65u, 100u})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; ++dm)
          for (int32_t nt : {0, 1}) ExpectRun(GetParam(), f, n, sm, dm, nt);
}

// The value rules with their results written out, each value in a run of 100 so that it goes
// through the head, the blocks and the tail.
TEST_P(Convert, ValueRules) {
  const Level& l = GetParam();
  struct Narrow {
    uint16_t in;
    uint8_t out;
  };
  const Narrow kNarrow[] = {{0, 0},        {1, 1},        {254, 254},    {255, 255},
                            {256, 255},    {0x7FFF, 255}, {0x8000, 255}, {0xFFFF, 255},
                            {0x0100, 255}, {0x7F00, 255}, {0x00FF, 255}, {0x01FE, 255},
                            {0x80FE, 255}};
  alignas(16) uint16_t src[100];
  alignas(16) uint8_t narrowOut[100];
  alignas(16) float floatOut[100];
  for (const Narrow& c : kNarrow)
    for (int off : {0, 1}) {
      std::fill(std::begin(src), std::end(src), c.in);
      std::memset(narrowOut, 0xAA, sizeof narrowOut);
      l.narrow(src + off, narrowOut, 100 - off);
      for (int i = 0; i < 100 - off; ++i) ASSERT_EQ(narrowOut[i], c.out) << c.in << " at " << i;
    }
  struct Wide {
    uint16_t in;
    float out;
  };
  const Wide kWide[] = {
      {0, 0.0f}, {1, 1.0f}, {32767, 32767.0f}, {32768, 32768.0f}, {65535, 65535.0f}};
  for (const Wide& c : kWide)
    for (int32_t nt : {0, 1}) {
      std::fill(std::begin(src), std::end(src), c.in);
      l.widen16f(src, floatOut + 1, 99, nt);
      l.widen16f(src, floatOut, 1, nt);
      for (float v : floatOut) ASSERT_EQ(v, c.out) << c.in;
    }
  alignas(16) uint8_t bytes[100];
  alignas(16) uint16_t wide[101];
  for (uint8_t in : {uint8_t{0}, uint8_t{1}, uint8_t{127}, uint8_t{128}, uint8_t{255}}) {
    std::memset(bytes, in, sizeof bytes);
    l.widen8(bytes, wide + 1, 100, 1);
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(wide[i], in) << int(in);
  }
}

// A packed image converted by one run gives what row-by-row runs give.
TEST_P(Convert, PackedRunEqualsRows) {
  const Level& l = GetParam();
  const uint32_t w = 37, h = 9;
  std::vector<uint16_t> src(w * h);
  std::mt19937 rng(9);
  for (auto& v : src) v = static_cast<uint16_t>(rng());
  std::vector<uint8_t> whole(w * h), rows(w * h);
  l.narrow(src.data(), whole.data(), w * h);
  for (uint32_t y = 0; y < h; ++y) l.narrow(src.data() + y * w, rows.data() + y * w, w);
  EXPECT_EQ(whole, rows);
}

INSTANTIATE_TEST_SUITE_P(Levels, Convert, ::testing::ValuesIn(kLevels),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
