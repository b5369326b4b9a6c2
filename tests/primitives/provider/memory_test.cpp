// The signal memory functions at every level the machine runs, against memmove and memset.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "primitives/provider/core/core_levels.h"
#include "primitives/provider/signal/memory_levels.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"

namespace {

namespace vp = vexa::provider;
using provider_test::AtLevel;
using vexa::common::VexaStatus;

// Sample counts around every block size and threshold: pieces, 64- and 128-byte blocks, 16 KiB and
// 32 KiB (the AVX levels' loop and string-move thresholds), 128 KiB, 512 KiB and 1 MiB.
const int32_t kLengths[] = {1,    2,    3,    7,     8,     15,    16,    17,     31,     32,
                            33,   63,   64,   65,    127,   128,   129,   255,    256,    1000,
                            8191, 8192, 8193, 16383, 16384, 16385, 65537, 262145, 524288, 524289};

class Memory : public AtLevel {};

TEST_P(Memory, Copy16sMatchesMemmoveOverlappingEitherWay) {
  // Shifts in samples of the destination against the source, and byte misalignments.
  const int32_t kShifts[] = {0, 1, -1, 3, -3, 8, -8, 64, -64, 4096, -4096, 20000, -20000};
  for (int32_t len : kLengths) {
    // Each length its own buffer: the checks walk all of it, and under ThreadSanitizer a buffer
    // sized for the longest run made this test take over a minute.
    primstest::GuardedBuffer buf(size_t{2} * len * 2 + 4 * 20000 * 2 + 4096);
    for (int32_t shift : kShifts) {
      for (int misalign : {0, 1}) {
        if (len > 70000 && shift % 64 != 0) continue;  // the large ones at a few shifts
        buf.Fill(static_cast<uint32_t>(len * 31 + shift));
        uint8_t* base = buf.data() + 2 * 20000 * 2 + misalign;
        auto* src = reinterpret_cast<int16_t*>(base);
        int16_t* dst = src + shift;
        std::vector<uint8_t> want = buf.Snapshot();
        std::memmove(buf.In(want, dst), buf.In(want, src), static_cast<size_t>(len) * 2);
        ASSERT_EQ(vp::vexasCopy_16s(src, dst, len), vp::vexaStsNoError);
        ASSERT_TRUE(buf.Equals(want)) << "len " << len << " shift " << shift << " +" << misalign;
      }
    }
  }
}

// Byte counts at every edge of the small-block pieces (2, 4, 8, 16, 32, 64 and 128 bytes), with odd
// counts beside them, then the kernels' thresholds (up to 2 MiB + 3).
const int32_t kByteLengths[] = {1,     2,     3,     4,      5,      8,       9,      16,
                                17,    31,    32,    33,     64,     65,      100,    127,
                                128,   129,   255,   256,    257,    4097,    16383,  16384,
                                32767, 32768, 32769, 131073, 524289, 1048581, 2097155};

TEST_P(Memory, Copy8uCopiesExactlyLenBytes) {
  for (int32_t len : kByteLengths) {
    primstest::GuardedBuffer buf(size_t{2} * len + 8192);
    for (int sa : {0, 1, 4, 8}) {
      for (int da : {0, 3, 16}) {
        buf.Fill(static_cast<uint32_t>(len + sa * 7 + da));
        uint8_t* src = buf.data() + sa;
        uint8_t* dst = buf.end() - len - da;
        std::vector<uint8_t> want = buf.Snapshot();
        std::memcpy(buf.In(want, dst), buf.In(want, src), static_cast<size_t>(len));
        ASSERT_EQ(vp::vexasCopy_8u(src, dst, len), vp::vexaStsNoError);
        ASSERT_TRUE(buf.Equals(want)) << "len " << len << " src+" << sa << " dst+" << da;
      }
    }
  }
}

TEST_P(Memory, Zero16sClearsExactlyLenSamples) {
  primstest::GuardedBuffer buf(2 * (0x100001 + 64));
  for (int32_t len :
       {1, 2, 3, 8, 9, 33, 64, 65, 129, 1000, 16384, 16385, 262145, 0x100000, 0x100001}) {
    for (int misalign : {0, 1, 2, 6, 30}) {
      buf.Fill(static_cast<uint32_t>(len + misalign));
      uint8_t* dst = buf.end() - 2 * len - misalign;
      std::vector<uint8_t> want = buf.Snapshot();
      std::memset(buf.In(want, dst), 0, static_cast<size_t>(len) * 2);
      ASSERT_EQ(vp::vexasZero_16s(reinterpret_cast<int16_t*>(dst), len), vp::vexaStsNoError);
      ASSERT_TRUE(buf.Equals(want)) << "len " << len << " +" << misalign;
    }
  }
}

// Each level's kernels called directly, below the variants' short-block shortcut too: every count
// up to 300 and the kernels' thresholds, sources and destinations at every offset class (on 16
// bytes, 4, 8 or 12 past it, odd) and, for the copies, at page-offset distances on both sides of
// the SSE4.1 kernel's direction rule; the moves with overlaps either way.
struct KernelSet {
  int level;
  void (*copy)(const void*, void*, int32_t);
  void (*move)(const void*, void*, int32_t);
  void (*zero)(void*, int32_t);
};
const KernelSet kKernelSets[] = {
    {0, vp::vexa_own_CopyBytes_generic, nullptr, vp::vexa_own_ZeroBytes_generic},
    {1, vp::vexa_own_CopyBytes_sse3, vp::vexa_own_MoveBytes_sse3, vp::vexa_own_ZeroBytes_sse3},
    {2, vp::vexa_own_CopyBytes_ssse3, vp::vexa_own_MoveBytes_ssse3, vp::vexa_own_ZeroBytes_ssse3},
    {4, vp::vexa_own_CopyBytes_sse41, vp::vexa_own_MoveBytes_sse41, vp::vexa_own_ZeroBytes_sse41},
    {5, vp::vexa_own_CopyBytes_avx, vp::vexa_own_MoveBytes_avx, vp::vexa_own_ZeroBytes_avx},
    {5, vp::vexa_own_MoveBytesString_avx, vp::vexa_own_MoveBytesSelect_avx,
     vp::vexa_own_ZeroBytesNT_avx},
    {6, vp::vexa_own_CopyBytes_avx2, vp::vexa_own_MoveBytes_avx2, vp::vexa_own_ZeroBytes_avx2},
    {7, vp::vexa_own_CopyBytes_avx512, vp::vexa_own_MoveBytes_avx512,
     vp::vexa_own_ZeroBytes_avx512},
};

std::vector<int32_t> KernelCounts() {
  std::vector<int32_t> v;
  for (int32_t n = 1; n <= 300; ++n) v.push_back(n);
  for (int32_t n :
       {511, 512, 513, 4095, 4096, 4097, 16383, 16384, 16385, 32767, 32768, 32769, 65600})
    v.push_back(n);
  return v;
}

TEST(MemoryKernels, EveryKernelAtEveryCountAndOffset) {
  const int native = vp::testing::NativeLevel();
  for (int32_t n : KernelCounts()) {
    const bool large = n > 300;
    // Sources at the start of the buffer, destinations from the next page but one on.
    const size_t dstBase = (static_cast<size_t>(n) + 64 + 4095) / 4096 * 4096;
    primstest::GuardedBuffer copies(dstBase + 8200 + static_cast<size_t>(n));
    primstest::GuardedBuffer moves(static_cast<size_t>(n) + 700);
    for (const KernelSet& k : kKernelSets) {
      if (k.level > native) continue;
      for (int sa : {0, 4, 8, 12, 1}) {
        // Destination offsets: on 16 bytes, odd, and page offsets that put the source 0, 100,
        // 200 and -100, -4000 bytes off the destination's place in its page.
        for (int da : {0, 3, 4096 + sa, 4096 + sa - 100, 4096 + sa - 200, 4096 + sa + 100,
                       4096 + sa + 4000}) {
          if (large && da > 16 && da != 4096 + sa && da != 4096 + sa - 200) continue;
          copies.Fill(static_cast<uint32_t>(n * 13 + sa * 7 + da));
          uint8_t* src = copies.data() + sa;
          uint8_t* dst = copies.data() + dstBase + da;
          std::vector<uint8_t> want = copies.Snapshot();
          std::memcpy(copies.In(want, dst), copies.In(want, src), static_cast<size_t>(n));
          k.copy(src, dst, n);
          ASSERT_TRUE(copies.Equals(want))
              << "copy, level " << k.level << " count " << n << " src+" << sa << " dst+" << da;
          std::memset(copies.In(want, dst), 0, static_cast<size_t>(n));
          k.zero(dst, n);
          ASSERT_TRUE(copies.Equals(want))
              << "zero, level " << k.level << " count " << n << " +" << da;
        }
      }
      if (!k.move) continue;
      for (int shift : {1, -1, 3, -3, 17, -17, 64, -64, 200, -200, 300, -300}) {
        if (large && shift % 64 != 0 && shift != 300) continue;
        for (int sa : {0, 1, 8}) {
          moves.Fill(static_cast<uint32_t>(n * 11 + shift + sa));
          uint8_t* src = moves.data() + 320 + sa;
          uint8_t* dst = src + shift;
          std::vector<uint8_t> want = moves.Snapshot();
          std::memmove(moves.In(want, dst), moves.In(want, src), static_cast<size_t>(n));
          k.move(src, dst, n);
          ASSERT_TRUE(moves.Equals(want))
              << "move, level " << k.level << " count " << n << " shift " << shift << " src+" << sa;
        }
      }
    }
  }
}

TEST_P(Memory, StatusesWriteNothing) {
  primstest::GuardedBuffer buf(4096);
  buf.Fill(7);
  const std::vector<uint8_t> before = buf.Snapshot();
  auto* p = reinterpret_cast<int16_t*>(buf.data());
  auto* q = reinterpret_cast<int16_t*>(buf.data() + 2048);
  struct {
    int32_t len;
    VexaStatus status;
  } const sizes[] = {{0, -6},
                     {-1, -6},
                     {INT_MIN, -6},
                     // 2 x len leaves 32 bits: refused, not wrapped into a short copy.
                     {1 << 30, -6},
                     {(1 << 30) + 1, -6},
                     {INT_MAX, -6}};
  for (const auto& s : sizes) {
    EXPECT_EQ(vp::vexasCopy_16s(p, q, s.len), s.status) << s.len;
    EXPECT_EQ(vp::vexasZero_16s(q, s.len), s.status) << s.len;
    if (s.len <= 0) {
      EXPECT_EQ(vp::vexasCopy_8u(buf.data(), buf.data() + 2048, s.len), -6);
    }
    // The null test comes first.
    EXPECT_EQ(vp::vexasCopy_16s(nullptr, q, s.len), -8);
    EXPECT_EQ(vp::vexasCopy_16s(p, nullptr, s.len), -8);
    EXPECT_EQ(vp::vexasZero_16s(nullptr, s.len), -8);
    EXPECT_EQ(vp::vexasCopy_8u(nullptr, buf.data(), s.len), -8);
    EXPECT_EQ(vp::vexasCopy_8u(buf.data(), nullptr, s.len), -8);
  }
  EXPECT_TRUE(buf.Equals(before));
  EXPECT_EQ(vp::vexasCopy_16s(p, p, 1000), 0);
  EXPECT_TRUE(buf.Equals(before));
}

TEST_P(Memory, Malloc16sAlignedAndLimited) {
  EXPECT_EQ(vp::vexasMalloc_16s(0), nullptr);
  EXPECT_EQ(vp::vexasMalloc_16s(-5), nullptr);
  EXPECT_EQ(vp::vexasMalloc_16s(1 << 30), nullptr);
  EXPECT_EQ(vp::vexasMalloc_16s(INT_MAX), nullptr);
  vp::vexasFree(nullptr);
  for (int32_t len : {1, 33, 4098}) {
    int16_t* p = vp::vexasMalloc_16s(len);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    ASSERT_EQ(vp::vexasZero_16s(p, len), 0);
    EXPECT_EQ(p[len - 1], 0);
    vp::vexasFree(p);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Memory, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

// A maker processor with the machine's own features: leaf 2 reports 512 KiB (descriptor 0xD0),
// leaf 4 a 1 MiB unified cache, so every streaming path opens for large enough blocks.
class MakerMemory : public AtLevel {
 protected:
  void SetUp() override {
    AtLevel::SetUp();
    if (IsSkipped()) return;
    const vexa::cpu::CpuidRegs l0 = vexa::cpu::NativeCpu().Cpuid(0, 0);
    cpu_.Set(0, 0, primstest::ScriptedCpu::Vendor("GenuineKolva", l0.eax < 4 ? 4 : l0.eax));
    cpu_.Set(2, 0, {0x000000D0u << 8 | 1, 0, 0, 0});
    cpu_.Set(4, 0, {3, 63 | (15u << 22), 1023, 0});  // 64-byte lines, 16 ways, 1024 sets
    cpu_.Set(4, 1, {0, 0, 0, 0});
    vp::testing::SetCpuProvider(&cpu_);
  }
  primstest::ScriptedCpu cpu_{true};
};

TEST_P(MakerMemory, StreamingAndStringPathsGiveTheSameBytes) {
  int32_t cache = 0;
  ASSERT_EQ(vp::vexaGetMaxCacheSize(&cache), 0);
  ASSERT_EQ(cache, 1 << 20);
  vp::testing::SetCpuProvider(&cpu_);  // forget the answer again
  primstest::GuardedBuffer buf(2 * (3 << 20) + 4096);
  // Exactly 2 MiB never asks the cache size at the AVX levels; one sample more does.
  for (int32_t len : {0x100000, 0x100001, 0x180003}) {
    buf.Fill(static_cast<uint32_t>(len));
    uint8_t* dst = buf.end() - 2 * len - 6;
    std::vector<uint8_t> want = buf.Snapshot();
    std::memset(buf.In(want, dst), 0, static_cast<size_t>(len) * 2);
    const int calls = cpu_.Calls();
    ASSERT_EQ(vp::vexasZero_16s(reinterpret_cast<int16_t*>(dst), len), 0);
    ASSERT_TRUE(buf.Equals(want)) << len;
    if (level() >= vp::vexaLevelAvx && len == 0x100000) {
      EXPECT_EQ(cpu_.Calls(), calls);
    }
    if (level() >= vp::vexaLevelAvx && len == 0x100001) {
      EXPECT_GT(cpu_.Calls(), calls);
    }
    if (level() >= vp::vexaLevelSse3 && level() < vp::vexaLevelAvx) {
      EXPECT_GT(cpu_.Calls(), calls);
    }
  }
  for (int32_t len : {(1 << 20) + 17, (3 << 20) - 5}) {
    for (int sa : {0, 4, 1}) {
      buf.Fill(static_cast<uint32_t>(len + sa));
      uint8_t* src = buf.data() + sa;
      uint8_t* dst = buf.end() - len - 3;
      if (dst < src + len) continue;
      std::vector<uint8_t> want = buf.Snapshot();
      std::memcpy(buf.In(want, dst), buf.In(want, src), static_cast<size_t>(len));
      ASSERT_EQ(vp::vexasCopy_8u(src, dst, len), 0);
      ASSERT_TRUE(buf.Equals(want)) << len << " +" << sa;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, MakerMemory, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

// The string move puts the direction flag back as it found it.
TEST(ProviderStringMove, KeepsTheDirectionFlag) {
  if (vp::testing::NativeLevel() < vp::vexaLevelAvx) GTEST_SKIP() << "needs AVX";
  std::vector<uint8_t> a(100000, 1), b(100000, 0);
  vp::vexa_own_MoveBytesString_avx(a.data(), b.data(), 100000);
  uint64_t flags = 0;
  __asm__ volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp"
                   : "=r"(flags));
  EXPECT_EQ(flags & 0x400, 0u);
  EXPECT_EQ(a, b);
}

// Threads run the level choice, the cache-size query and the memory functions at once; each level
// they may meet gives the same bytes (run under ThreadSanitizer too).
TEST(ProviderThreads, InitCacheQueryAndMemoryAtOnce) {
  provider_test::RestoreMachine();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      std::vector<int16_t> a(40000), b(40000);
      for (int i = 0; i < 200; ++i) {
        if (t % 3 == 0) vp::vexaInit();
        int32_t size = 0;
        vp::vexaGetMaxCacheSize(&size);
        for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<int16_t>(k * 7 + i);
        if (vp::vexasCopy_16s(a.data(), b.data(), 40000) != 0 || b != a) ++failures;
        if (vp::vexasZero_16s(b.data() + 1, 30000) != 0 || b[1] != 0 || b[30000] != 0 ||
            b[30001] != a[30001])
          ++failures;
        if (vp::vexasCopy_8u(reinterpret_cast<uint8_t*>(a.data()),
                             reinterpret_cast<uint8_t*>(b.data()), 80000) != 0 ||
            b != a)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  provider_test::RestoreMachine();
}

}  // namespace
