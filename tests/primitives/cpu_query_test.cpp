// The rest of the processor-query module: single-feature tests, cores per package and the processor
// record on scripted processors; the time-stamp counter and the floating-point environment on the
// machine itself.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "primitives/zanto15/cpu_query.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"

namespace z = vexa::zanto15;
using primstest::ScriptedCpu;

namespace {

class CpuQuery : public testing::Test {
 protected:
  // Puts the machine's own processor back. The time-stamp and floating-point tests below install
  // no provider and count on this.
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
};

// One row drives both halves of ReportsItsBitAlone: leaf, reg and bit say where the processor
// reports the feature, test is the query that reads it, and flag is what the processor record must
// then hold.
struct FeatureCase {
  const char* name;
  int32_t (*test)();
  uint32_t leaf;
  int reg;  // 2 = ECX, 3 = EDX
  int bit;
  uint32_t flag;
};

// Hyper-threading has no row because its bit alone is not enough: the query also looks at the
// number of logical processors, which a test of its own covers.
const FeatureCase kFeatures[] = {
    {"Tsc", z::vexa_own_HasTsc, 1, 3, 4, z::vexaCpuFlagTsc},
    {"Mmx", z::vexa_own_HasMmx, 1, 3, 23, z::vexaCpuFlagMmx},
    {"Sse", z::vexa_own_HasSse, 1, 3, 25, z::vexaCpuFlagSse},
    {"Sse2", z::vexa_own_HasSse2, 1, 3, 26, z::vexaCpuFlagSse2},
    {"Sse3", z::vexa_own_HasSse3, 1, 2, 0, z::vexaCpuFlagSse3},
    {"Ssse3", z::vexa_own_HasSsse3, 1, 2, 9, z::vexaCpuFlagSsse3},
    {"Sse41", z::vexa_own_HasSse41, 1, 2, 19, z::vexaCpuFlagSse41},
    {"Sse42", z::vexa_own_HasSse42, 1, 2, 20, z::vexaCpuFlagSse42},
    {"Movbe", z::vexa_own_HasMovbe, 1, 2, 22, z::vexaCpuFlagMovbe},
    {"LongMode", z::vexa_own_HasLongMode, 0x80000001, 3, 29, z::vexaCpuFlagLongMode},
};

class SingleFeature : public testing::TestWithParam<FeatureCase> {
 protected:
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
};

// A reg of 2 selects ECX and any other value EDX: WithBit(3, 26) gives EDX 0x04000000. The
// remaining registers keep the values CpuidRegs starts with.
vexa::cpu::CpuidRegs WithBit(int reg, int bit) {
  vexa::cpu::CpuidRegs r;
  (reg == 2 ? r.ecx : r.edx) = 1u << bit;
  return r;
}

TEST_P(SingleFeature, ReportsItsBitAlone) {
  const FeatureCase& c = GetParam();
  ScriptedCpu none;
  none.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
  // The LongMode row reads leaf 0x80000001, which counts only if the highest extended leaf reaches
  // it. The second processor needs the same line, or that row would answer 0 there.
  none.Set(0x80000000, 0, {0x80000008, 0, 0, 0});
  // Every other bit of the register set: the test must look at its own bit only.
  vexa::cpu::CpuidRegs others;
  (c.reg == 2 ? others.ecx : others.edx) = ~(1u << c.bit);
  none.Set(c.leaf, 0, others);
  z::testing::SetCpuProvider(&none);
  EXPECT_EQ(c.test(), 0);

  ScriptedCpu one;
  one.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
  one.Set(0x80000000, 0, {0x80000008, 0, 0, 0});
  one.Set(c.leaf, 0, WithBit(c.reg, c.bit));
  z::testing::SetCpuProvider(&one);
  EXPECT_EQ(c.test(), 1);
  z::VexaProcessorRecord rec{};
  ASSERT_EQ(z::vexa_own_GetProcessorRecord(&rec), z::vexaStsNoError);
  // Equality, not a bit test: one reported feature must not bring in the flag of another, such as
  // SSE2 implying SSE.
  EXPECT_EQ(rec.flags, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Tests, SingleFeature, testing::ValuesIn(kFeatures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuQuery, HyperThreadingNeedsMoreThanOneLogicalProcessor) {
  for (uint32_t logical : {0u, 1u, 2u, 16u}) {
    ScriptedCpu cpu;
    // EBX bits 16-23 hold the number of logical processors and EDX bit 28 is the feature bit. With
    // the bit set, counts 0 and 1 still answer 0, while 2 and 16 answer 1.
    cpu.Set(1, 0, {0, logical << 16, 0, 1u << 28});
    z::testing::SetCpuProvider(&cpu);
    EXPECT_EQ(z::vexa_own_HasHtt(), logical > 1 ? 1 : 0) << logical;
  }
  ScriptedCpu noBit;
  // The opposite case: eight logical processors, but no feature bit.
  noBit.Set(1, 0, {0, 8u << 16, 0, 0});
  z::testing::SetCpuProvider(&noBit);
  EXPECT_EQ(z::vexa_own_HasHtt(), 0);
}

TEST_F(CpuQuery, LongModeNeedsTheExtendedLeaf) {
  ScriptedCpu cpu;
  cpu.Set(0x80000000, 0, {0x80000000, 0, 0, 0});  // highest extended leaf below 0x80000001
  // The feature bit is set here, so only the check of the highest leaf can make the answer 0.
  cpu.Set(0x80000001, 0, {0, 0, 0, 1u << 29});
  z::testing::SetCpuProvider(&cpu);
  EXPECT_EQ(z::vexa_own_HasLongMode(), 0);
}

TEST_F(CpuQuery, CoresPerPackage) {
  ScriptedCpu old;
  old.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 3));
  // Leaf 4 would give eight cores, but the highest leaf is 3, so it must not be used and the
  // answer falls back to 1.
  old.Set(4, 0, {7u << 26, 0, 0, 0});
  z::testing::SetCpuProvider(&old);
  EXPECT_EQ(z::vexa_own_GetCoresPerPackage(), 1);

  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 4));
  // Bits 26-31 of EAX hold the core count less one, so 7 means 8. The 0x121 fills lower bits that
  // must not leak into the count.
  cpu.Set(4, 0, {(7u << 26) | 0x121, 0, 0, 0});
  z::testing::SetCpuProvider(&cpu);
  EXPECT_EQ(z::vexa_own_GetCoresPerPackage(), 8);
}

TEST_F(CpuQuery, ProcessorRecord) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 0xB));
  // Stepping 3, model 0xC, family 6, type 2, extended model 5, extended family 0x1A.
  cpu.Set(1, 0, {0x01A526C3, 4u << 16, (1u << 0) | (1u << 9), (1u << 4) | (1u << 26) | (1u << 28)});
  cpu.Set(2, 0, {0x665B5001, 0, 0, 0x00C30000});
  cpu.Set(4, 0, {3u << 26, 0, 0, 0});
  z::testing::SetCpuProvider(&cpu);
  z::VexaProcessorRecord r{};
  ASSERT_EQ(z::vexa_own_GetProcessorRecord(&r), z::vexaStsNoError);
  EXPECT_EQ(r.stepping, 3);
  // The model and family fields stay as the processor gives them: the extended model 5 is not
  // merged in to make 0x5C.
  EXPECT_EQ(r.model, 0xC);
  EXPECT_EQ(r.family, 6);
  EXPECT_EQ(r.processorType, 2);
  EXPECT_EQ(r.extendedModel, 5);
  EXPECT_EQ(r.extendedFamily, 0x1A);
  EXPECT_EQ(r.featuresEdx, (1u << 4) | (1u << 26) | (1u << 28));
  // The flag for hyper-threading appears because leaf 1 also reports four logical processors. SSE
  // is absent, as bit 25 is not set, even though SSE2 is present.
  EXPECT_EQ(r.flags, z::vexaCpuFlagTsc | z::vexaCpuFlagSse2 | z::vexaCpuFlagHtt |
                         z::vexaCpuFlagSse3 | z::vexaCpuFlagSsse3);
  EXPECT_EQ(r.coresPerPackage, 4);
  EXPECT_EQ(r.leaf2Eax, 0x665B5001u);
  EXPECT_EQ(r.leaf2Edx, 0x00C30000u);
}

TEST_F(CpuQuery, ProcessorRecordFailures) {
  EXPECT_EQ(z::vexa_own_GetProcessorRecord(nullptr), z::vexaStsNullPointer);
  ScriptedCpu cpu;
  cpu.SetHasCpuid(false);
  z::testing::SetCpuProvider(&cpu);
  z::VexaProcessorRecord r{};
  // A marker value: if the query fails, the caller's record must be left as it was.
  r.stepping = 77;
  EXPECT_EQ(z::vexa_own_GetProcessorRecord(&r), z::vexaStsCpuNotSupported);
  EXPECT_EQ(r.stepping, 77);
  // Without CPUID the single queries have no status to return, so they answer as the plainest
  // processor would: no feature, one core.
  EXPECT_EQ(z::vexa_own_HasSse2(), 0);
  EXPECT_EQ(z::vexa_own_GetCoresPerPackage(), 1);
}

TEST_F(CpuQuery, TimeStampCounterAdvances) {
  const uint64_t a = z::vexa_own_ReadTsc();
  // Being volatile, spin keeps the compiler from removing the loop between the two readings.
  volatile uint64_t spin = 0;
  for (int i = 0; i < 100000; ++i) spin = spin + 1;
  EXPECT_NE(z::vexa_own_ReadTsc(), a);
}

// ---- Floating-point environment ----

TEST_F(CpuQuery, X87ControlWordUnderMask) {
  // The value passed next also carries 0x3F, which lies outside the mask 0x0C00 and must be
  // ignored. Starting from 0x037F, the word becomes 0x0F7F.
  const uint32_t original = z::vexa_own_GetX87ControlWord();
  // Rounding towards zero (bits 10-11), nothing else changed.
  EXPECT_EQ(z::vexa_own_SetX87ControlWord(0x0C00 | 0x3F, 0x0C00), original);
  EXPECT_EQ(z::vexa_own_GetX87ControlWord(), (original & ~0x0C00u) | 0x0C00u);
  // The control word belongs to the thread and would otherwise keep rounding towards zero in
  // whatever runs next.
  z::vexa_own_SetX87ControlWord(original, 0xFFFF);
  EXPECT_EQ(z::vexa_own_GetX87ControlWord(), original);
}

TEST_F(CpuQuery, MxcsrUnderMask) {
  constexpr uint32_t kFlags = 0x3F;  // exception flags, sticky: any division may set them
  // Volatile operands force both divisions to happen at run time, each under the rounding mode
  // then in force; folded constants would come out equal.
  volatile double one = 1.0, three = 3.0;
  // This comes before the register is read: the division sets the sticky inexact flag, which
  // original then already contains.
  const double nearest = one / three;
  const uint32_t original = z::vexa_own_GetMxcsr();
  constexpr uint32_t kRounding = 0x6000;
  // The rounding field is bits 13-14, and 0x4000 selects rounding up. The 0x1F80 is outside the
  // mask and must have no effect.
  EXPECT_EQ(z::vexa_own_SetMxcsr(0x4000 | 0x1F80, kRounding), original);
  EXPECT_EQ(z::vexa_own_GetMxcsr(), (original & ~kRounding) | 0x4000u);
  // Rounding up now: 1 / 3, which the nearest rounding truncates, comes out one unit higher.
  const double up = one / three;
  // The old mode is restored before the results are compared, so gtest does not run with changed
  // rounding.
  z::vexa_own_SetMxcsr(original, 0xFFFF);
  EXPECT_GT(up, nearest);
  EXPECT_EQ(z::vexa_own_GetMxcsr() & ~kFlags, original & ~kFlags);
}

struct PortableCase {
  uint32_t controlWord;
  uint32_t portable;
};

TEST_F(CpuQuery, X87ControlWordAndPortableMask) {
  // Each pair must convert both ways. In 0x0234 the low bits 0x34 mask zero divide, underflow and
  // inexact, 0x0200 is 53-bit precision, and rounding bits of zero mean nearest, which that row
  // need not name.
  const PortableCase cases[] = {
      {0x037F & ~0x40u, z::vexaFpMaskExceptions | z::vexaFpPrecision64 | z::vexaFpRoundNearest},
      {0x0234, z::vexaFpMaskZeroDivide | z::vexaFpMaskUnderflow | z::vexaFpMaskInexact |
                   z::vexaFpPrecision53},
      {0x0C01, z::vexaFpMaskInvalid | z::vexaFpRoundChop | z::vexaFpPrecision24},
      {0x0702 & ~0x40u, z::vexaFpMaskDenormal | z::vexaFpRoundDown | z::vexaFpPrecision64},
      {0x0A08, z::vexaFpMaskOverflow | z::vexaFpRoundUp | z::vexaFpPrecision53},
  };
  for (const PortableCase& c : cases) {
    EXPECT_EQ(z::vexa_own_X87ControlToPortable(c.controlWord), c.portable)
        << std::hex << c.controlWord;
    EXPECT_EQ(z::vexa_own_PortableToX87Control(c.portable), c.controlWord)
        << std::hex << c.portable;
  }
  // The reserved precision value reads as 24 bits; no precision at all writes 64 bits.
  EXPECT_EQ(z::vexa_own_X87ControlToPortable(0x0100) & z::vexaFpPrecisionMask,
            uint32_t{z::vexaFpPrecision24});
  // 0x0001 masks the invalid exception and 0x0300 is the 64-bit precision.
  EXPECT_EQ(z::vexa_own_PortableToX87Control(z::vexaFpMaskInvalid), 0x0301u);
}

TEST_F(CpuQuery, NanAndFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The smallest denormal has an exponent field of zero, the opposite end from infinity and NaN,
  // where the field is all ones.
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_EQ(z::vexa_own_IsNaN(nan), 1);
  EXPECT_EQ(z::vexa_own_IsNaN(std::numeric_limits<double>::signaling_NaN()), 1);
  EXPECT_EQ(z::vexa_own_IsNaN(inf), 0);
  EXPECT_EQ(z::vexa_own_IsNaN(1.5), 0);
  EXPECT_EQ(z::vexa_own_IsFinite(nan), 0);
  EXPECT_EQ(z::vexa_own_IsFinite(inf), 0);
  EXPECT_EQ(z::vexa_own_IsFinite(-inf), 0);
  EXPECT_EQ(z::vexa_own_IsFinite(-2.0), 1);
  EXPECT_EQ(z::vexa_own_IsFinite(tiny), 1);
}

TEST_F(CpuQuery, DenormalsAreZero) {
  // Every processor that runs this build saves a mask with the bit (FXSR is part of x86-64).
  EXPECT_EQ(z::vexa_own_HasDenormalsAreZero(), 1);
  ScriptedCpu noFxsr;
  // SSE2 is reported but FXSR (bit 24) is not, so the answer must be 0 even on a machine that has
  // the feature.
  noFxsr.Set(1, 0, {0, 0, 0, 1u << 26});
  z::testing::SetCpuProvider(&noFxsr);
  EXPECT_EQ(z::vexa_own_HasDenormalsAreZero(), 0);
}

}  // namespace
