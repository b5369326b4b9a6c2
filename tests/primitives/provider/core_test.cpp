// Processor detection and the level selections of the provider copy, on scripted processors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"

namespace {

namespace vp = vexa::provider;
using primstest::ScriptedCpu;
using vexa::common::VexaStatus;

constexpr char kMaker[] = "GenuineKolva";
// With this vendor vexaInit still picks a level but answers vexaStsForeignCpu, and the cache size
// query fails with size 0.
constexpr char kForeign[] = "AuthenticAMD";

// One scripted processor: the leaves the detection reads.
struct Proc {
  // The cases name just the fields that differ from these defaults. Designated initializers must
  // follow declaration order, so reordering the fields breaks the tables below.
  uint32_t maxLeaf = 7;
  uint32_t l1eax = 0;
  uint32_t l1ecx = 0;
  uint32_t l1edx = 0;
  uint32_t l7ebx = 0;
  uint32_t maxExt = 0x80000008;
  uint32_t ext1ecx = 0;
  // The register-state mask the system has enabled: bit 1 is SSE state, bit 2 the upper AVX
  // halves, bits 5 to 7 the AVX-512 state.
  uint64_t xcr0 = 0;
  const char* vendor = kMaker;
};

// Leaf-1 register bits.
constexpr uint32_t kEdxBase = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kMovbe = 1u << 22, kSse41 = 1u << 19,
                   kSse42 = 1u << 20, kAvx = 1u << 28, kOsxsave = 1u << 27, kFma = 1u << 12;
// OSXSAVE belongs here because XCR0 can be read only where that bit is set; without it the AVX
// cases could not show OS support.
constexpr uint32_t kAvxCpu = kSse3 | kSsse3 | kSse41 | kSse42 | kAvx | kOsxsave;
// Leaf-7 EBX: AVX2, BMI1, BMI2 and AVX-512F.
constexpr uint32_t kAvx2Group7 = (1u << 5) | (1u << 3) | (1u << 8);
constexpr uint32_t kAvx512F7 = 1u << 16;

class ScriptedTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT and while cpu_ still exists, which matters because Present
  // handed the library a pointer to it.
  void TearDown() override { provider_test::RestoreMachine(); }

  // Starts from a fresh script, so no leaf of an earlier processor remains, and then installs it.
  // The library keeps a pointer to cpu_, so a test may go on changing leaves after this call.
  void Present(const Proc& p) {
    cpu_ = ScriptedCpu();
    cpu_.Set(0, 0, ScriptedCpu::Vendor(p.vendor, p.maxLeaf));
    cpu_.Set(1, 0, {p.l1eax, 0, p.l1ecx, p.l1edx});
    cpu_.Set(7, 0, {0, p.l7ebx, 0, 0});
    cpu_.Set(0x80000000u, 0, {p.maxExt, 0, 0, 0});
    cpu_.Set(0x80000001u, 0, {0, 0, p.ext1ecx, 0});
    cpu_.SetXcr0(p.xcr0);
    vp::testing::SetCpuProvider(&cpu_);
  }

  // Reads the detected mask alone; the null second argument means no raw CPUID leaf is requested.
  // A failed call is recorded as a test failure.
  static uint64_t Detected() {
    uint64_t m = 0;
    EXPECT_EQ(vp::vexaGetCpuFeatures(&m, nullptr), vp::vexaStsNoError);
    return m;
  }
  static int32_t Level() { return vp::vexa_own_cpuIndex.load(); }

  ScriptedCpu cpu_;
};

struct MaskCase {
  const char* name;
  Proc proc;
  uint64_t mask;
};

class FeatureMask : public ScriptedTest, public ::testing::WithParamInterface<MaskCase> {};

// No vexaInit comes first: the query alone has to yield the mask of the processor just installed.
TEST_P(FeatureMask, BitsFollowTheLeaves) {
  Present(GetParam().proc);
  EXPECT_EQ(Detected(), GetParam().mask);
}

// Leaf-7 EBX: ADX 19, RDSEED 18, SHA 29, AVX-512F 16, CD 28, ER 27.
constexpr uint32_t kLeaf7High =
    (1u << 19) | (1u << 18) | (1u << 29) | (1u << 16) | (1u << 28) | (1u << 27) | kAvx2Group7;
// AVX and its OS support are separate bits. XCR0 = 0x3 lacks bit 2, so the mask is 0x1D8 with the
// AVX bit 0x100 but without 0x200; XCR0 = 0x7 adds it and gives 0x3D8. The low three bits are
// absent wherever l1edx is left at 0. In the family rows, EAX 0xB10 holds family 11 in bits 8 to
// 11 and model 1 in bits 4 to 7.
const MaskCase kMaskCases[] = {
    {"Nothing", {}, 0},
    {"Base", {.l1edx = kEdxBase}, 0x7},
    {"Sse3ToMovbe", {.l1ecx = kSse3 | kSsse3 | kMovbe, .l1edx = kEdxBase}, 0x3F},
    {"AvxWithoutOsSupport", {.l1ecx = kAvxCpu, .xcr0 = 0x3}, 0x1D8},
    {"AvxWithOsSupport", {.l1ecx = kAvxCpu, .xcr0 = 0x7}, 0x3D8},
    {"Leaf7BitsAboveFifteen",
     {.l1ecx = kAvxCpu | kFma, .l7ebx = kLeaf7High, .xcr0 = 0x7},
     0x3D8 | 0x8000 | 0x10000 | 0x20000 | 0x80000 | 0x100000 | 0x200000 | 0x400000},
    // Leaf 7 is not asked where the highest leaf is below 7, whatever it would answer.
    {"Leaf7GuardedByTheHighestLeaf",
     {.maxLeaf = 6, .l1ecx = kAvxCpu | kFma, .l7ebx = kLeaf7High, .xcr0 = 0x7},
     0x3D8},
    {"PrefetchwWithTheExtendedLeaf", {.ext1ecx = 1u << 8}, 0x40000},
    {"PrefetchwGuardedByTheHighestExtendedLeaf", {.maxExt = 0x80000000u, .ext1ecx = 1u << 8}, 0},
    {"Family11Model1", {.l1eax = 0xB10}, 0x80000000u},
    {"Family11OtherModel", {.l1eax = 0xB20}, 0},
};
INSTANTIATE_TEST_SUITE_P(Scripted, FeatureMask, ::testing::ValuesIn(kMaskCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LevelCase {
  const char* name;
  Proc proc;
  int32_t level;
  uint64_t enabled;  // as vexaInitCpu(5) then reports it
  VexaStatus status;
};

class LevelChoice : public ScriptedTest, public ::testing::WithParamInterface<LevelCase> {};

// The enabled mask has no getter of its own here, so the test reads it through the side effect of
// code 5. That overwrites the detected mask, which is why the level and the old mask are read
// first.
TEST_P(LevelChoice, InitChoosesTheHighestLevelThatHolds) {
  const LevelCase& c = GetParam();
  Present(c.proc);
  EXPECT_EQ(vp::vexaInit(), c.status);
  EXPECT_EQ(Level(), c.level);
  // The detected mask stays as detected; code 5 copies the enabled mask into it.
  const uint64_t detected = Detected();
  EXPECT_EQ(vp::vexaInitCpu(5), vp::vexaStsCpuNotSupported);
  EXPECT_EQ(Level(), c.level);
  EXPECT_EQ(Detected(), c.enabled) << std::hex << detected;
}

constexpr uint32_t kSse41Cpu = kSse3 | kSsse3 | kSse41 | kSse42;
// The enabled mask is what the processor has, cut down to what the chosen level may use. The Sse41
// row reports MOVBE (0x20), yet 0xFF & 0x80CDF leaves 0xDF; the row without OS support likewise
// loses the AVX bit 0x100 and ends at 0xDF. XCR0 = 0xE7 has all of bits 5 to 7, while 0x67 lacks
// bit 7 and so drops level 7 to level 6.
const LevelCase kLevelCases[] = {
    {"Generic", {.l1edx = kEdxBase}, 0, 0x7, 0},
    {"Sse3", {.l1ecx = kSse3, .l1edx = kEdxBase}, 1, 0xF, 0},
    {"Ssse3", {.l1ecx = kSse3 | kSsse3, .l1edx = kEdxBase}, 2, 0x1F, 0},
    {"Movbe", {.l1ecx = kSse3 | kSsse3 | kMovbe, .l1edx = kEdxBase}, 3, 0x3F, 0},
    {"Sse41", {.l1ecx = kSse41Cpu | kMovbe, .l1edx = kEdxBase}, 4, 0xFF & 0x80CDF, 0},
    {"AvxWithoutOsSupportFallsToSse41",
     {.l1ecx = kAvxCpu, .l1edx = kEdxBase, .xcr0 = 0x3},
     4,
     0x1DF & 0x80CDF,
     0},
    {"Avx", {.l1ecx = kAvxCpu, .l1edx = kEdxBase, .xcr0 = 0x7}, 5, 0x3DF, 0},
    {"Avx2",
     {.l1ecx = kAvxCpu | kFma, .l1edx = kEdxBase, .l7ebx = kAvx2Group7, .xcr0 = 0x7},
     6,
     0x83DF,
     0},
    {"Avx512",
     {.l1ecx = kAvxCpu | kFma, .l1edx = kEdxBase, .l7ebx = kAvx2Group7 | kAvx512F7, .xcr0 = 0xE7},
     7,
     0x1083DF,
     0},
    // Without the opmask and upper-register state saved, AVX-512 code would fault.
    {"Avx512WithoutOsStateFallsToAvx2",
     {.l1ecx = kAvxCpu | kFma, .l1edx = kEdxBase, .l7ebx = kAvx2Group7 | kAvx512F7, .xcr0 = 0x67},
     6,
     0x83DF,
     0},
    {"Avx512WithoutOsStateOrAvx2FallsToAvx",
     {.l1ecx = kAvxCpu, .l1edx = kEdxBase, .l7ebx = kAvx512F7, .xcr0 = 0x07},
     5,
     0x3DF,
     0},
    {"ForeignVendorStillSetsTheLevel",
     {.l1ecx = kSse3 | kSsse3, .l1edx = kEdxBase, .vendor = kForeign},
     2,
     0x1F,
     vp::vexaStsForeignCpu},
};
INSTANTIATE_TEST_SUITE_P(Scripted, LevelChoice, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScriptedTest, InitWithoutCpuidRunsGenericCode) {
  Present({.l1ecx = kAvxCpu, .xcr0 = 0x7});
  cpu_.SetHasCpuid(false);
  // A stale nonzero level makes the check below meaningful: the 0 must have been written by
  // vexaInit.
  vp::vexa_own_cpuIndex.store(5);
  EXPECT_EQ(vp::vexaInit(), vp::vexaStsCpuNotSupported);
  EXPECT_EQ(Level(), 0);
  uint64_t m = 0;
  EXPECT_EQ(vp::vexaGetCpuFeatures(&m, nullptr), vp::vexaStsCpuNotSupported);
}

struct CodeCase {
  int32_t code;
  VexaStatus status;
  int32_t level;      // -1: unchanged
  uint64_t detected;  // what vexaGetCpuFeatures reports afterwards
};

class CpuCodes : public ScriptedTest, public ::testing::WithParamInterface<CodeCase> {};

// On a processor at level 2 (detected 0x1F, enabled 0x1F after vexaInit).
TEST_P(CpuCodes, InitCpuSelectsTheTablesLevel) {
  const CodeCase& c = GetParam();
  // Bit 25 of ECX is AES, which adds 0x400 to the detected mask. Detected (0x41F) and enabled
  // (0x1F) therefore differ, and the rows can tell which of the two was reported.
  Present({.l1ecx = kSse3 | kSsse3 | (1u << 25), .l1edx = kEdxBase});
  ASSERT_EQ(vp::vexaInit(), vp::vexaStsNoError);
  ASSERT_EQ(Detected(), 0x41F);
  EXPECT_EQ(vp::vexaInitCpu(c.code), c.status);
  EXPECT_EQ(Level(), c.level < 0 ? 2 : c.level);
  // On success this is the fixed mask of the code, whatever the processor has: code 38 reports
  // 0x1FEFFF on this SSSE3 processor. The level may then exceed the real machine, so the test
  // reads the index and runs no kernel.
  EXPECT_EQ(Detected(), c.detected);
}

// Several codes share a level but not a mask: 35, 37, 71 and 72 all select level 4 with 0x5F,
// 0xDF, 0xCDF and 0x808DF. Status 36 is vexaStsCpuNotSupported, as the code 5 check in LevelChoice
// shows.
const CodeCase kCodeCases[] = {
    {0, 0, 0, 0x7},
    {32, 0, 0, 0x7},
    {65, 0, 0, 0x7},
    {96, 0, 0, 0x7},
    {66, 0, 1, 0xF},
    {33, 0, 2, 0x1F},
    {34, 0, 2, 0x1F},
    {67, 0, 2, 0x1F},
    {36, 0, 3, 0x3F},
    {35, 0, 4, 0x5F},
    {68, 0, 4, 0x5F},
    {37, 0, 4, 0xDF},
    {69, 0, 4, 0xDF},
    {71, 0, 4, 0xCDF},
    {72, 0, 4, 0x808DF},
    {70, 0, 5, 0xFDF},
    {73, 0, 5, 0x6FDF},
    {74, 0, 6, 0xEFFF},
    {75, 0, 6, 0x7EFFF},
    {38, 0, 7, 0x1FEFFF},
    {80, 0, 7, 0x1FEFFF},
    // Not supported: only the enabled mask (0x1F after vexaInit) reaches the detected mask.
    {1, 36, -1, 0x1F},
    {5, 36, -1, 0x1F},
    {11, 36, -1, 0x1F},
    {64, 36, -1, 0x1F},
    // Unlisted: nothing changes.
    {12, 21, -1, 0x41F},
    {81, 21, -1, 0x41F},
    {-2, 21, -1, 0x41F},
    {1000, 21, -1, 0x41F},
};
INSTANTIATE_TEST_SUITE_P(Scripted, CpuCodes, ::testing::ValuesIn(kCodeCases), [](const auto& info) {
  const int32_t c = info.param.code;
  // Test names may hold only letters, digits and underscores, so -2 becomes Minus2.
  return (c < 0 ? "Minus" + std::to_string(-c) : std::to_string(c));
});

// Code -1 passes on the status of detection too: the foreign vendor is reported although level 3
// has been set.
TEST_F(ScriptedTest, InitCpuMinusOneDetectsAsInit) {
  Present({.l1ecx = kSse3 | kSsse3 | kMovbe, .l1edx = kEdxBase, .vendor = kForeign});
  EXPECT_EQ(vp::vexaInitCpu(-1), vp::vexaStsForeignCpu);
  EXPECT_EQ(Level(), 3);
}

struct FeatureCase {
  const char* name;
  uint64_t requested;
  VexaStatus status;
  int32_t level;      // -1: unchanged (2)
  uint64_t detected;  // reported afterwards
  uint64_t enabled;   // reported after vexaInitCpu(5)
};

class SetFeatures : public ScriptedTest, public ::testing::WithParamInterface<FeatureCase> {};

// On an SSSE3 processor with AES (detected 0x41F, level 2).
TEST_P(SetFeatures, StatusLevelAndMasks) {
  const FeatureCase& c = GetParam();
  Present({.l1ecx = kSse3 | kSsse3 | (1u << 25), .l1edx = kEdxBase});
  ASSERT_EQ(vp::vexaInit(), vp::vexaStsNoError);
  // Statuses 49 to 51 are reports and not refusals: the level is set from the request even when
  // the processor lacks the features.
  EXPECT_EQ(vp::vexaSetCpuFeatures(c.requested), c.status);
  EXPECT_EQ(Level(), c.level < 0 ? 2 : c.level);
  EXPECT_EQ(Detected(), c.detected);
  // Brings the enabled mask into view, so it must follow the check of the detected mask that it
  // overwrites.
  vp::vexaInitCpu(5);
  EXPECT_EQ(Detected(), c.enabled);
}

// The request is mapped to one of the codes above, and that code's mask becomes the detected one,
// while the request itself becomes the enabled one: 0x41F selects level 2, reports 0x1F and
// enables 0x41F. Where several statuses apply, an incomplete set (51) wins over a missing feature
// (49), which wins over an unknown one (50). So 0x57, without SSE3 (0x8) and with SSE4.1 that the
// processor lacks, gives 51.
const FeatureCase kFeatureCases[] = {
    {"Ssse3", 0x1F, 0, 2, 0x1F, 0x1F},
    {"Nothing", 0, 0, 0, 0x7, 0},
    {"Sse2", 0x7, 0, 0, 0x7, 0x7},
    {"Sse3", 0xF, 0, 1, 0xF, 0xF},
    {"AesOnSsse3", 0x41F, 0, 2, 0x1F, 0x41F},
    {"MovbeAloneIsOutsideMissingAndIncomplete", 0x20, 51, 3, 0x3F, 0x20},
    {"MovbeMissing", 0x3F, 49, 3, 0x3F, 0x3F},
    {"UnknownBitIsMissingToo", 0x1F | (1ull << 40), 49, 2, 0x1F, 0x1F | (1ull << 40)},
    {"MissingFeature", 0x5F, 49, 4, 0x5F, 0x5F},
    {"Sse41WithoutSse3", 0x57, 51, 4, 0x5F, 0x57},
    {"Sse42WithAes", 0x4DF, 49, 4, 0xCDF, 0x4DF},
    {"Sse42WithSha", 0x800DF, 49, 4, 0x808DF, 0x800DF},
    {"Sse42", 0xDF, 49, 4, 0xDF, 0xDF},
    {"AvxWithRdrand", 0x21DF, 49, 5, 0x6FDF, 0x21DF},
    {"Avx", 0x1DF, 49, 5, 0xFDF, 0x1DF},
    {"Avx2", 0x81DF, 49, 6, 0xEFFF, 0x81DF},
    {"Avx2WithAdx", 0x181DF, 49, 6, 0x7EFFF, 0x181DF},
    {"Avx512", 0x1081DF, 49, 7, 0x1FEFFF, 0x1081DF},
    {"Avx512WithoutAvx2", 0x1001DF, 51, 7, 0x1FEFFF, 0x1001DF},
    // Code 81 is not listed: the level stays, the requested mask becomes the enabled one.
    {"Avx512WithErIsUnlisted", 0x5081DF, 21, -1, 0x41F, 0x5081DF},
    // Code 64 (SSE) and code 2 (MMX) are not supported: the enabled mask (0x1F) is committed.
    {"SseOnly", 0x3, 36, -1, 0x1F, 0x3},
    {"MmxOnly", 0x1, 36, -1, 0x1F, 0x1},
};
INSTANTIATE_TEST_SUITE_P(Scripted, SetFeatures, ::testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// MOVBE counts as outside the known set: 50 where the processor has it.
TEST_F(ScriptedTest, SetFeaturesMovbePresentIsOutsideTheKnownSet) {
  Present({.l1ecx = kSse3 | kSsse3 | kMovbe, .l1edx = kEdxBase});
  EXPECT_EQ(vp::vexaSetCpuFeatures(0x3F), vp::vexaStsUnknownFeature);
  EXPECT_EQ(Level(), 3);
  // A second request replaces the first, so the level can also go down again.
  EXPECT_EQ(vp::vexaSetCpuFeatures(0x1F), vp::vexaStsNoError);
  EXPECT_EQ(Level(), 2);
}

TEST_F(ScriptedTest, QueryTagRunsTheCallersLeaf) {
  // The leaf-7 value 0xABCD has bit 5 (AVX2) clear, so it can be recognized in the output without
  // adding a feature to the mask.
  Present({.l1eax = 0x12345, .l1ecx = kSse3, .l1edx = kEdxBase, .l7ebx = 0xABCD});
  cpu_.Set(7, 1, {1, 2, 3, 4});
  struct Case {
    uint64_t in;
    uint32_t leaf, subleaf;
    uint32_t eax, ebx;
  } const cases[] = {
      {vp::vexaCpuQueryTag, 7, 0, 0, 0xABCD},
      {vp::vexaCpuQueryTag, 7, 1, 1, 2},
      {vp::vexaCpuQueryTag + 1, 7, 0, 0x12345, 0},  // no tag: leaf 1
      {0, 7, 1, 0x12345, 0},
  };
  for (const Case& c : cases) {
    uint64_t m = c.in;
    // The words are EAX, EBX, ECX and EDX: the leaf goes in through the first and the sub-leaf
    // through the third, and the answer replaces them.
    vp::VexaCpuidRegs r{{c.leaf, 0, c.subleaf, 0}};
    ASSERT_EQ(vp::vexaGetCpuFeatures(&m, &r), vp::vexaStsNoError);
    // The tag is consumed: the same variable returns the feature mask, 0x7 from EDX plus 0x8 for
    // SSE3, whether or not it held the tag.
    EXPECT_EQ(m, 0xFu);
    EXPECT_EQ(r.words[0], c.eax) << std::hex << c.in;
    EXPECT_EQ(r.words[1], c.ebx) << std::hex << c.in;
  }
  uint64_t tag = 0;
  // The tag is these eight characters read as a little-endian 64-bit number.
  std::memcpy(&tag, "getinfoa", 8);
  EXPECT_EQ(tag, vp::vexaCpuQueryTag);
  vp::VexaCpuidRegs r{};
  EXPECT_EQ(vp::vexaGetCpuFeatures(nullptr, &r), vp::vexaStsNullPointer);
}

// Leaf 4 sub-leaf registers of one cache: type, line size, partitions, ways, sets.
vexa::cpu::CpuidRegs Leaf4(uint32_t type, uint32_t line, uint32_t parts, uint32_t ways,
                           uint32_t sets) {
  // CPUID stores each of these counts minus one. The size is the product of the four: Leaf4(3, 64,
  // 1, 16, 1024) stands for 64 * 16 * 1024 bytes, or 1 MiB.
  return {type, (line - 1) | ((parts - 1) << 12) | ((ways - 1) << 22), sets - 1, 0};
}

struct CacheCase {
  const char* name;
  uint32_t maxLeaf;
  const char* vendor;
  // The index in this vector is the sub-leaf number.
  std::vector<vexa::cpu::CpuidRegs> leaf4;
  vexa::cpu::CpuidRegs leaf2;
  VexaStatus status;
  int32_t size;
};

class CacheSize : public ScriptedTest, public ::testing::WithParamInterface<CacheCase> {};

TEST_P(CacheSize, ComputedOnceAndKeptWithFailures) {
  const CacheCase& c = GetParam();
  Present({.maxLeaf = c.maxLeaf, .vendor = c.vendor});
  for (size_t i = 0; i < c.leaf4.size(); ++i) cpu_.Set(4, static_cast<uint32_t>(i), c.leaf4[i]);
  cpu_.Set(2, 0, c.leaf2);
  // A null pointer keeps nothing.
  EXPECT_EQ(vp::vexaGetMaxCacheSize(nullptr), vp::vexaStsNullPointer);
  // Starts at -1 so that the 0 expected on failure is seen to be written by the call.
  int32_t size = -1;
  EXPECT_EQ(vp::vexaGetMaxCacheSize(&size), c.status);
  EXPECT_EQ(size, c.size);
  // Every later call repeats the first answer without asking the processor again.
  cpu_.Set(2, 0, {0x01, 0, 0, 0xEC});
  // This cache would be 64 MiB, larger than any size in the table, and the vendor and highest leaf
  // now permit reading it. A recomputed answer would therefore differ, in the failing cases as
  // well.
  cpu_.Set(4, 0, Leaf4(3, 64, 1, 16, 65536));
  cpu_.Set(0, 0, ScriptedCpu::Vendor(kMaker, 4));
  const int calls = cpu_.Calls();
  size = -1;
  EXPECT_EQ(vp::vexaGetMaxCacheSize(&size), c.status);
  EXPECT_EQ(size, c.size);
  EXPECT_EQ(cpu_.Calls(), calls);
}

constexpr int32_t MiB = 1 << 20;
// Leaf 4 is read until type 0, and instruction caches (type 2) do not count: 64 * 8 * 64 gives 32
// KiB in the row that stops early, although a larger cache follows. In leaf 2 the low byte of EAX
// is the iteration count, and only 1 is accepted. A register with bit 31 set holds no descriptors,
// so 0x800000EC is skipped and the 0x22 in EAX gives 512 KiB.
const CacheCase kCacheCases[] = {
    {"Leaf4Largest",
     4,
     kMaker,
     {Leaf4(1, 64, 1, 8, 64), Leaf4(2, 64, 1, 8, 64), Leaf4(3, 64, 1, 16, 1024),
      Leaf4(3, 64, 1, 16, 32768)},
     {},
     0,
     32 * MiB},
    {"Leaf4StopsAtTypeZero",
     4,
     kMaker,
     {Leaf4(1, 64, 1, 8, 64), {0, 0, 0, 0}, Leaf4(3, 64, 1, 16, 32768)},
     {},
     0,
     32 * 1024},
    {"Leaf4PartitionsCount", 31, kMaker, {Leaf4(3, 64, 2, 4, 1024)}, {}, 0, 512 * 1024},
    {"Leaf4OnlyInstructionCaches", 4, kMaker, {Leaf4(2, 64, 1, 8, 64)}, {}, 37, 0},
    {"Leaf2LargestOfTheTable", 2, kMaker, {}, {0x7D2C0001, 0, 0, 0}, 0, 2 * MiB},
    {"Leaf2FromEveryRegister",
     3,
     kMaker,
     {},
     {0x00000001, 0x00000022, 0x00490000, 0x3A},
     0,
     4 * MiB},
    {"Leaf2DownTo128KiB", 2, kMaker, {}, {0x00790001, 0, 0, 0}, 0, 128 * 1024},
    {"Leaf2InvalidRegisterIgnored", 2, kMaker, {}, {0x00220001, 0x800000EC, 0, 0}, 0, 512 * 1024},
    {"Leaf2TwoIterations", 2, kMaker, {}, {0x00EC0002, 0, 0, 0}, 37, 0},
    {"Leaf2NothingListed", 2, kMaker, {}, {0x002C0001, 0, 0, 0}, 37, 0},
    {"HighestLeafBelow2", 1, kMaker, {}, {0x00EC0001, 0, 0, 0}, 36, 0},
    {"ForeignVendor", 4, kForeign, {Leaf4(3, 64, 1, 16, 1024)}, {}, 36, 0},
};
INSTANTIATE_TEST_SUITE_P(Scripted, CacheSize, ::testing::ValuesIn(kCacheCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProviderMalloc, AlignedWithTheRawPointerBelow) {
  EXPECT_EQ(vp::vexaMalloc(0), nullptr);
  EXPECT_EQ(vp::vexaMalloc(-1), nullptr);
  EXPECT_EQ(vp::vexaMalloc(std::numeric_limits<int32_t>::min()), nullptr);
  vp::vexaFree(nullptr);
  // The sizes 63, 64 and 65 lie around the alignment, where a wrong rounding would show first.
  for (int32_t n : {1, 7, 63, 64, 65, 4096, 1 << 20}) {
    auto* p = static_cast<uint8_t*>(vp::vexaMalloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << n;
    uintptr_t raw = 0;
    // The eight bytes just below the aligned block hold the address of the raw one.
    std::memcpy(&raw, p - 8, 8);
    // The raw block starts at most 72 bytes below and at least 8.
    EXPECT_GE(reinterpret_cast<uintptr_t>(p) - raw, 8u) << n;
    // Eight bytes for the stored address plus at most 63 for rounding up to a multiple of 64 make
    // 71.
    EXPECT_LE(reinterpret_cast<uintptr_t>(p) - raw, 71u) << n;
    std::memset(p, 0xA5, static_cast<size_t>(n));  // the whole size is usable (ASan sees it)
    vp::vexaFree(p);
  }
}

TEST(ProviderMxcsr, RoundingSetterKeepsEverythingElse) {
  // The register belongs to the thread and outlives this test, so it is put back at the end. The
  // checks are EXPECT and not ASSERT, so that a failure still reaches the restore.
  const uint32_t entry = vp::vexa_own_GetMxcsr();
  // Into toward-zero: the field changes, nothing else.
  vp::vexa_own_SetMxcsr(0x1F80, 0xFFFF);
  const uint32_t saved = vp::vexa_own_SetMxcsrRounding(vp::vexaMxcsrRoundZero);
  EXPECT_EQ(saved, 0x1F80u);
  // 0x1F80 with both rounding bits, 0x6000, set.
  EXPECT_EQ(vp::vexa_own_GetMxcsr(), 0x7F80u);
  // Already there: left as is, and the value found is returned.
  EXPECT_EQ(vp::vexa_own_SetMxcsrRounding(vp::vexaMxcsrRoundZero), 0x7F80u);
  // A flag raised in between survives the restore of the whole saved value.
  volatile float big = 1e30f;
  // The volatile operands force the multiplication to happen at run time; a folded constant would
  // raise no flag.
  volatile float r = big * big;  // overflow and inexact
  (void)r;
  // The whole saved value is passed, but only its rounding field may take effect; otherwise the
  // flags just raised would be lost.
  EXPECT_EQ(vp::vexa_own_SetMxcsrRounding(saved) & 0x6000, 0x6000u);
  const uint32_t after = vp::vexa_own_GetMxcsr();
  EXPECT_EQ(after & 0x6000, 0u);
  EXPECT_EQ(after & 0x8, 0x8u);  // overflow flag kept
  // The six flag bits are masked out because the multiplication also raised inexact.
  EXPECT_EQ(after & ~0x3Fu, 0x1F80u);
  // Another field value from a saved MXCSR with another rounding.
  vp::vexa_own_SetMxcsr(0x3F80, 0xFFFF);
  EXPECT_EQ(vp::vexa_own_SetMxcsrRounding(0x2000), 0x3F80u);
  EXPECT_EQ(vp::vexa_own_GetMxcsr(), 0x3F80u);
  EXPECT_EQ(vp::vexa_own_SetMxcsrRounding(0x4000), 0x3F80u);
  // The field is replaced and not merged: OR-ing 0x4000 into 0x3F80 would give 0x7F80.
  EXPECT_EQ(vp::vexa_own_GetMxcsr(), 0x5F80u);
  vp::vexa_own_SetMxcsr(entry, 0xFFFF);
}

TEST(ProviderFpEnvironment, ResetClearAndTests) {
  const uint32_t entry = vp::vexa_own_GetMxcsr();
  // The second argument selects the bits to write, here the rounding field and the six flags; the
  // exception masks stay as they were.
  vp::vexa_own_SetMxcsr(0x6000 | 0x3F, 0x603F);
  vp::vexa_own_ClearMxcsrFlags();
  EXPECT_EQ(vp::vexa_own_GetMxcsr() & 0x3F, 0u);
  EXPECT_EQ(vp::vexa_own_GetMxcsr() & 0x6000, 0x6000u);
  vp::vexa_own_ResetMxcsr();
  EXPECT_EQ(vp::vexa_own_GetMxcsr(), 0x1F80u);
  vp::vexa_own_SetMxcsr(entry, 0xFFFF);

  const uint16_t cw = vp::vexa_own_GetX87Control();
  vp::vexa_own_SetX87Control(0x0C00, 0x0C00);  // round toward zero
  EXPECT_EQ(vp::vexa_own_GetX87Control(), cw | 0x0C00);
  vp::vexa_own_ResetX87();
  // 0x37F is the state FNINIT sets: all exceptions masked, extended precision, round to nearest.
  EXPECT_EQ(vp::vexa_own_GetX87Control(), 0x37F);
  vp::vexa_own_ClearX87Status();
  EXPECT_EQ(vp::vexa_own_GetX87Status() & 0x3F, 0);
  vp::vexa_own_SetX87Control(cw, 0xFFFF);

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(vp::vexa_own_IsNan(nan));
  // The sign bit must not affect the answer.
  EXPECT_TRUE(vp::vexa_own_IsNan(-nan));
  EXPECT_FALSE(vp::vexa_own_IsNan(inf));
  EXPECT_FALSE(vp::vexa_own_IsNan(0.0));
  EXPECT_TRUE(vp::vexa_own_IsFinite(std::numeric_limits<double>::max()));
  // The smallest subnormal and the largest finite value are the two ends of the finite range.
  EXPECT_TRUE(vp::vexa_own_IsFinite(std::numeric_limits<double>::denorm_min()));
  EXPECT_FALSE(vp::vexa_own_IsFinite(-inf));
  EXPECT_FALSE(vp::vexa_own_IsFinite(nan));
  // Every x86-64 processor of the last decades implements denormals-are-zero.
  EXPECT_EQ(vp::vexa_own_HasDenormalsAreZero(), 1);
}

TEST(ProviderDispatch, NativeInitMatchesTheNativeLevel) {
  // A null provider ends the scripting, so vexaInit asks the real processor.
  vp::testing::SetCpuProvider(nullptr);
  const VexaStatus s = vp::vexaInit();
  // Either status is accepted because the host may be of another make, and the level is chosen in
  // both cases.
  EXPECT_TRUE(s == vp::vexaStsNoError || s == vp::vexaStsForeignCpu) << s;
  EXPECT_EQ(vp::vexa_own_cpuIndex.load(), vp::testing::NativeLevel());
  provider_test::RestoreMachine();
}

}  // namespace
