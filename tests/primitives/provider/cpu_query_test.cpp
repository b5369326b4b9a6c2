// The provider copy's processor queries no primitive calls, on scripted processors: each single-
// feature test reads its own bit, cores per package, the processor record and its failures; the
// time-stamp counter on the machine itself.
#include <gtest/gtest.h>

#include <string>

#include "primitives/provider/core/cpu_query.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"

namespace {

namespace vp = vexa::provider;
namespace cpu = vexa::cpu;
using primstest::ScriptedCpu;

// Feeds scripted CPUID answers to the processor queries and compares what they return with values
// worked out from the scripted registers. A test fills a ScriptedCpu, passes its address to
// SetCpuProvider and then queries, so the object has to stay alive until the last query. It is a
// local of the test body and gone by TearDown, which puts the machine's own processor back before
// another test runs. Single-bit features share one parameterised test over kFeatures; the others
// script their leaves by hand, and the counter test scripts nothing.
class CpuQuery : public ::testing::Test {
 protected:
  void TearDown() override { provider_test::RestoreMachine(); }
};

struct FeatureCase {
  const char* name;
  int32_t (*test)();
  uint32_t leaf;
  int reg;  // 2 = ECX, 3 = EDX
  int bit;
  uint32_t flag;
};

// HTT has no row because its bit alone is not enough: it also depends on the logical processor
// count, tested separately below.
const FeatureCase kFeatures[] = {
    {"Tsc", vp::vexa_own_HasTsc, 1, 3, 4, cpu::kCpuFlagTsc},
    {"Mmx", vp::vexa_own_HasMmx, 1, 3, 23, cpu::kCpuFlagMmx},
    {"Sse", vp::vexa_own_HasSse, 1, 3, 25, cpu::kCpuFlagSse},
    {"Sse2", vp::vexa_own_HasSse2, 1, 3, 26, cpu::kCpuFlagSse2},
    {"Sse3", vp::vexa_own_HasSse3, 1, 2, 0, cpu::kCpuFlagSse3},
    {"Ssse3", vp::vexa_own_HasSsse3, 1, 2, 9, cpu::kCpuFlagSsse3},
    {"Sse41", vp::vexa_own_HasSse41, 1, 2, 19, cpu::kCpuFlagSse41},
    {"Sse42", vp::vexa_own_HasSse42, 1, 2, 20, cpu::kCpuFlagSse42},
    {"Movbe", vp::vexa_own_HasMovbe, 1, 2, 22, cpu::kCpuFlagMovbe},
    {"LongMode", vp::vexa_own_HasLongMode, 0x80000001, 3, 29, cpu::kCpuFlagLongMode},
};

class SingleFeature : public CpuQuery, public ::testing::WithParamInterface<FeatureCase> {};

// Announces leaves up to 7 and extended leaves up to 0x80000008, so both leaf 1 and 0x80000001 are
// in range and the chosen bits alone decide the answer.
ScriptedCpu Processor(uint32_t leaf, int reg, uint32_t bits) {
  ScriptedCpu c;
  c.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
  c.Set(0x80000000, 0, {0x80000008, 0, 0, 0});
  cpu::CpuidRegs r;
  (reg == 2 ? r.ecx : r.edx) = bits;
  c.Set(leaf, 0, r);
  return c;
}

TEST_P(SingleFeature, ReadsItsOwnBitAndFlagsTheRecord) {
  const FeatureCase& c = GetParam();
  // With all bits but its own set (0xFBFFFFFF for bit 26), a query that reads a neighbouring bit
  // answers 1 and fails.
  ScriptedCpu others = Processor(c.leaf, c.reg, ~(1u << c.bit));
  vp::testing::SetCpuProvider(&others);
  EXPECT_EQ(c.test(), 0);

  ScriptedCpu one = Processor(c.leaf, c.reg, 1u << c.bit);
  vp::testing::SetCpuProvider(&one);
  EXPECT_EQ(c.test(), 1);
  vp::VexaProcessorRecord rec{};
  ASSERT_EQ(vp::vexa_own_GetProcessorRecord(&rec), vp::vexaStsNoError);
  // Equality, not a mask test: one feature bit must not raise a second flag.
  EXPECT_EQ(rec.flags, c.flag);
}

INSTANTIATE_TEST_SUITE_P(Scripted, SingleFeature, ::testing::ValuesIn(kFeatures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CpuQuery, HyperThreadingNeedsMoreThanOneLogicalProcessor) {
  for (uint32_t logical : {0u, 1u, 2u, 16u}) {
    ScriptedCpu c;
    // The HTT bit stays set throughout, so the count in EBX bits 16 to 23 decides.
    c.Set(1, 0, {0, logical << 16, 0, 1u << 28});
    vp::testing::SetCpuProvider(&c);
    EXPECT_EQ(vp::vexa_own_HasHtt(), logical > 1 ? 1 : 0) << logical;
  }
}

TEST_F(CpuQuery, LongModeNeedsTheExtendedLeaf) {
  ScriptedCpu c;
  // The highest extended leaf is 0x80000000, so the long mode bit set in the next leaf must be
  // ignored.
  c.Set(0x80000000, 0, {0x80000000, 0, 0, 0});
  c.Set(0x80000001, 0, {0, 0, 0, 1u << 29});
  vp::testing::SetCpuProvider(&c);
  EXPECT_EQ(vp::vexa_own_HasLongMode(), 0);
}

TEST_F(CpuQuery, CoresPerPackageFromLeafFourOnly) {
  ScriptedCpu old;
  old.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 3));
  // Would mean 7 + 1 = 8 cores, but leaf 0 ends at 3, so 1 is expected.
  old.Set(4, 0, {7u << 26, 0, 0, 0});
  vp::testing::SetCpuProvider(&old);
  EXPECT_EQ(vp::vexa_own_GetCoresPerPackage(), 1);

  ScriptedCpu c;
  c.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 4));
  // The low bits 0x121 belong to other fields and must be shifted out before the 7 + 1.
  c.Set(4, 0, {(7u << 26) | 0x121, 0, 0, 0});
  vp::testing::SetCpuProvider(&c);
  EXPECT_EQ(vp::vexa_own_GetCoresPerPackage(), 8);
}

TEST_F(CpuQuery, ProcessorRecordFieldsAndFailures) {
  ScriptedCpu c;
  c.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 0xB));
  // Stepping 3, model 0xC, family 6, type 2, extended model 5, extended family 0x1A.
  c.Set(1, 0, {0x01A526C3, 4u << 16, (1u << 0) | (1u << 9), (1u << 4) | (1u << 26) | (1u << 28)});
  c.Set(2, 0, {0x665B5001, 0, 0, 0x00C30000});
  c.Set(4, 0, {3u << 26, 0, 0, 0});
  vp::testing::SetCpuProvider(&c);
  vp::VexaProcessorRecord r{};
  ASSERT_EQ(vp::vexa_own_GetProcessorRecord(&r), vp::vexaStsNoError);
  EXPECT_EQ(r.stepping, 3);
  EXPECT_EQ(r.model, 0xC);
  EXPECT_EQ(r.family, 6);
  EXPECT_EQ(r.processorType, 2);
  EXPECT_EQ(r.extendedModel, 5);
  EXPECT_EQ(r.extendedFamily, 0x1A);
  EXPECT_EQ(r.featuresEdx, (1u << 4) | (1u << 26) | (1u << 28));
  EXPECT_EQ(r.flags, cpu::kCpuFlagTsc | cpu::kCpuFlagSse2 | cpu::kCpuFlagHtt | cpu::kCpuFlagSse3 |
                         cpu::kCpuFlagSsse3);
  EXPECT_EQ(r.coresPerPackage, 4);
  EXPECT_EQ(r.leaf2Eax, 0x665B5001u);
  EXPECT_EQ(r.leaf2Edx, 0x00C30000u);

  EXPECT_EQ(vp::vexa_own_GetProcessorRecord(nullptr), vp::vexaStsNullPointer);
  ScriptedCpu none;
  none.SetHasCpuid(false);
  vp::testing::SetCpuProvider(&none);
  // 77 does not fit the four-bit stepping field, so a record that was overwritten shows.
  r.stepping = 77;
  EXPECT_EQ(vp::vexa_own_GetProcessorRecord(&r), vp::vexaStsCpuNotSupported);
  EXPECT_EQ(r.stepping, 77) << "the record is left as it was";
  EXPECT_EQ(vp::vexa_own_HasSse2(), 0);
  EXPECT_EQ(vp::vexa_own_GetCoresPerPackage(), 1);
}

TEST_F(CpuQuery, TimeStampCounterAdvances) {
  const uint64_t a = vp::vexa_own_ReadTsc();
  // Volatile keeps the loop from being optimised away, so time passes between the two reads.
  volatile uint64_t spin = 0;
  for (int i = 0; i < 100000; ++i) spin = spin + 1;
  EXPECT_NE(vp::vexa_own_ReadTsc(), a);
}

}  // namespace
