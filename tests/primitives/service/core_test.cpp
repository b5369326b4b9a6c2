// The service copy's aligned allocation (at every level) and its cache-size query.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/core_support.h"

namespace {

using namespace vexa::service;
namespace vst = vexa::service::testing;
using primstest::ScriptedCpu;
using service_test::AtLevel;

// Allocator hooks that record what the allocation core asks for; `fail` makes allocate return
// null. Installed for one test, the C runtime's put back afterwards.
struct Recorder {
  static inline std::vector<size_t> asked;
  static inline std::vector<void*> given;
  static inline std::vector<void*> released;
  static inline bool fail = false;
  static void* Allocate(size_t bytes) {
    asked.push_back(bytes);
    if (fail) return nullptr;
    void* p = std::malloc(bytes);
    given.push_back(p);
    return p;
  }
  static void Release(void* p) {
    released.push_back(p);
    std::free(p);
  }
};

class Allocation : public AtLevel {
 protected:
  void SetUp() override {
    AtLevel::SetUp();
    saved_ = vexa_own_memoryHooks;
    Recorder::asked.clear();
    Recorder::given.clear();
    Recorder::released.clear();
    Recorder::fail = false;
    vexa_own_memoryHooks.allocate = Recorder::Allocate;
    vexa_own_memoryHooks.release = Recorder::Release;
  }
  void TearDown() override {
    vexa_own_memoryHooks = saved_;
    AtLevel::TearDown();
  }
  VexaMemoryHooks saved_{};
};

bool Aligned64(const void* p) { return reinterpret_cast<uintptr_t>(p) % 64 == 0; }

// The block sits in the raw allocation of count + 72 bytes, at least one pointer above its start,
// with the raw pointer in the word just below it; vexasFree hands that pointer back.
TEST_P(Allocation, VectorBlocksAreAlignedAndReleasedThroughTheHooks) {
  struct Case {
    bool doubles;
    int32_t length;
    size_t bytes;
  };
  const Case cases[] = {{false, 1, 1},   {false, 63, 63},     {false, 64, 64},
                        {false, 65, 65}, {false, 4099, 4099}, {true, 1, 8},
                        {true, 9, 72},   {true, 1000, 8000},  {true, 0x01000000, 0x08000000}};
  for (const Case& c : cases) {
    Recorder::asked.clear();
    Recorder::given.clear();
    Recorder::released.clear();
    void* block = c.doubles ? static_cast<void*>(vexasMalloc_64f(c.length))
                            : static_cast<void*>(vexasMalloc_8u(c.length));
    ASSERT_NE(block, nullptr) << c.length;
    ASSERT_EQ(Recorder::asked, std::vector<size_t>{c.bytes + 72}) << c.length;
    EXPECT_TRUE(Aligned64(block));
    auto* raw = static_cast<uint8_t*>(Recorder::given[0]);
    auto* b = static_cast<uint8_t*>(block);
    EXPECT_GE(b, raw + sizeof(void*));
    EXPECT_LE(b + c.bytes, raw + c.bytes + 72);
    void* stored = nullptr;
    std::memcpy(&stored, b - sizeof(void*), sizeof stored);
    EXPECT_EQ(stored, raw);
    if (c.bytes <= (1u << 20)) std::memset(block, 0x5A, c.bytes);  // all of it is ours
    vexasFree(block);
    EXPECT_EQ(Recorder::released, std::vector<void*>{raw});
  }
}

// Lengths that are not positive, or whose byte count does not fit a signed 32-bit integer, give
// null without asking the allocator; a failing allocator gives null.
TEST_P(Allocation, VectorRefusals) {
  EXPECT_EQ(vexasMalloc_8u(0), nullptr);
  EXPECT_EQ(vexasMalloc_8u(-5), nullptr);
  EXPECT_EQ(vexasMalloc_64f(0), nullptr);
  EXPECT_EQ(vexasMalloc_64f(-1), nullptr);
  EXPECT_EQ(vexasMalloc_64f(0x10000000), nullptr);  // 2^31 bytes
  EXPECT_EQ(vexasMalloc_64f(INT32_MAX), nullptr);
  EXPECT_TRUE(Recorder::asked.empty());
  Recorder::fail = true;
  EXPECT_EQ(vexasMalloc_8u(100), nullptr);
  EXPECT_EQ(vexasMalloc_8u(INT32_MAX), nullptr);
  EXPECT_EQ(vexasMalloc_64f(3), nullptr);
  EXPECT_EQ(Recorder::asked, (std::vector<size_t>{172, size_t{INT32_MAX} + 72, 96}));
  vexasFree(nullptr);
  vexaiFree(nullptr);
  vexaFree(nullptr);
  EXPECT_TRUE(Recorder::released.empty());
}

TEST_P(Allocation, ImageStepAndSize) {
  struct Case {
    int32_t width, height;
    int32_t step;  // expected
    size_t bytes;  // asked of the allocator (without the 72), 0: not asked, null
  };
  const Case cases[] = {
      {5, 3, 64, 192},
      {8, 1, 64, 64},
      {9, 1, 128, 128},
      {1, 1, 64, 64},
      {640, 480, 5120, 2457600},
      {0, 3, 0, 0},
      {3, 0, 0, 0},
      {-1, 4, 0, 0},
      {4, -1, 0, 0},
      // Byte counts that do not fit: the row (width x 8 + 63), the image (step x height).
      {0x0FFFFFF9, 1, 0, 0},
      {0x10000000, 1, 0, 0},
      {1024, 0x40000, 0, 0},
      {INT32_MAX, INT32_MAX, 0, 0},
  };
  for (const Case& c : cases) {
    Recorder::asked.clear();
    int32_t step = -77;
    double* image = vexaiMalloc_64f_C1(c.width, c.height, &step);
    EXPECT_EQ(step, c.step) << c.width << "x" << c.height;
    if (c.bytes == 0) {
      EXPECT_EQ(image, nullptr) << c.width << "x" << c.height;
      EXPECT_TRUE(Recorder::asked.empty());
      continue;
    }
    ASSERT_NE(image, nullptr) << c.width << "x" << c.height;
    EXPECT_TRUE(Aligned64(image));
    EXPECT_EQ(Recorder::asked, std::vector<size_t>{c.bytes + 72});
    // The last byte of the last row is ours.
    reinterpret_cast<uint8_t*>(image)[c.bytes - 1] = 1;
    vexaiFree(image);
    EXPECT_EQ(Recorder::released.size(), 1u);
    Recorder::released.clear();
  }
}

TEST_P(Allocation, ImageNullStepAndFailingAllocator) {
  EXPECT_EQ(vexaiMalloc_64f_C1(5, 3, nullptr), nullptr);
  EXPECT_EQ(vexaiMalloc_64f_C1(0, 3, nullptr), nullptr);
  EXPECT_TRUE(Recorder::asked.empty());
  Recorder::fail = true;
  int32_t step = 0;
  // Out of memory: null, with the step already stored.
  EXPECT_EQ(vexaiMalloc_64f_C1(17, 2, &step), nullptr);
  EXPECT_EQ(step, 192);
  EXPECT_EQ(Recorder::asked, std::vector<size_t>{384 + 72});
}

INSTANTIATE_TEST_SUITE_P(Levels, Allocation, ::testing::ValuesIn(service_test::AllLevels()),
                         service_test::LevelParamName);

// vexaMalloc itself: not positive gives null; the C runtime's allocator by default.
TEST(AllocationCore, DefaultHooksAndNonPositiveCounts) {
  EXPECT_EQ(vexaMalloc(0), nullptr);
  EXPECT_EQ(vexaMalloc(-64), nullptr);
  for (int32_t n : {1, 7, 64, 100000}) {
    void* p = vexaMalloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(Aligned64(p));
    std::memset(p, 0, static_cast<size_t>(n));
    vexaFree(p);
  }
}

// The cache-size query, for presented processors. Each case starts afresh (SetCpuProvider forgets
// the kept answer); the second query returns the kept answer even after the processor changed.
class CacheSize : public ::testing::Test {
 protected:
  void TearDown() override { service_test::RestoreMachine(); }
};

TEST_F(CacheSize, ByProcessor) {
  struct Case {
    const char* what;
    bool hasCpuid;
    const char* vendor;
    uint32_t maxLeaf;
    std::vector<std::pair<uint32_t, vexa::cpu::CpuidRegs>> leaf4;  // subleaf, registers
    uint32_t leaf2Eax;
    VexaStatus status;
    int32_t size;
  };
  // Leaf 4: EAX type (1 data, 2 instruction, 3 unified), EBX line-1 | partitions-1 << 12 |
  // ways-1 << 22, ECX sets-1.
  const vexa::cpu::CpuidRegs l1d{1 | (1u << 5), 63 | (7u << 22), 63, 0};                // 32 KiB
  const vexa::cpu::CpuidRegs l1i{2 | (1u << 5), 63 | (7u << 22), 255, 0};               // 128 KiB
  const vexa::cpu::CpuidRegs l2{3 | (2u << 5), 63 | (1u << 12) | (7u << 22), 1023, 0};  // 1 MiB
  const vexa::cpu::CpuidRegs end{0, 0, 0, 0};
  const Case cases[] = {
      {"no CPUID", false, "GenuineKolva", 0x10, {}, 0, 36, 0},
      {"another vendor", true, "OtherVendorX", 0x10, {{0, l2}, {1, end}}, 0, 36, 0},
      {"highest leaf 1", true, "GenuineKolva", 1, {}, 0x4401, 36, 0},
      {"leaf 4 largest", true, "GenuineKolva", 4, {{0, l1d}, {1, l2}, {2, end}}, 0, 0, 1 << 20},
      {"instruction cache skipped",
       true,
       "GenuineKolva",
       0xB,
       {{0, l1d}, {1, l1i}, {2, end}},
       0,
       0,
       32 << 10},
      {"leaf 4 none", true, "GenuineKolva", 4, {{0, end}}, 0x4401, 37, 0},
      {"only instruction caches", true, "GenuineKolva", 4, {{0, l1i}, {1, end}}, 0, 37, 0},
      {"leaf 2 descriptor", true, "GenuineKolva", 3, {}, 0x4401, 0, 1 << 20},
      // This copy's descriptor table starts at 512 KiB.
      {"leaf 2 smallest descriptor", true, "GenuineKolva", 2, {}, 0x4301, 0, 512 << 10},
      {"leaf 2 below the table", true, "GenuineKolva", 2, {}, 0x2101, 37, 0},
      {"leaf 2 no match", true, "GenuineKolva", 2, {}, 0x0101, 37, 0},
      {"leaf 2 two iterations", true, "GenuineKolva", 2, {}, 0x4402, 37, 0},
  };
  for (const Case& c : cases) {
    ScriptedCpu cpu;
    cpu.SetHasCpuid(c.hasCpuid);
    cpu.Set(0, 0, ScriptedCpu::Vendor(c.vendor, c.maxLeaf));
    for (const auto& [sub, regs] : c.leaf4) cpu.Set(4, sub, regs);
    cpu.Set(2, 0, {c.leaf2Eax, 0, 0, 0});
    vst::SetCpuProvider(&cpu);
    int32_t size = -1;
    EXPECT_EQ(vexaGetMaxCacheSize(&size), c.status) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
    // Kept: a changed answer is not seen.
    cpu.Set(2, 0, {0x4D01, 0, 0, 0});
    cpu.Set(4, 0, l2);
    cpu.SetHasCpuid(true);
    size = -1;
    EXPECT_EQ(vexaGetMaxCacheSize(&size), c.status) << c.what;
    EXPECT_EQ(size, c.size) << c.what;
    vst::SetCpuProvider(nullptr);
  }
  EXPECT_EQ(vexaGetMaxCacheSize(nullptr), vexaStsNullPointer);
}

// The machine's own processor is not the maker's: no cache size, so nothing streams.
TEST_F(CacheSize, MachinesOwnProcessorReportsNone) {
  int32_t size = -1;
  EXPECT_EQ(vexaGetMaxCacheSize(&size), vexaStsCpuNotSupported);
  EXPECT_EQ(size, 0);
}

}  // namespace
