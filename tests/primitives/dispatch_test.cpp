// Processor detection, level choice, feature query and cache size of the hardware library's
// primitives, on scripted processors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/cpu/features.h"
#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"

namespace z = vexa::zanto15;
using primstest::ScriptedCpu;
using vexa::cpu::CpuidRegs;

namespace {

// Both names have 12 characters because leaf 0 returns the vendor as three registers of four
// bytes. The library accepts this one and reports a processor with the other as foreign.
constexpr char kMaker[] = "GenuineKolva";
constexpr char kOther[] = "AuthenticXyz";

// Leaf-1 and leaf-7 bits.
constexpr uint32_t kEdxMmx = 1u << 23, kEdxSse = 1u << 25, kEdxSse2 = 1u << 26;
constexpr uint32_t kEcxSse3 = 1u << 0, kEcxPclmul = 1u << 1, kEcxSsse3 = 1u << 9,
                   kEcxFma = 1u << 12, kEcxSse41 = 1u << 19, kEcxSse42 = 1u << 20,
                   kEcxMovbe = 1u << 22, kEcxAes = 1u << 25, kEcxOsxsave = 1u << 27,
                   kEcxAvx = 1u << 28, kEcxF16c = 1u << 29, kEcxRdrand = 1u << 30;
constexpr uint32_t kEbxBmi1 = 1u << 3, kEbxAvx2 = 1u << 5, kEbxBmi2 = 1u << 8;
// The three features that nearly every case here starts from.
constexpr uint32_t kBaseEdx = kEdxMmx | kEdxSse | kEdxSse2;
constexpr uint32_t kSse41Ecx = kEcxSse3 | kEcxSsse3 | kEcxSse41;
// OSXSAVE goes with AVX because it says that the operating system has enabled XGETBV; without it
// XCR0 cannot be read and AVX must not be chosen.
constexpr uint32_t kAvxEcx = kSse41Ecx | kEcxOsxsave | kEcxAvx;
// Level Avx2 needs all three of these bits and also FMA, which is in leaf 1 and is added by the
// table rows.
constexpr uint32_t kAvx2Ebx = kEbxAvx2 | kEbxBmi1 | kEbxBmi2;

// The inputs are ECX and EDX of leaf 1, EBX of leaf 7 and the XCR0 value; level and status are
// what vexaInit must make of them.
struct ProcessorCase {
  const char* name;
  const char* vendor;
  uint32_t ecx, edx, ebx7;
  uint64_t xcr0;
  int32_t level;
  z::VexaStatus status;
};

// Other tests use rows 0 (Sse2Only) and 11 (Avx2) by index, so new rows belong at the end. In
// XCR0, AVX needs bits 1 and 2: 0x7 has both, 0x5 lacks the SSE state and 0x3 the AVX state. A
// foreign vendor changes the status but not the level, and its status comes before the one for
// missing SSE2.
const ProcessorCase kProcessors[] = {
    {"Sse2Only", kMaker, 0, kBaseEdx, 0, 0, z::vexaLevelSse2, z::vexaStsNoError},
    {"Sse3WithoutSsse3", kMaker, kEcxSse3, kBaseEdx, 0, 0, z::vexaLevelSse2, z::vexaStsNoError},
    {"Ssse3", kMaker, kEcxSse3 | kEcxSsse3, kBaseEdx, 0, 0, z::vexaLevelSsse3, z::vexaStsNoError},
    {"Ssse3Movbe", kMaker, kEcxSsse3 | kEcxMovbe, kBaseEdx, 0, 0, z::vexaLevelMovbe,
     z::vexaStsNoError},
    {"MovbeWithoutSsse3", kMaker, kEcxMovbe, kBaseEdx, 0, 0, z::vexaLevelSse2, z::vexaStsNoError},
    {"Sse41", kMaker, kSse41Ecx, kBaseEdx, 0, 0, z::vexaLevelSse41, z::vexaStsNoError},
    {"Sse41Movbe", kMaker, kSse41Ecx | kEcxMovbe, kBaseEdx, 0, 0, z::vexaLevelSse41,
     z::vexaStsNoError},
    {"Avx", kMaker, kAvxEcx, kBaseEdx, 0, 0x7, z::vexaLevelAvx, z::vexaStsNoError},
    {"AvxXcr0LacksSse", kMaker, kAvxEcx, kBaseEdx, 0, 0x5, z::vexaLevelSse41, z::vexaStsNoError},
    {"AvxXcr0LacksAvx", kMaker, kAvxEcx, kBaseEdx, 0, 0x3, z::vexaLevelSse41, z::vexaStsNoError},
    {"AvxWithoutOsxsave", kMaker, kSse41Ecx | kEcxAvx, kBaseEdx, 0, 0x7, z::vexaLevelSse41,
     z::vexaStsNoError},
    {"Avx2", kMaker, kAvxEcx | kEcxFma, kBaseEdx, kAvx2Ebx, 0x7, z::vexaLevelAvx2,
     z::vexaStsNoError},
    {"Avx2WithoutBmi2", kMaker, kAvxEcx | kEcxFma, kBaseEdx, kEbxAvx2 | kEbxBmi1, 0x7,
     z::vexaLevelAvx, z::vexaStsNoError},
    {"Avx2WithoutBmi1", kMaker, kAvxEcx | kEcxFma, kBaseEdx, kEbxAvx2 | kEbxBmi2, 0x7,
     z::vexaLevelAvx, z::vexaStsNoError},
    {"Avx2WithoutFma", kMaker, kAvxEcx, kBaseEdx, kAvx2Ebx, 0x7, z::vexaLevelAvx,
     z::vexaStsNoError},
    {"OtherVendorAvx2", kOther, kAvxEcx | kEcxFma, kBaseEdx, kAvx2Ebx, 0x7, z::vexaLevelAvx2,
     z::vexaStsForeignCpu},
    {"MakerWithoutSse2", kMaker, 0, kEdxMmx | kEdxSse, 0, 0, z::vexaLevelGeneric,
     z::vexaStsCpuNotSupported},
    {"OtherVendorWithoutSse2", kOther, 0, kEdxMmx, 0, 0, z::vexaLevelGeneric, z::vexaStsForeignCpu},
};

// The highest leaf is 7 so that the AVX2 and BMI bits can be read. The caller must keep the result
// in a variable, since SetCpuProvider is given its address.
ScriptedCpu MakeCpu(const ProcessorCase& c) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(c.vendor, 7));
  cpu.Set(1, 0, {0x000306C3, 0, c.ecx, c.edx});
  cpu.Set(7, 0, {0, c.ebx7, 0, 0});
  cpu.SetXcr0(c.xcr0);
  return cpu;
}

class Primitives : public ::testing::Test {
 protected:
  // Removes the pointer to the test's own ScriptedCpu. It does not touch vexa_own_cpuIndex, so a
  // test that changes the level resets that itself.
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
};

class LevelChoice : public ::testing::TestWithParam<ProcessorCase> {
 protected:
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
};

TEST_P(LevelChoice, LevelAndStatusFollowTheFeatures) {
  ScriptedCpu cpu = MakeCpu(GetParam());
  z::testing::SetCpuProvider(&cpu);
  EXPECT_EQ(z::vexaInit(), GetParam().status);
  // The level is not returned by vexaInit but left in this shared index, so both are checked.
  EXPECT_EQ(z::vexa_own_cpuIndex.load(), GetParam().level);
  // Repeated calls give the same status and level.
  EXPECT_EQ(z::vexaInit(), GetParam().status);
  EXPECT_EQ(z::vexa_own_cpuIndex.load(), GetParam().level);
  z::vexa_own_cpuIndex.store(0);
}

INSTANTIATE_TEST_SUITE_P(Processors, LevelChoice, ::testing::ValuesIn(kProcessors),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Primitives, FeatureMaskHoldsEveryListedBit) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 7));
  uint32_t allEcx =
      kAvxEcx | kEcxFma | kEcxPclmul | kEcxSse42 | kEcxMovbe | kEcxAes | kEcxF16c | kEcxRdrand;
  cpu.Set(1, 0, {0x00000B00, 0, allEcx, kBaseEdx});  // family 11
  // Bit 1 of EDX in this leaf is the coprocessor bit, which counts only together with family 11
  // from leaf 1; the next test gives the same leaf with family 6.
  cpu.Set(0x20000001, 0, {0, 0, 0, 0x2});
  cpu.Set(7, 0, {0, kAvx2Ebx, 0, 0});
  cpu.SetXcr0(0x7);
  z::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, nullptr), z::vexaStsNoError);
  // All sixteen low bits and nothing above them.
  EXPECT_EQ(mask, 0xFFFFu);
}

TEST_F(Primitives, CoprocessorBitNeedsFamily11) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 7));
  cpu.Set(1, 0, {0x00000600, 0, 0, kBaseEdx});  // family 6
  cpu.Set(0x20000001, 0, {0, 0, 0, 0x2});
  z::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, nullptr), z::vexaStsNoError);
  // Only the three features of kBaseEdx remain; the coprocessor bit is dropped because of the
  // family.
  EXPECT_EQ(mask, uint64_t{0x7});
}

TEST_F(Primitives, DetectionIsCachedUntilTheProviderChanges) {
  ScriptedCpu cpu = MakeCpu(kProcessors[0]);
  z::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, nullptr), z::vexaStsNoError);
  // The first query has done the detection by now, so an equal count after the second one means it
  // ran no CPUID at all.
  int calls = cpu.Calls();
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, nullptr), z::vexaStsNoError);
  EXPECT_EQ(cpu.Calls(), calls);
}

TEST_F(Primitives, CpuidUnusable) {
  ScriptedCpu cpu;
  cpu.SetHasCpuid(false);
  z::testing::SetCpuProvider(&cpu);
  // A failed detection is reported before the null pointer is looked at; NullMaskAfterDetection
  // has the other outcome, where detection succeeds.
  EXPECT_EQ(z::vexaGetCpuFeatures(nullptr, nullptr), z::vexaStsCpuNotSupported);
  uint64_t mask = 0;
  EXPECT_EQ(z::vexaGetCpuFeatures(&mask, nullptr), z::vexaStsCpuNotSupported);
  // With no CPUID there is no vendor name to match, so vexaInit calls the processor foreign where
  // the other queries call it unsupported.
  EXPECT_EQ(z::vexaInit(), z::vexaStsForeignCpu);
  EXPECT_EQ(z::vexa_own_cpuIndex.load(), 0);
  // Starting at -1 shows that the failing call itself writes the 0.
  int32_t size = -1;
  EXPECT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsCpuNotSupported);
  EXPECT_EQ(size, 0);
}

TEST_F(Primitives, NullMaskAfterDetection) {
  ScriptedCpu cpu = MakeCpu(kProcessors[0]);
  z::testing::SetCpuProvider(&cpu);
  EXPECT_EQ(z::vexaGetCpuFeatures(nullptr, nullptr), z::vexaStsNullPointer);
}

TEST_F(Primitives, InfoQueryFollowsTheTag) {
  ScriptedCpu cpu = MakeCpu(kProcessors[11]);
  // Four distinct values in a subleaf that other queries have no use for, so the answer can only
  // come from the leaf and subleaf asked for.
  cpu.Set(7, 3, {71, 72, 73, 74});
  z::testing::SetCpuProvider(&cpu);
  uint64_t mask = 0;
  // The mask is also an input: these eight characters, without the terminator, ask for a CPUID
  // query alongside the feature mask.
  std::memcpy(&mask, "getinfoa", 8);
  // The array follows the register order EAX, EBX, ECX, EDX both ways: 7 is the leaf and 3 the
  // subleaf going in, and the four results replace them.
  uint32_t info[4] = {7, 0, 3, 0};
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, info), z::vexaStsNoError);
  EXPECT_EQ(info[0], 71u);
  EXPECT_EQ(info[3], 74u);
  EXPECT_NE(mask, 0u);  // the detected mask replaced the tag

  // The tag has to be written again because the first call overwrote it with the mask. With this
  // tag the leaf and subleaf in the array are ignored and leaf 1 is returned.
  std::memcpy(&mask, "getinfob", 8);
  uint32_t other[4] = {7, 0, 3, 0};
  ASSERT_EQ(z::vexaGetCpuFeatures(&mask, other), z::vexaStsNoError);
  EXPECT_EQ(other[0], 0x000306C3u);  // leaf 1
  EXPECT_EQ(other[3], kBaseEdx);
}

// Cache size.
CpuidRegs Leaf4(uint32_t type, uint32_t line, uint32_t partitions, uint32_t ways, uint32_t sets) {
  // Each factor is stored less one, and the cache size is their product: 64 x 1 x 16 x 8192 is 8
  // MiB. Type 1 is data, 2 instruction, 3 unified, and 0 ends the list.
  return {type, (line - 1) | ((partitions - 1) << 12) | ((ways - 1) << 22), sets - 1, 0};
}

TEST_F(Primitives, CacheSizeFromDeterministicLeaf) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 4));
  cpu.Set(4, 0, Leaf4(1, 64, 1, 8, 64));      // 32 KiB data
  cpu.Set(4, 1, Leaf4(2, 64, 1, 16, 16384));  // 16 MiB instruction: skipped
  cpu.Set(4, 2, Leaf4(3, 64, 1, 16, 8192));   // 8 MiB unified
  cpu.Set(4, 3, Leaf4(3, 64, 1, 8, 1024));    // 512 KiB unified
  z::testing::SetCpuProvider(&cpu);
  int32_t size = 0;
  // The null pointer is reported even though this processor has a size to give.
  EXPECT_EQ(z::vexaGetMaxCacheSize(nullptr), z::vexaStsNullPointer);
  ASSERT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsNoError);
  EXPECT_EQ(size, 8 * 1024 * 1024);
  // Kept for later calls.
  cpu.Set(4, 2, Leaf4(0, 1, 1, 1, 1));
  // A fresh reading would now meet the end of the list at index 2 and find only the 32 KiB data
  // cache, so 8 MiB can only be the stored answer.
  size = 0;
  ASSERT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsNoError);
  EXPECT_EQ(size, 8 * 1024 * 1024);
}

TEST_F(Primitives, CacheSizeWithOnlyInstructionCaches) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 4));
  cpu.Set(4, 0, Leaf4(2, 64, 1, 8, 64));
  z::testing::SetCpuProvider(&cpu);
  int32_t size = -1;
  EXPECT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsCacheSizeUnknown);
  EXPECT_EQ(size, 0);
  // The second call has to repeat the failure and write the 0 again, not just return a stored
  // size.
  size = -1;
  EXPECT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsCacheSizeUnknown);
  EXPECT_EQ(size, 0);
}

TEST_F(Primitives, CacheSizeFromDescriptors) {
  ScriptedCpu cpu;
  // A highest leaf of 2 rules out leaf 4 and leaves the descriptors as the only source.
  cpu.Set(0, 0, ScriptedCpu::Vendor(kMaker, 2));
  // The low byte 01 is the iteration count, not a descriptor, and 7D stands for 2 MiB. Bit 31 of
  // EBX marks that register as invalid; if it were read, its 49 would raise the result to 4 MiB.
  cpu.Set(2, 0, {0x002C7D01, 0x80000049, 0, 0});  // 0x2C is not listed; EBX is not valid
  z::testing::SetCpuProvider(&cpu);
  int32_t size = 0;
  ASSERT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsNoError);
  EXPECT_EQ(size, 2 * 1024 * 1024);
}

TEST_F(Primitives, CacheSizeOfOtherVendorOrOldProcessor) {
  // Two separate reasons to refuse: a foreign vendor that does have leaf 4, and the right vendor
  // whose highest leaf is 1. Leaf 4 describes 8 MiB in both, so using it would show.
  for (auto [vendor, maxLeaf] : {std::pair{kOther, 4u}, std::pair{kMaker, 1u}}) {
    ScriptedCpu cpu;
    cpu.Set(0, 0, ScriptedCpu::Vendor(vendor, maxLeaf));
    cpu.Set(4, 0, Leaf4(3, 64, 1, 16, 8192));
    z::testing::SetCpuProvider(&cpu);
    int32_t size = -1;
    EXPECT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsCpuNotSupported);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(z::vexaGetMaxCacheSize(&size), z::vexaStsCpuNotSupported);
  }
}

// This lookup returns the size itself and has no status, so 0 stands for every case without an
// answer. In the first row EAX gives 4 MiB and EDX 2 MiB.
TEST_F(Primitives, PlaneKernelDescriptorLookup) {
  struct Case {
    const char* vendor;
    CpuidRegs leaf2;
    int64_t size;
  } cases[] = {
      {kMaker, {0x00490001, 0, 0, 0x7D}, 4 * 1024 * 1024},  // largest listed wins
      {kMaker, {0x00003D01, 0, 0, 0}, 0},                   // 384 KiB: below the table
      {kMaker, {0x00490002, 0, 0, 0}, 0},                   // more than one iteration
      {kOther, {0x00490001, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ScriptedCpu cpu;
    cpu.Set(0, 0, ScriptedCpu::Vendor(c.vendor, 4));
    cpu.Set(2, 0, c.leaf2);
    z::testing::SetCpuProvider(&cpu);
    EXPECT_EQ(z::vexa_own_CacheSizeFromDescriptors(), c.size);
  }
}

// The answers the copies and fills ask on every large call are asked of the processor once per
// provider: repeated copies of 2 MiB run no CPUID; a provider installed later is asked afresh.
TEST_F(Primitives, ProcessorAnswersAreKeptPerProvider) {
  // The ssse3 builds are called directly below, with no level check in between, so the machine
  // must be able to run them.
  if (z::testing::NativeLevel() < z::vexaLevelSsse3) GTEST_SKIP() << "needs SSSE3";
  std::vector<uint8_t> src(2 << 20, 1), dst(2 << 20, 0);
  const int32_t width = 1024, height = 1024;
  ScriptedCpu maker(true);
  maker.Set(0, 0, ScriptedCpu::Vendor(kMaker, 7));
  maker.Set(2, 0, {0x00007D01, 0, 0, 0});  // 2 MiB by descriptors
  z::testing::SetCpuProvider(&maker);
  EXPECT_EQ(z::vexa_own_CacheSizeFromDescriptors(), 2 * 1024 * 1024);
  // Counted after the first answer: the six copies and the repeated query that follow must not add
  // to it.
  const int asked = maker.Calls();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(z::vexaiCopy_16u_C1R_ssse3(reinterpret_cast<const uint16_t*>(src.data()), 2 * width,
                                         reinterpret_cast<uint16_t*>(dst.data()), 2 * width,
                                         {width, height}),
              z::vexaStsNoError);
    // Twice the height makes up for the one-byte pixels, so this copy also moves 2 MiB.
    ASSERT_EQ(z::vexaiCopy_8u_C1R_ssse3(src.data(), width, dst.data(), width, {width, 2 * height}),
              z::vexaStsNoError);
  }
  EXPECT_EQ(z::vexa_own_CacheSizeFromDescriptors(), 2 * 1024 * 1024);
  EXPECT_EQ(maker.Calls(), asked);

  ScriptedCpu other(true);
  other.Set(0, 0, ScriptedCpu::Vendor(kOther, 7));
  // The descriptors are the same as before and only the vendor differs, so a size kept from the
  // previous provider would show up as 2 MiB instead of 0.
  other.Set(2, 0, {0x00007D01, 0, 0, 0});
  z::testing::SetCpuProvider(&other);
  EXPECT_EQ(z::vexa_own_CacheSizeFromDescriptors(), 0);
  EXPECT_GT(other.Calls(), 0);

  ScriptedCpu noStrings(true);
  // An empty leaf 7 withholds the fast-string feature, whatever the machine itself has.
  noStrings.Set(7, 0, {0, 0, 0, 0});
  z::testing::SetCpuProvider(&noStrings);
  EXPECT_EQ(z::vexa_own_HasFastStrings(), 0);
}

// AVX-512F, BW and VBMI with their state saved by the operating system: without any one piece the
// level-6 rows keep to 256-bit blocks.
struct Avx512Case {
  const char* name;
  uint32_t maxLeaf, ecx1, ebx7, ecx7;
  uint64_t xcr0;
  bool has;
};
// The first two are bits of EBX in leaf 7, the third is a bit of ECX in the same leaf.
constexpr uint32_t kEbxAvx512F = 1u << 16, kEbxAvx512Bw = 1u << 30, kEcxAvx512Vbmi = 1u << 1;
constexpr uint32_t kAvx512Ebx = kAvx2Ebx | kEbxAvx512F | kEbxAvx512Bw;
constexpr uint32_t kAvx512Ecx1 = kAvxEcx | kEcxFma;

// XCR0 must contain 0xE7: bits 0-2 as for AVX, and bits 5, 6 and 7 for the opmask registers, the
// upper halves and the upper registers. Each failing row takes away one thing: 0xC7 lacks bit 5,
// 0xA7 bit 6, 0x67 bit 7 and 0xE3 bit 2.
TEST(Avx512ByteOps, NeedEveryInstructionSetAndTheSavedState) {
  const Avx512Case cases[] = {
      {"All", 7, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0xE7, true},
      {"WithoutF", 7, kAvx512Ecx1, kAvx512Ebx & ~kEbxAvx512F, kEcxAvx512Vbmi, 0xE7, false},
      {"WithoutBw", 7, kAvx512Ecx1, kAvx512Ebx & ~kEbxAvx512Bw, kEcxAvx512Vbmi, 0xE7, false},
      {"WithoutVbmi", 7, kAvx512Ecx1, kAvx512Ebx, 0, 0xE7, false},
      {"Xcr0LacksOpmask", 7, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0xC7, false},
      {"Xcr0LacksUpperHalves", 7, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0xA7, false},
      {"Xcr0LacksUpperRegisters", 7, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0x67, false},
      {"Xcr0LacksAvx", 7, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0xE3, false},
      {"WithoutOsxsave", 7, kAvx512Ecx1 & ~kEcxOsxsave, kAvx512Ebx, kEcxAvx512Vbmi, 0xE7, false},
      {"HighestLeafBelow7", 6, kAvx512Ecx1, kAvx512Ebx, kEcxAvx512Vbmi, 0xE7, false},
  };
  for (const Avx512Case& c : cases) {
    ScriptedCpu cpu;
    // The vendor is the foreign one throughout, so the answer must not depend on the maker's name.
    cpu.Set(0, 0, ScriptedCpu::Vendor(kOther, c.maxLeaf));
    cpu.Set(1, 0, {0x000306C3, 0, c.ecx1, kBaseEdx});
    cpu.Set(7, 0, {0, c.ebx7, c.ecx7, 0});
    cpu.SetXcr0(c.xcr0);
    // The processor is passed as an argument and no provider is installed, so this test needs no
    // fixture to clean up.
    EXPECT_EQ(vexa::cpu::HasAvx512ByteOps(cpu), c.has) << c.name;
  }
}

// The rows' answer is asked once per provider; a provider can withhold the instructions, and
// never offers them to a machine that lacks them.
TEST_F(Primitives, Avx512ByteOpsAnswerFollowsTheProvider) {
  const int32_t native = vexa::cpu::HasAvx512ByteOps(vexa::cpu::NativeCpu()) ? 1 : 0;
  z::testing::SetCpuProvider(nullptr);
  EXPECT_EQ(z::vexa_own_HasAvx512ByteOps(), native);

  ScriptedCpu withheld(true);
  // Starts from the machine's real leaf 7 and clears one bit, so VBMI is the only feature of that
  // leaf withheld.
  CpuidRegs l7 = vexa::cpu::NativeCpu().Cpuid(7, 0);
  l7.ecx &= ~kEcxAvx512Vbmi;
  withheld.Set(7, 0, l7);
  z::testing::SetCpuProvider(&withheld);
  EXPECT_EQ(z::vexa_own_HasAvx512ByteOps(), 0);
  // A negative answer must be kept as well: the second query may not ask the processor again.
  const int asked = withheld.Calls();
  EXPECT_EQ(z::vexa_own_HasAvx512ByteOps(), 0);
  EXPECT_EQ(withheld.Calls(), asked);

  ScriptedCpu offered;
  offered.Set(0, 0, ScriptedCpu::Vendor(kOther, 7));
  offered.Set(1, 0, {0x000306C3, 0, kAvx512Ecx1, kBaseEdx});
  offered.Set(7, 0, {0, kAvx512Ebx, kEcxAvx512Vbmi, 0});
  offered.SetXcr0(0xE7);
  z::testing::SetCpuProvider(&offered);
  // The script offers everything, yet the result is the machine's own answer: rows that trusted
  // the script would execute instructions the machine may not have.
  EXPECT_EQ(z::vexa_own_HasAvx512ByteOps(), native);
}

// Each test runs in a process of its own: the level is still 0 here.
TEST_F(Primitives, LevelZeroBeforeInit) {
  ASSERT_EQ(z::vexa_own_cpuIndex.load(), 0);
  uint8_t src[16];
  for (int i = 0; i < 16; i += 4) {
    // Each group of four bytes is Y, U, Y, V and makes two pixels, so 16 bytes give the 8 pixels
    // of the call. Y 235 with U and V at 128 is video white.
    src[i] = 235, src[i + 1] = 128, src[i + 2] = 235, src[i + 3] = 128;
  }
  uint8_t dst[32];
  ASSERT_EQ(z::vexaiYUY2ToRGBA_8u_C2C4R(src, 16, dst, 32, {8, 1}, 255), z::vexaStsNoError);
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(dst[4 * p], 255);
    EXPECT_EQ(dst[4 * p + 2], 255);
  }
  // The ssse3 level gives 254 where level 0 gave 255 for the same input, so the result shows which
  // build the shared index selected.
  if (z::testing::ForceLevel(z::vexaLevelSsse3)) {
    ASSERT_EQ(z::vexaiYUY2ToRGBA_8u_C2C4R(src, 16, dst, 32, {8, 1}, 255), z::vexaStsNoError);
    EXPECT_EQ(dst[0], 254);
    EXPECT_EQ(dst[1], 255);
    EXPECT_EQ(dst[2], 254);
    // The index is global and TearDown leaves it alone, so the forced level is taken back here.
    z::vexa_own_cpuIndex.store(0);
  }
}

TEST_F(Primitives, ForcedLevelStaysWithinTheMachine) {
  int32_t native = z::testing::NativeLevel();
  EXPECT_FALSE(z::testing::ForceLevel(-1));
  // One above the machine's level must be refused, since its code could use instructions the
  // machine lacks.
  EXPECT_FALSE(z::testing::ForceLevel(native + 1));
  EXPECT_TRUE(z::testing::ForceLevel(native));
  EXPECT_EQ(z::vexa_own_cpuIndex.load(), native);
  // On the machine itself vexaInit picks the same level; no real processor passes the vendor test.
  z::vexa_own_cpuIndex.store(0);
  // No provider is installed, so this reads the real processor. The foreign status does not stop
  // vexaInit from setting the level, which must agree with NativeLevel.
  EXPECT_EQ(z::vexaInit(), z::vexaStsForeignCpu);
  EXPECT_EQ(z::vexa_own_cpuIndex.load(), native);
  z::vexa_own_cpuIndex.store(0);
}

}  // namespace
