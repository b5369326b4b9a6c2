// The plane copy kernels at every level the machine runs, against a plain row-by-row copy: widths
// through every head, block and tail, packed, gapped and negative steps, misaligned rows, regions
// ending at a guard page, bytes outside the rows unchanged. On a presented processor of the
// maker's kind with chosen leaf-2 descriptors the streaming paths run on both sides of each
// threshold; another vendor and leaf-4-only descriptors give no size. Packed planes of more than
// 2 GiB and 4 GiB are copied whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/image_kernels/plane_copy.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/untracked_accesses.h"

namespace {

namespace vp = vexa::provider;
namespace rules = vexa::provider::plane_rules;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using image_kernels_test::Runs;
using primstest::GuardedBuffer;
using primstest::ScriptedCpu;

using PlaneFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
using HintFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, uint32_t);

const PlaneFn kPlane[8] = {nullptr,
                           nullptr,
                           vp::vexa_own_CopyPlane8u_ssse3,
                           vp::vexa_own_CopyPlane8u_movbe,
                           vp::vexa_own_CopyPlane8u_sse41,
                           vp::vexa_own_CopyPlane8u_avx,
                           vp::vexa_own_CopyPlane8u_avx2,
                           vp::vexa_own_CopyPlane8u_avx512};
const HintFn kHint[8] = {nullptr,
                         vp::vexa_own_CopyCacheHint8u_sse3,
                         vp::vexa_own_CopyCacheHint8u_ssse3,
                         nullptr,
                         vp::vexa_own_CopyCacheHint8u_sse41,
                         vp::vexa_own_CopyCacheHint8u_avx,
                         vp::vexa_own_CopyCacheHint8u_avx2,
                         vp::vexa_own_CopyCacheHint8u_avx512};
const HintFn kStreamLoad[8] = {nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               vp::vexa_own_CopyStreamLoad8u_sse41,
                               vp::vexa_own_CopyStreamLoad8u_avx,
                               vp::vexa_own_CopyStreamLoad8u_avx2,
                               vp::vexa_own_CopyStreamLoad8u_avx512};

using Copy = std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t)>;
struct Member {
  std::string name;
  Copy copy;
};

// Every plane member of a level, the hinted ones under each flags word.
std::vector<Member> MembersOf(int level) {
  std::vector<Member> m;
  if (kPlane[level]) m.push_back({"CopyPlane8u", kPlane[level]});
  for (uint32_t flags = 0; flags < 4; ++flags) {
    using namespace std::placeholders;
    if (kHint[level])
      m.push_back({"CopyCacheHint8u flags " + std::to_string(flags),
                   std::bind(kHint[level], _1, _2, _3, _4, _5, _6, flags)});
    if (kStreamLoad[level])
      m.push_back({"CopyStreamLoad8u flags " + std::to_string(flags),
                   std::bind(kStreamLoad[level], _1, _2, _3, _4, _5, _6, flags)});
  }
  return m;
}

struct Geometry {
  int32_t width, height, srcStep, dstStep;
};

// Copies one geometry into random bytes and compares the whole destination buffer.
void ExpectPlane(const Member& m, const Geometry& g, int srcMis, int dstMis) {
  const int64_t srcSpan = int64_t{g.height - 1} * std::abs(g.srcStep) + g.width;
  const int64_t dstSpan = int64_t{g.height - 1} * std::abs(g.dstStep) + g.width;
  GuardedBuffer src(srcSpan + 48), dst(dstSpan + 48);
  src.Fill(g.width * 7 + g.height);
  dst.Fill(g.width + 3 * g.height + srcMis);
  const uint8_t* s = Place(src, g.width, g.height, g.srcStep, srcMis);
  uint8_t* d = Place(dst, g.width, g.height, g.dstStep, dstMis);
  std::vector<uint8_t> expect = dst.Snapshot();
  for (int64_t y = 0; y < g.height; ++y)
    std::memcpy(dst.In(expect, d + y * g.dstStep), s + y * g.srcStep, g.width);
  m.copy(s, g.srcStep, d, g.dstStep, g.width, g.height);
  ASSERT_TRUE(dst.Equals(expect)) << m.name << " width " << g.width << " height " << g.height
                                  << " steps " << g.srcStep << "/" << g.dstStep << " src+" << srcMis
                                  << " dst+" << dstMis;
}

const int32_t kWidths[] = {1,  3,  4,  15,  16,  17,  31,  32,  33,  63,  64,  65,  79,  80,
                           81, 95, 96, 100, 127, 128, 129, 130, 143, 144, 200, 255, 256, 1000};

// Packed (merged into one run), gapped, negative and mixed steps.
std::vector<Geometry> Geometries(int32_t w) {
  std::vector<Geometry> v;
  for (int32_t h : {1, 2, 3}) {
    v.push_back({w, h, w, w});
    v.push_back({w, h, w + 5, w + 16});
    v.push_back({w, h, -(w + 3), w + 1});
    v.push_back({w, h, w, -(w + 17)});
  }
  return v;
}

class PlaneCopy : public provider_test::AtLevel {};

TEST_P(PlaneCopy, RegionsEndingAtTheGuardPage) {
  for (const Member& m : MembersOf(level()))
    for (int32_t w : kWidths)
      for (const Geometry& g : Geometries(w)) ExpectPlane(m, g, kAtGuard, kAtGuard);
}

// The source offsets 4, 8 and 12 take the byte-alignment path of levels 2 and 4; odd ones the
// unaligned loads; 0 the aligned loads (forwards or backwards by the page offsets).
TEST_P(PlaneCopy, MisalignedRows) {
  const int kPairs[][2] = {{0, 0}, {1, 0}, {0, 1},   {4, 0},   {8, 0}, {12, 0},
                           {4, 9}, {8, 5}, {12, 12}, {15, 15}, {3, 8}, {7, 2}};
  for (const Member& m : MembersOf(level()))
    for (int32_t w : kWidths)
      for (const Geometry& g : Geometries(w))
        for (const auto& p : kPairs) ExpectPlane(m, g, p[0], p[1]);
}

TEST_P(PlaneCopy, EveryMisalignmentPair) {
  for (const Member& m : MembersOf(level()))
    for (int32_t w : {64, 100, 129, 300})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; ++dm) ExpectPlane(m, {w, 2, w + 7, w + 9}, sm, dm);
}

// Source and destination 16-byte aligned at chosen page offsets: the row goes backwards when the
// source's page offset lies 1 to 160 below the destination's or 3936 and more above it.
TEST_P(PlaneCopy, PageOffsetsOfAlignedRows) {
  struct Offsets {
    int src, dst;
  };
  const Offsets kOffsets[] = {{0, 64},   {0, 256},  {0, 160},  {0, 176},    {16, 16},
                              {3936, 0}, {3920, 0}, {4080, 0}, {2048, 2048}};
  GuardedBuffer src(8192 + 4096), dst(8192 + 4096);
  src.Fill(5);
  for (const Member& m : MembersOf(level()))
    for (const Offsets& o : kOffsets)
      for (int32_t w : {64, 65, 127, 128, 191, 255, 1000, 4000}) {
        dst.Fill(w + o.dst);
        const uint8_t* s = src.data() + o.src;
        uint8_t* d = dst.data() + o.dst;
        std::vector<uint8_t> expect = dst.Snapshot();
        for (int y = 0; y < 2; ++y) std::memcpy(dst.In(expect, d + y * 4096), s + y * 4096, w);
        m.copy(s, 4096, d, 4096, w, 2);
        ASSERT_TRUE(dst.Equals(expect))
            << m.name << " offsets " << o.src << "/" << o.dst << " width " << w;
      }
}

// A processor of the maker's kind with the machine's features and the chosen leaf-2 descriptors
// (EAX's low byte the round count 1).
struct MakerCpu {
  ScriptedCpu cpu{true};
  MakerCpu(const char* vendor, uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0) {
    cpu.Set(0, 0, ScriptedCpu::Vendor(vendor, vexa::cpu::NativeCpu().Cpuid(0, 0).eax));
    cpu.Set(2, 0, {eax, ebx, ecx, edx});
  }
  int Calls() const { return cpu.Calls(); }
};
constexpr const char* kMaker = "GenuineKolva";

TEST(CacheSizeLeaf2, DescriptorTable) {
  struct Case {
    const char* what;
    const char* vendor;
    uint32_t eax, ebx, ecx, edx;
    int64_t bytes;
  };
  constexpr int64_t KiB = 1024, MiB = 1024 * 1024;
  const Case kCases[] = {
      {"2 MiB", kMaker, 0x007D0001, 0, 0, 0, 2 * MiB},
      {"512 KiB, the table's end", kMaker, 0x00430001, 0, 0, 0, 512 * KiB},
      {"256 KiB is below the table", kMaker, 0x00210001, 0, 0, 0, -1},
      {"leaf 4 only", kMaker, 0x00FF0001, 0, 0, 0, -1},
      {"another vendor", "AuthenticAMD", 0x007D0001, 0, 0, 0, -1},
      {"more than one round", kMaker, 0x007D0002, 0, 0, 0, -1},
      {"a register with bit 31 set is empty", kMaker, 0x807D0001, 0x00000029, 0, 0, 4 * MiB},
      {"EDX and ECX bytes count", kMaker, 0x00000001, 0, 0x22000000, 0x0000EC00, 24 * MiB},
      {"DE is 8 MiB", kMaker, 0x00DE0001, 0, 0, 0, 8 * MiB},
      {"DD is 4 MiB", kMaker, 0x00DD0001, 0, 0, 0, 4 * MiB},
      {"DC is 2 MiB", kMaker, 0x00DC0001, 0, 0, 0, 2 * MiB},
      {"the first entry of the table wins", kMaker, 0x4A490001, 0, 0, 0, 6 * MiB},
      {"48 is 3 MiB", kMaker, 0x30480001, 0, 0, 0, 3 * MiB},
      {"no descriptor", kMaker, 0x00000001, 0, 0, 0, -1},
  };
  for (const Case& c : kCases) {
    MakerCpu cpu(c.vendor, c.eax, c.ebx, c.ecx, c.edx);
    vp::testing::SetCpuProvider(&cpu.cpu);
    EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), c.bytes) << c.what;
  }
  ScriptedCpu noCpuid;
  noCpuid.SetHasCpuid(false);
  vp::testing::SetCpuProvider(&noCpuid);
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), -1);
  provider_test::RestoreMachine();
}

TEST(CacheSizeLeaf2, AskedOncePerPresentedProcessor) {
  MakerCpu cpu(kMaker, 0x007D0001);
  vp::testing::SetCpuProvider(&cpu.cpu);
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), 2 << 20);
  const int asked = cpu.Calls();
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), 2 << 20);
  EXPECT_EQ(cpu.Calls(), asked);
  MakerCpu other("AuthenticAMD", 0x007D0001);
  vp::testing::SetCpuProvider(&other.cpu);
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), -1);
  provider_test::RestoreMachine();
}

// Both sides of every threshold, as the Part's examples put them.
TEST(PlaneCopyRules, Thresholds) {
  struct Case {
    const char* what;
    bool (*asks)(int64_t, int64_t);
    bool (*streams)(int64_t, int64_t);
    int64_t row, total, cache;
    bool asked, streaming;  // streaming: asked and the total large enough for the cache
  };
  const auto askM = +[](int64_t r, int64_t t) { return rules::AsksCacheMovbe(r, t); };
  const auto strM = +[](int64_t t, int64_t c) { return rules::StreamsMovbe(t, c); };
  const auto askS = +[](int64_t r, int64_t t) { return rules::AsksCacheSsse3(r, t); };
  const auto strS = +[](int64_t t, int64_t c) { return rules::StreamsSsse3(t, c); };
  const int64_t KiB = 1024, MiB = 1024 * 1024;
  const Case kCases[] = {
      {"movbe 131,136 bytes of 64-byte rows, no size", askM, strM, 64, 131136, -1, true, false},
      {"movbe 131,072 bytes", askM, strM, 64, 131072, 512 * KiB, false, false},
      {"movbe rows of 63 bytes", askM, strM, 63, 1 << 24, 512 * KiB, false, false},
      {"movbe 262,145 bytes, 512 KiB", askM, strM, 262145, 262145, 512 * KiB, true, true},
      {"movbe 262,144 bytes, 512 KiB", askM, strM, 262144, 262144, 512 * KiB, true, false},
      {"sse41 1 MiB, 2 MiB", askS, strS, MiB, MiB, 2 * MiB, true, true},
      {"sse41 1 MiB - 1", askS, strS, MiB - 1, MiB - 1, 2 * MiB, false, false},
      {"sse41 1 MiB, 4 MiB", askS, strS, MiB, MiB, 4 * MiB, true, false},
      {"sse41 rows of 63 bytes", askS, strS, 63, 64 * MiB, 2 * MiB, false, false},
      {"sse41 64 MiB, no size", askS, strS, 64 * MiB, 64 * MiB, -1, true, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.asks(c.row, c.total), c.asked) << c.what;
    EXPECT_EQ(c.asks(c.row, c.total) && c.streams(c.total, c.cache), c.streaming) << c.what;
  }
}

// The plane copies of levels 2 to 4 on presented processors: the cache is asked exactly when the
// rules say, and the streaming rows give the ordinary path's bytes (odd widths and misaligned rows
// leave heads and tails on both sides of each block).
class PlaneStreaming : public provider_test::AtLevel {};
// Every level with a plane copy of its own (2 to 7).
class PlaneStreamingLevels : public provider_test::AtLevel {};

TEST_P(PlaneStreaming, BothSidesOfEachThreshold) {
  const bool movbe = level() == vp::vexaLevelMovbe;
  struct Case {
    uint32_t descriptors;  // leaf-2 EAX
    Geometry g;
    int srcMis, dstMis;
  };
  std::vector<Case> cases;
  if (movbe) {
    cases = {{0x00220001, {262145, 1, 262145, 262145}, 3, 5},
             {0x00220001, {262144, 1, 262144, 262144}, 0, 0},
             {0x00210001, {64, 2049, 64, 64}, 1, 0},
             {0x00220001, {64, 2049, 64, 64}, 1, 0},
             {0x00220001, {1000, 300, 1013, -1007}, 7, 9},
             {0x00220001, {70, 2000, 71, 75}, 0, 4},
             {0x007D0001, {131073, 1, 131073, 131073}, 0, 1}};
  } else {
    cases = {{0x007D0001, {1 << 20, 1, 1 << 20, 1 << 20}, 3, 5},
             {0x007D0001, {(1 << 20) - 1, 1, (1 << 20) - 1, (1 << 20) - 1}, 0, 0},
             {0x00290001, {1 << 20, 1, 1 << 20, 1 << 20}, 0, 0},
             {0x007D0001, {600001, 3, 600013, -600017}, 7, 9},
             {0x007D0001, {0x40000, 4, 0x40000 + 16, 0x40000 + 32}, 0, 0},
             {0x007D0001, {100, 12000, 117, 101}, 4, 1},
             {0x00FF0001, {1 << 21, 1, 1 << 21, 1 << 21}, 1, 1}};
  }
  for (const Case& c : cases) {
    MakerCpu cpu(kMaker, c.descriptors);
    vp::testing::SetCpuProvider(&cpu.cpu);
    const int before = cpu.Calls();
    ExpectPlane({"CopyPlane8u", kPlane[level()]}, c.g, c.srcMis, c.dstMis);
    const bool merged = c.g.width == c.g.srcStep && c.g.width == c.g.dstStep;
    const int64_t row = merged ? int64_t{c.g.width} * c.g.height : c.g.width;
    const int64_t total = int64_t{c.g.width} * c.g.height;
    const bool asks = movbe ? rules::AsksCacheMovbe(row, total) : rules::AsksCacheSsse3(row, total);
    EXPECT_EQ(cpu.Calls() > before, asks) << "width " << c.g.width << " height " << c.g.height;
  }
}

// Another vendor's processor reports no size: the copies stay on the ordinary path.
TEST_P(PlaneStreamingLevels, AnotherVendorStaysTemporal) {
  MakerCpu cpu("AuthenticAMD", 0x007D0001);
  vp::testing::SetCpuProvider(&cpu.cpu);
  ExpectPlane({"CopyPlane8u", kPlane[level()]}, {1 << 22, 1, 1 << 22, 1 << 22}, 0, 0);
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), -1);
}

// A processor of the maker's kind with a 2 MiB cache in leaf 2 and the machine's answers elsewhere,
// safe to ask from several threads at once.
class SharedMakerCpu final : public vexa::cpu::CpuProvider {
 public:
  bool HasCpuid() const override { return true; }
  vexa::cpu::CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    if (leaf == 0) return ScriptedCpu::Vendor(kMaker, vexa::cpu::NativeCpu().Cpuid(0, 0).eax);
    if (leaf == 2) return {0x007D0001, 0, 0, 0};
    return vexa::cpu::NativeCpu().Cpuid(leaf, subleaf);
  }
  uint64_t Xgetbv(uint32_t index) const override { return vexa::cpu::NativeCpu().Xgetbv(index); }
};

// Threads whose first streaming copies meet in the kept cache answer: each copies its own plane
// and gets its own bytes.
TEST(PlaneCopyThreads, FirstLookupsMeet) {
  if (!Runs(vp::vexaLevelSse41)) GTEST_SKIP() << "no SSE4.1";
  SharedMakerCpu cpu;
  vp::testing::SetCpuProvider(&cpu);
  constexpr int kThreads = 4;
  constexpr int32_t kBytes = 1 << 20;
  std::vector<std::vector<uint8_t>> src(kThreads), dst(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    src[t].assign(kBytes, static_cast<uint8_t>(t * 37 + 1));
    dst[t].assign(kBytes, 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      vp::vexa_own_CopyPlane8u_sse41(src[t].data(), kBytes, dst[t].data(), kBytes, kBytes, 1);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(dst[t], src[t]) << "thread " << t;
  EXPECT_EQ(vp::vexa_own_CacheSizeLeaf2(), 2 << 20);
  provider_test::RestoreMachine();
}

// Packed planes of 2^31 + 2^15 and 2^32 + 2^16 bytes through the machine's level: one run whose
// length needs 64 bits. Source zeros, destination 0x77 where its 64 MiB of memory repeat: every
// byte of the period must have become 0.
class HugePlane : public ::testing::TestWithParam<int32_t> {};

TEST_P(HugePlane, CopiedWhole) {
  const int level = vp::testing::NativeLevel();
  if (!kPlane[level]) GTEST_SKIP() << "no plane copy at the machine's level";
  const int32_t width = GetParam();
  const int32_t height = 65537;
  const size_t bytes = size_t(width) * height;
  constexpr size_t kPeriod = size_t{64} << 20;
  UntrackedAccesses untracked;
  primstest::AliasedBuffer src(bytes, kPeriod), dst(bytes, kPeriod);
  std::memset(dst.data(), 0x77, kPeriod);
  kPlane[level](src.data(), width, dst.data(), width, width, height);
  size_t wrong = 0;
  for (size_t i = 0; i < kPeriod; ++i) wrong += dst.data()[i] != 0;
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HugePlane, ::testing::Values(32768, 65536), [](const auto& i) {
  return i.param == 32768 ? std::string("MoreThan2GiB") : std::string("MoreThan4GiB");
});

INSTANTIATE_TEST_SUITE_P(Levels, PlaneCopy, ::testing::Range(1, 8), provider_test::LevelParamName);
INSTANTIATE_TEST_SUITE_P(Levels, PlaneStreaming,
                         ::testing::Values(vp::vexaLevelSsse3, vp::vexaLevelMovbe,
                                           vp::vexaLevelSse41),
                         provider_test::LevelParamName);
INSTANTIATE_TEST_SUITE_P(Levels, PlaneStreamingLevels, ::testing::Range(2, 8),
                         provider_test::LevelParamName);

}  // namespace
