// The service copy's processor detection and level choice: presented processors to level, status
// and feature mask, the feature query's record, and the machine's own processor.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/core_support.h"

namespace {

using namespace vexa::service;
namespace vst = vexa::service::testing;
using primstest::ScriptedCpu;

constexpr uint32_t Bit(int b) { return uint32_t{1} << b; }

// Leaf 1 EDX: MMX, SSE, SSE2. ECX: SSE3, SSSE3, MOVBE, SSE4.1, SSE4.2, FMA, OSXSAVE, AVX.
constexpr uint32_t kSse2Edx = Bit(23) | Bit(25) | Bit(26);
// SSSE3 is presented together with SSE3, as bits 0 and 9, which gives 0x201. The "movbe without
// ssse3" row later presents bit 0 by itself.
constexpr uint32_t kSsse3 = Bit(0) | Bit(9);
constexpr uint32_t kMovbe = Bit(22);
// Contains the SSSE3 group but not MOVBE, so the plain "sse4.1" row also shows that this level is
// reached without MOVBE, although the MOVBE level ranks below it.
constexpr uint32_t kSse41 = kSsse3 | Bit(19) | Bit(20);
constexpr uint32_t kFma = Bit(12);
// OSXSAVE (bit 27) and AVX (bit 28) travel together here; the "avx without osxsave" row clears bit
// 27 again to separate them.
constexpr uint32_t kAvx = Bit(27) | Bit(28);
// Leaf 7 EBX: BMI1, AVX2, BMI2.
constexpr uint32_t kAvx2Group = Bit(3) | Bit(5) | Bit(8);
// Bits 0 to 2: x87, SSE and YMM state enabled by the operating system. AVX needs both bit 1 and
// bit 2, so 0x3 and 0x5 each make it unusable.
constexpr uint64_t kXcr0Avx = 0x7;

// One presented processor and the result expected for it. The defaults describe an SSE2-only
// processor of the maker's; level and status have no default and must be set before a row is used.
struct Processor {
  const char* name;
  bool hasCpuid = true;
  const char* vendor = "GenuineKolva";
  uint32_t maxLeaf = 0xD;
  uint32_t l1Eax = 0x000306A9;
  uint32_t l1Ecx = 0;
  uint32_t l1Edx = kSse2Edx;
  uint32_t l7Ebx = 0;
  uint64_t xcr0 = kXcr0Avx;
  VexaLevel level;
  VexaStatus status;
};

// Leaf 7 is scripted even when maxLeaf is below 7, so a detection that ignored the highest leaf
// would see the AVX2 bits and fail the "highest leaf 6" row.
void Present(ScriptedCpu& cpu, const Processor& p) {
  cpu.SetHasCpuid(p.hasCpuid);
  cpu.Set(0, 0, ScriptedCpu::Vendor(p.vendor, p.maxLeaf));
  cpu.Set(1, 0, {p.l1Eax, 0, p.l1Ecx, p.l1Edx});
  cpu.Set(7, 0, {0, p.l7Ebx, 0, 0});
  cpu.SetXcr0(p.xcr0);
}

// The provider, the kept mask and the chosen level outlive a single test, so each test must give
// them back. TearDown also runs after a failed ASSERT has returned early.
class Detection : public ::testing::Test {
 protected:
  void TearDown() override { service_test::RestoreMachine(); }
};

// Fills the three fields that differ in every fresh row, leaving the rest at the SSE2-only
// defaults.
Processor P(const char* name, VexaLevel level, VexaStatus status) {
  Processor p;
  p.name = name;
  p.level = level;
  p.status = status;
  return p;
}

// Rows build on each other: p keeps its earlier edits until it is reassigned from P(). Moving or
// removing a row can therefore change what the following rows present.
std::vector<Processor> Processors() {
  std::vector<Processor> v;
  const uint32_t avx2Ecx = kSse41 | kMovbe | kFma | kAvx;
  // Takes p by value, so later edits to p leave the stored rows unchanged.
  auto add = [&](Processor p) { v.push_back(p); };
  Processor p = P("avx2 with os support", vexaLevelAvx2, vexaStsNoError);
  p.l1Ecx = avx2Ecx;
  p.l7Ebx = kAvx2Group;
  add(p);
  // Without usable YMM state the level drops past AVX to SSE4.1, although every processor bit for
  // AVX2 is still presented.
  p.name = "avx2 without xcr0 bit 2", p.xcr0 = 0x3, p.level = vexaLevelSse41;
  add(p);
  p.name = "avx2 without xcr0 bit 1", p.xcr0 = 0x5;
  add(p);
  // XCR0 is complete again, so the missing OSXSAVE bit is the sole reason for SSE4.1, the level
  // carried over from the rows above.
  p.name = "avx without osxsave", p.xcr0 = kXcr0Avx, p.l1Ecx = avx2Ecx & ~Bit(27);
  add(p);
  // The AVX2 level needs AVX2, FMA, BMI1 and BMI2 together. This row and the next two each take
  // one away and must land on AVX.
  p = P("avx2 without fma", vexaLevelAvx, vexaStsNoError);
  p.l1Ecx = avx2Ecx & ~kFma;
  p.l7Ebx = kAvx2Group;
  add(p);
  p.name = "avx2 without bmi2", p.l1Ecx = avx2Ecx, p.l7Ebx = Bit(3) | Bit(5);
  add(p);
  p.name = "avx2 without bmi1", p.l7Ebx = Bit(5) | Bit(8);
  add(p);
  p.name = "avx alone", p.l7Ebx = 0;
  add(p);
  // The AVX2 bits of leaf 7 count only where the processor has leaf 7.
  p.name = "highest leaf 6", p.maxLeaf = 6, p.l7Ebx = kAvx2Group;
  add(p);
  p = P("sse4.1", vexaLevelSse41, vexaStsNoError);
  p.l1Ecx = kSse41;
  add(p);
  // The AVX-512 bits choose nothing.
  p.name = "sse4.1 with avx-512 bits", p.l7Ebx = Bit(16) | Bit(28) | Bit(27);
  add(p);
  p = P("ssse3 with movbe", vexaLevelMovbe, vexaStsNoError);
  p.l1Ecx = kSsse3 | kMovbe;
  add(p);
  p = P("ssse3 alone", vexaLevelSsse3, vexaStsNoError);
  p.l1Ecx = kSsse3;
  add(p);
  // SSE3 and MOVBE without bit 9: MOVBE raises the level only on top of SSSE3, so this stays at
  // SSE2.
  p = P("movbe without ssse3", vexaLevelSse2, vexaStsNoError);
  p.l1Ecx = kMovbe | Bit(0);
  add(p);
  p = P("sse2 only", vexaLevelSse2, vexaStsNoError);
  add(p);
  // MMX and SSE remain but SSE2 is gone. The status is still no error, because it reflects the
  // vendor and not how low the level is.
  p = P("no sse2", vexaLevelGeneric, vexaStsNoError);
  p.l1Edx = Bit(23) | Bit(25);
  add(p);
  // A foreign vendor changes the status alone; the level is chosen from the feature bits as for
  // the maker's own processors.
  p = P("another vendor with avx2", vexaLevelAvx2, vexaStsForeignCpu);
  p.vendor = "OtherVendorX";
  p.l1Ecx = avx2Ecx;
  p.l7Ebx = kAvx2Group;
  add(p);
  p.name = "another vendor with sse2 only", p.l1Ecx = 0, p.l7Ebx = 0, p.level = vexaLevelSse2;
  add(p);
  // The vendor and AVX2 bits are scripted but cannot be read without CPUID, so the result is the
  // generic level and the foreign status.
  p = P("no cpuid", vexaLevelGeneric, vexaStsForeignCpu);
  p.hasCpuid = false;
  p.l1Ecx = avx2Ecx;
  p.l7Ebx = kAvx2Group;
  add(p);
  return v;
}

TEST_F(Detection, PresentedProcessorsToLevelAndStatus) {
  for (const Processor& p : Processors()) {
    ScriptedCpu cpu;
    Present(cpu, p);
    vst::SetCpuProvider(&cpu);
    // A planted index: a vexaInit that failed to store its choice would be caught by the rows
    // expecting another level.
    vexa_own_cpuIndex.store(3);
    EXPECT_EQ(vexaInit(), p.status) << p.name;
    EXPECT_EQ(vexa_own_cpuIndex.load(), p.level) << p.name;
    // Again: the same level and status from the kept mask.
    EXPECT_EQ(vexaInit(), p.status) << p.name;
    EXPECT_EQ(vexa_own_cpuIndex.load(), p.level) << p.name;
    // Cleared before cpu goes out of scope at the end of the iteration, since the provider is held
    // by address.
    vst::SetCpuProvider(nullptr);
  }
}

// Each bit of the mask from its source alone, on a processor of the maker's with leaf 7 and the
// extended leaves.
TEST_F(Detection, EachMaskBitFromItsSource) {
  enum Source { L1Ecx, L1Edx, L7Ebx, ExtEcx };
  struct Row {
    int maskBit;
    Source source;
    uint32_t bits;
  };
  // For example, {6, L1Ecx, Bit(19)} presents only SSE4.1 in leaf 1 ECX and expects the mask 0x40.
  // Mask bits 8, 9, 12, 15 and 31 depend on more than one source and are covered by the next test.
  const Row rows[] = {
      {0, L1Edx, Bit(23)},  {1, L1Edx, Bit(25)},  {2, L1Edx, Bit(26)},  {3, L1Ecx, Bit(0)},
      {4, L1Ecx, Bit(9)},   {5, L1Ecx, Bit(22)},  {6, L1Ecx, Bit(19)},  {7, L1Ecx, Bit(20)},
      {10, L1Ecx, Bit(25)}, {11, L1Ecx, Bit(1)},  {13, L1Ecx, Bit(30)}, {14, L1Ecx, Bit(29)},
      {16, L7Ebx, Bit(19)}, {17, L7Ebx, Bit(18)}, {18, ExtEcx, Bit(8)}, {19, L7Ebx, Bit(29)},
      {20, L7Ebx, Bit(16)}, {21, L7Ebx, Bit(28)}, {22, L7Ebx, Bit(27)},
  };
  for (const Row& r : rows) {
    ScriptedCpu cpu;
    cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
    // The highest extended leaf must reach 0x80000001, or the ExtEcx row's leaf would not be
    // consulted.
    cpu.Set(0x80000000u, 0, {0x80000001u, 0, 0, 0});
    cpu.Set(1, 0, {0x000306A9, 0, r.source == L1Ecx ? r.bits : 0, r.source == L1Edx ? r.bits : 0});
    cpu.Set(7, 0, {0, r.source == L7Ebx ? r.bits : 0, 0, 0});
    cpu.Set(0x80000001u, 0, {0, 0, r.source == ExtEcx ? r.bits : 0, 0});
    vst::SetCpuProvider(&cpu);
    uint64_t mask = 0;
    ASSERT_EQ(vexaGetCpuFeatures(&mask, nullptr), vexaStsNoError);
    // Comparing the whole mask also proves that the source bit sets no other mask bit.
    EXPECT_EQ(mask, uint64_t{1} << r.maskBit) << "bit " << r.maskBit;
    vst::SetCpuProvider(nullptr);
  }
}

// The bits that need several sources, and those whose leaf the processor lacks.
TEST_F(Detection, CombinedAndAbsentLeaves) {
  struct Row {
    const char* name;
    uint32_t maxLeaf, maxExtended, l1Eax, l1Ecx, l7Ebx, ext1Ecx, leaf20000001Edx;
    uint64_t xcr0;
    uint64_t mask;
  };
  // Bit 8 follows the processor's AVX report, while bit 9 also needs the operating system's YMM
  // state; with XCR0 at 0x3 only bit 8 remains.
  const uint64_t avxBits = (uint64_t{1} << 8) | (uint64_t{1} << 9);
  // The family is bits 8 to 11 of leaf 1 EAX: 0xB00 is family 11 model 0, 0xB10 family 11 model 1,
  // and 0x600 family 6. The AVX2 group row has XCR0 at 0, so mask bit 15 does not depend on
  // operating system support.
  const Row rows[] = {
      {"avx usable", 7, 0, 0x306A9, kAvx, 0, 0, 0, 0x7, avxBits},
      {"avx, xcr0 without ymm", 7, 0, 0x306A9, kAvx, 0, 0, 0, 0x3, uint64_t{1} << 8},
      {"avx2 group", 7, 0, 0x306A9, kFma, kAvx2Group, 0, 0, 0, uint64_t{1} << 15},
      {"leaf 7 absent", 6, 0, 0x306A9, kFma, kAvx2Group | Bit(19) | Bit(16), 0, 0, 0, 0},
      {"extended leaf absent", 7, 0x80000000u, 0x306A9, 0, 0, Bit(8), 0, 0, 0},
      {"family 11 vector extension", 7, 0, 0xB00, 0, 0, 0, Bit(1), 0, uint64_t{1} << 12},
      {"family 11 model 1", 7, 0, 0xB10, 0, 0, 0, 0, 0, uint64_t{1} << 31},
      {"0x20000001 ignored off family 11", 7, 0, 0x600, 0, 0, 0, Bit(1), 0, 0},
  };
  for (const Row& r : rows) {
    ScriptedCpu cpu;
    cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", r.maxLeaf));
    cpu.Set(0x80000000u, 0, {r.maxExtended, 0, 0, 0});
    cpu.Set(1, 0, {r.l1Eax, 0, r.l1Ecx, 0});
    cpu.Set(7, 0, {0, r.l7Ebx, 0, 0});
    cpu.Set(0x80000001u, 0, {0, 0, r.ext1Ecx, 0});
    cpu.Set(0x20000001u, 0, {0, 0, 0, r.leaf20000001Edx});
    cpu.SetXcr0(r.xcr0);
    vst::SetCpuProvider(&cpu);
    uint64_t mask = 0;
    ASSERT_EQ(vexaGetCpuFeatures(&mask, nullptr), vexaStsNoError) << r.name;
    EXPECT_EQ(mask, r.mask) << r.name;
    vst::SetCpuProvider(nullptr);
  }
}

TEST_F(Detection, FeatureQueryRecordAndErrors) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
  cpu.Set(1, 0, {0x306A9, 0x11, kSse41, kSse2Edx});
  cpu.Set(4, 2, {0xA1, 0xB2, 0xC3, 0xD4});
  vst::SetCpuProvider(&cpu);
  // On entry, slot 0 names a leaf and slot 2 a subleaf, here leaf 4 subleaf 2. They count only
  // when the mask carries the tag; otherwise the record is filled from leaf 1.
  uint32_t info[4] = {4, 0, 2, 0};
  uint64_t mask = 0;
  ASSERT_EQ(vexaGetCpuFeatures(&mask, info), vexaStsNoError);
  EXPECT_EQ(info[0], 0x306A9u);  // leaf 1 without the tag
  EXPECT_EQ(info[2], kSse41);
  uint32_t tagged[4] = {4, 0, 2, 0};
  // The tag is exactly the mask's eight bytes, copied without the terminating zero.
  std::memcpy(&mask, "getinfoa", 8);
  ASSERT_EQ(vexaGetCpuFeatures(&mask, tagged), vexaStsNoError);
  EXPECT_EQ(std::vector<uint32_t>(tagged, tagged + 4),
            (std::vector<uint32_t>{0xA1, 0xB2, 0xC3, 0xD4}));
  EXPECT_EQ(mask & 0x7, 0x7u);
  EXPECT_EQ(vexaGetCpuFeatures(nullptr, info), vexaStsNullPointer);

  ScriptedCpu none;
  none.SetHasCpuid(false);
  vst::SetCpuProvider(&none);
  uint64_t untouched = 0x1234;
  uint32_t record[4] = {9, 9, 9, 9};
  EXPECT_EQ(vexaGetCpuFeatures(&untouched, record), vexaStsCpuNotSupported);
  // The missing CPUID is reported ahead of the null mask, which gives the null pointer status when
  // CPUID exists.
  EXPECT_EQ(vexaGetCpuFeatures(nullptr, nullptr), vexaStsCpuNotSupported);
  EXPECT_EQ(untouched, 0x1234u);
  EXPECT_EQ(record[0], 9u);
}

// A processor that records the leaves it is asked, answering from a scripted one.
class LeafRecorder final : public vexa::cpu::CpuProvider {
 public:
  // Holds a reference, so the scripted processor must outlive the recorder.
  explicit LeafRecorder(const ScriptedCpu& answers) : answers_(answers) {}
  bool HasCpuid() const override { return answers_.HasCpuid(); }
  vexa::cpu::CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    asked_.insert(leaf);
    return answers_.Cpuid(leaf, subleaf);
  }
  uint64_t Xgetbv(uint32_t index) const override { return answers_.Xgetbv(index); }
  bool Asked(uint32_t leaf) const { return asked_.count(leaf) != 0; }

 private:
  const ScriptedCpu& answers_;
  // Mutable because the interface's Cpuid is const yet has to note each leaf.
  mutable std::set<uint32_t> asked_;
};

// Leaves the processor lacks are never asked: leaf 7 below a highest leaf of 7, leaf 0x80000001
// below a highest extended leaf of 0x80000001, leaf 0x20000001 off family 11.
TEST_F(Detection, LeavesTheProcessorLacksAreNotAsked) {
  ScriptedCpu answers;
  answers.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 6));
  answers.Set(0x80000000u, 0, {0x80000000u, 0, 0, 0});
  answers.Set(1, 0, {0x306A9, 0, kSse41 | kFma | kAvx, kSse2Edx});
  answers.Set(7, 0, {0, kAvx2Group, 0, 0});
  answers.SetXcr0(kXcr0Avx);
  LeafRecorder cpu(answers);
  vst::SetCpuProvider(&cpu);
  EXPECT_EQ(vexaInit(), vexaStsNoError);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vexaLevelAvx);
  // Shows that detection really went through the recorder, which gives the three negative checks
  // below their meaning.
  EXPECT_TRUE(cpu.Asked(1));
  EXPECT_FALSE(cpu.Asked(7));
  EXPECT_FALSE(cpu.Asked(0x80000001u));
  EXPECT_FALSE(cpu.Asked(0x20000001u));
}

// Detection runs once per processor: a changed answer is not seen until the provider changes.
TEST_F(Detection, MaskIsKept) {
  ScriptedCpu cpu;
  cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 7));
  cpu.Set(1, 0, {0x306A9, 0, kSsse3, kSse2Edx});
  vst::SetCpuProvider(&cpu);
  EXPECT_EQ(vexaInit(), vexaStsNoError);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vexaLevelSsse3);
  cpu.Set(1, 0, {0x306A9, 0, kSse41, kSse2Edx});
  EXPECT_EQ(vexaInit(), vexaStsNoError);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vexaLevelSsse3);
  // Setting the same provider again is enough to drop the kept mask; the address need not change.
  vst::SetCpuProvider(&cpu);
  EXPECT_EQ(vexaInit(), vexaStsNoError);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vexaLevelSse41);
}

TEST_F(Detection, MachinesOwnProcessor) {
  const VexaStatus status = vexaInit();
  // No real processor reports the maker's vendor string.
  EXPECT_EQ(status, vexaStsForeignCpu);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vst::NativeLevel());
  // Valid levels run from 0 to vexaLevelCount - 1, so the values just outside both ends are
  // refused. The generic level can be forced on any machine.
  EXPECT_FALSE(vst::ForceLevel(-1));
  EXPECT_FALSE(vst::ForceLevel(vexaLevelCount));
  EXPECT_TRUE(vst::ForceLevel(vexaLevelGeneric));
}

}  // namespace
