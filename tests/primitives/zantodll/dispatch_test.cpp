// Processor detection and level choice of the older-generation copy, on scripted processors.
#include <gtest/gtest.h>

#include <cstring>

#include "primitives/zantodll/testing.h"
#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"

namespace d = vexa::zantodll;
using primstest::ScriptedCpu;

namespace {

// Both strings have twelve characters, the length CPUID leaf 0 returns in three registers.
constexpr char kMaker[] = "GenuineKolva";
constexpr char kOther[] = "AuthenticXyz";

constexpr uint32_t kEdxBase = (1u << 23) | (1u << 25) | (1u << 26);  // MMX, SSE, SSE2
// Bit positions in ECX of CPUID leaf 1.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kFma = 1u << 12, kSse41 = 1u << 19,
                   kMovbe = 1u << 22, kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kAvx2Group = (1u << 3) | (1u << 5) | (1u << 8);  // leaf 7 EBX: BMI1, AVX2, BMI2
constexpr uint32_t kUpToSse41 = kSse3 | kSsse3 | kSse41;
// AVX needs the OSXSAVE bit beside its own, because XCR0 can be read only when the system has
// enabled it.
constexpr uint32_t kUpToAvx = kUpToSse41 | kOsxsave | kAvx;

// The scripted answers and what detection must make of them: ecx and edx belong to leaf 1, ebx7 to
// leaf 7, and xcr0 holds the register states the system saves.
struct ProcessorCase {
  const char* name;
  const char* vendor;
  uint32_t ecx, edx, ebx7;
  uint64_t xcr0;
  int32_t level;
  d::VexaStatus status;
};

// A level is reached only with everything it needs: MOVBE without SSSE3 stays at SSE3, and AVX2
// without FMA stays at AVX. XCR0 must have bits 1 and 2 set, the SSE and AVX states, so 0x7 passes
// while 0x1 and 0x3 fall back to SSE4.1. The vendor changes the status but not the level, and its
// status wins even below SSE3. Later tests use row 8, Avx2, by index, so new rows belong at the
// end.
const ProcessorCase kProcessors[] = {
    {"Sse2Only", kMaker, 0, kEdxBase, 0, 0, d::vexaLevelBelowSse3, d::vexaStsCpuNotSupported},
    {"Sse3", kMaker, kSse3, kEdxBase, 0, 0, d::vexaLevelSse3, d::vexaStsNoError},
    {"Ssse3", kMaker, kSse3 | kSsse3, kEdxBase, 0, 0, d::vexaLevelSsse3, d::vexaStsNoError},
    {"Ssse3WithMovbe", kMaker, kSse3 | kSsse3 | kMovbe, kEdxBase, 0, 0, d::vexaLevelMovbe,
     d::vexaStsNoError},
    {"MovbeWithoutSsse3", kMaker, kSse3 | kMovbe, kEdxBase, 0, 0, d::vexaLevelSse3,
     d::vexaStsNoError},
    {"Sse41", kMaker, kUpToSse41 | kMovbe, kEdxBase, 0, 0, d::vexaLevelSse41, d::vexaStsNoError},
    {"AvxWithoutOsSupport", kMaker, kUpToAvx, kEdxBase, 0, 0x1, d::vexaLevelSse41,
     d::vexaStsNoError},
    {"Avx", kMaker, kUpToAvx, kEdxBase, 0, 0x7, d::vexaLevelAvx, d::vexaStsNoError},
    {"Avx2", kMaker, kUpToAvx | kFma, kEdxBase, kAvx2Group, 0x7, d::vexaLevelAvx2,
     d::vexaStsNoError},
    {"Avx2WithoutFma", kMaker, kUpToAvx, kEdxBase, kAvx2Group, 0x7, d::vexaLevelAvx,
     d::vexaStsNoError},
    {"Avx2WithoutOsSupport", kMaker, kUpToAvx | kFma, kEdxBase, kAvx2Group, 0x3, d::vexaLevelSse41,
     d::vexaStsNoError},
    {"OtherVendorAvx2", kOther, kUpToAvx | kFma, kEdxBase, kAvx2Group, 0x7, d::vexaLevelAvx2,
     d::vexaStsForeignCpu},
    {"OtherVendorSsse3", kOther, kSse3 | kSsse3, kEdxBase, 0, 0, d::vexaLevelSsse3,
     d::vexaStsForeignCpu},
    {"OtherVendorBelowSse3", kOther, 0, kEdxBase, 0, 0, d::vexaLevelBelowSse3,
     d::vexaStsForeignCpu},
};

ScriptedCpu MakeCpu(const ProcessorCase& c) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(c.vendor, 7));
  // Registers are listed as EAX, EBX, ECX, EDX. InfoRecordFollowsTheTag expects this same EAX
  // value back.
  cpu.Set(1, 0, {0x00A00F11, 0, c.ecx, c.edx});
  cpu.Set(7, 0, {0, c.ebx7, 0, 0});
  cpu.SetXcr0(c.xcr0);
  return cpu;
}

class Dispatch : public ::testing::Test {
 protected:
  // The scripted processor is a local of the test body and is gone by now, so the provider must be
  // dropped before anything detects again. The index goes back to its starting value with it.
  void TearDown() override {
    d::testing::SetCpuProvider(nullptr);
    d::vexa_own_cpuIndex.store(0);
  }
};

class LevelChoice : public ::testing::TestWithParam<ProcessorCase> {
 protected:
  void TearDown() override {
    d::testing::SetCpuProvider(nullptr);
    d::vexa_own_cpuIndex.store(0);
  }
};

TEST_P(LevelChoice, LevelAndStatusFollowTheFeatures) {
  ScriptedCpu cpu = MakeCpu(GetParam());
  d::testing::SetCpuProvider(&cpu);
  EXPECT_EQ(d::vexaInit(), GetParam().status);
  EXPECT_EQ(d::vexa_own_cpuIndex.load(), GetParam().level);
  // A second call gives the same result and level.
  EXPECT_EQ(d::vexaInit(), GetParam().status);
  EXPECT_EQ(d::vexa_own_cpuIndex.load(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Processors, LevelChoice, ::testing::ValuesIn(kProcessors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, FeaturesUnreadableGiveLevelZero) {
  for (const char* vendor : {kMaker, kOther}) {
    ScriptedCpu cpu;
    cpu.Set(0, 0, ScriptedCpu::Vendor(vendor, 7));
    cpu.Set(1, 0, {0, 0, kUpToAvx, kEdxBase});
    // Leaf 1 above offers everything up to AVX, so level 0 can come only from the missing CPUID,
    // not from missing features.
    cpu.SetHasCpuid(false);
    d::testing::SetCpuProvider(&cpu);
    // Starting from 5 shows that vexaInit stores the 0 itself.
    d::vexa_own_cpuIndex.store(5);
    // Without CPUID the vendor test fails as well.
    EXPECT_EQ(d::vexaInit(), d::vexaStsForeignCpu);
    EXPECT_EQ(d::vexa_own_cpuIndex.load(), 0);
    // The 77 must still be there after the failed call: the mask is written only on success.
    uint64_t mask = 77;
    EXPECT_EQ(d::vexaGetCpuFeatures(&mask, nullptr), d::vexaStsCpuNotSupported);
    EXPECT_EQ(mask, 77u);
  }
}

TEST_F(Dispatch, FeatureMaskHoldsSixteenBits) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 7));
  // Together with the other leaves set below, this turns on every feature the mask reports, so the
  // result must be exactly the low sixteen bits with nothing above them.
  const uint32_t every =
      kUpToAvx | kFma | kMovbe | (1u << 1) | (1u << 20) | (1u << 25) | (1u << 29) | (1u << 30);
  cpu.Set(1, 0, {0x00000B00, 0, every, kEdxBase});  // family 11
  cpu.Set(0x20000001, 0, {0, 0, 0, 0x2});
  cpu.Set(7, 0, {0, kAvx2Group, 0, 0});
  cpu.SetXcr0(0x7);
  d::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  ASSERT_EQ(d::vexaGetCpuFeatures(&mask, nullptr), d::vexaStsNoError);
  EXPECT_EQ(mask, 0xFFFFu);
  EXPECT_EQ(d::vexaGetCpuFeatures(nullptr, nullptr), d::vexaStsNullPointer);
}

TEST_F(Dispatch, MaskIsKeptAfterTheFirstDetection) {
  ScriptedCpu cpu = MakeCpu(kProcessors[8]);
  d::testing::SetCpuProvider(&cpu);
  ASSERT_EQ(d::vexaInit(), d::vexaStsNoError);
  // The count is taken after vexaInit has detected. If it hasn't moved after the query, the mask
  // came from the kept result and not from a new round of CPUID.
  const int calls = cpu.Calls();
  uint64_t mask = 0;
  ASSERT_EQ(d::vexaGetCpuFeatures(&mask, nullptr), d::vexaStsNoError);
  EXPECT_EQ(cpu.Calls(), calls);
}

TEST_F(Dispatch, InfoRecordFollowsTheTag) {
  ScriptedCpu cpu = MakeCpu(kProcessors[8]);
  cpu.Set(7, 2, {71, 72, 73, 74});
  d::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  // The mask is an input here: these eight bytes ask for a raw CPUID query. The record then names
  // the leaf in its first element and the subleaf in its third, and gets the four registers back
  // in place, so {7, 0, 2, 0} returns the values scripted for leaf 7, subleaf 2.
  std::memcpy(&mask, "getinfoa", 8);
  uint32_t info[4] = {7, 0, 2, 0};
  ASSERT_EQ(d::vexaGetCpuFeatures(&mask, info), d::vexaStsNoError);
  EXPECT_EQ(info[0], 71u);
  EXPECT_EQ(info[3], 74u);
  // Without the tag the record's contents are ignored, and the same {7, 0, 2, 0} comes back
  // holding leaf 1.
  mask = 0;
  uint32_t leaf1[4] = {7, 0, 2, 0};
  ASSERT_EQ(d::vexaGetCpuFeatures(&mask, leaf1), d::vexaStsNoError);
  EXPECT_EQ(leaf1[0], 0x00A00F11u);
  EXPECT_EQ(leaf1[3], kEdxBase);
}

// Each test case runs in a process of its own: nothing has called vexaInit here.
TEST_F(Dispatch, PrimitivesRunTheLevelZeroEntryBeforeInit) {
  // The checks below mean something only while the index still has its starting value.
  ASSERT_EQ(d::vexa_own_cpuIndex.load(), 0);
  // Width 1 tells the entries apart: the SSE3 variant refuses it, the AVX2 variant converts it.
  const uint8_t src[2] = {235, 128};
  uint8_t dst[4] = {};
  // The refusal of width 1 shows that the entry for level 0 behaves as the SSE3 variant does.
  EXPECT_EQ(d::vexaiYUY2ToBGRA_8u_C2C4R(src, 2, dst, 4, {1, 1}, 255), d::vexaStsBadSize);
  // ForceLevel returns false on a machine without AVX2, and the second half is then left out.
  if (d::testing::ForceLevel(d::vexaLevelAvx2)) {
    EXPECT_EQ(d::vexaiYUY2ToBGRA_8u_C2C4R(src, 2, dst, 4, {1, 1}, 255), d::vexaStsNoError);
  }
}

TEST_F(Dispatch, MachineLevelAndForcedLevels) {
  const int32_t native = d::testing::NativeLevel();
  // One step outside the range at either end is refused, while the machine's own level is
  // accepted.
  EXPECT_FALSE(d::testing::ForceLevel(-1));
  EXPECT_FALSE(d::testing::ForceLevel(native + 1));
  EXPECT_TRUE(d::testing::ForceLevel(native));
  // Clearing the forced level makes sure that the level found below was stored by vexaInit.
  d::vexa_own_cpuIndex.store(0);
  // No real processor carries the maker's vendor string.
  EXPECT_EQ(d::vexaInit(), d::vexaStsForeignCpu);
  EXPECT_EQ(d::vexa_own_cpuIndex.load(), native);
}

}  // namespace
