// When the copies and fills take their non-temporal paths, on the machine's own processor dressed
// as the maker's with caches it reports, and that those paths write the same bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "primitives/cpu/cpu_provider.h"
#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/core_support.h"
#include "tests/primitives/service/reference_copy_fill.h"
#include "tests/primitives/untracked_accesses.h"

namespace {

using namespace vexa::service;
namespace vst = vexa::service::testing;
using primstest::AliasedBuffer;
using primstest::GuardedBuffer;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;

// The machine's processor with the maker's vendor string, a unified cache of `cacheBytes` by leaf 4
// (0: none) and leaf-2 descriptor `descriptor` (0: none). Counts the leaf-4 questions: only the
// cache-size query asks them, so a count shows whether a routine asked for the cache size.
class MakerCpu final : public vexa::cpu::CpuProvider {
 public:
  MakerCpu(int64_t cacheBytes, uint8_t descriptor)
      : cacheBytes_(cacheBytes), descriptor_(descriptor) {}
  bool HasCpuid() const override { return true; }
  vexa::cpu::CpuidRegs Cpuid(uint32_t leaf, uint32_t subleaf) const override {
    const auto& native = vexa::cpu::NativeCpu();
    if (leaf == 0) {
      vexa::cpu::CpuidRegs r = primstest::ScriptedCpu::Vendor("GenuineKolva", 0);
      r.eax = native.Cpuid(0, 0).eax;
      return r;
    }
    if (leaf == 4) {
      leaf4Questions_.fetch_add(1);
      if (subleaf != 0 || cacheBytes_ == 0) return {};
      const uint32_t ways = 16;
      return {3 | (3u << 5), 63 | ((ways - 1) << 22),
              static_cast<uint32_t>(cacheBytes_ / (64 * ways)) - 1, 0};
    }
    if (leaf == 2) return {1u | (uint32_t{descriptor_} << 8), 0, 0, 0};
    return native.Cpuid(leaf, subleaf);
  }
  uint64_t Xgetbv(uint32_t index) const override { return vexa::cpu::NativeCpu().Xgetbv(index); }
  int Leaf4Questions() const { return leaf4Questions_.load(); }

 private:
  int64_t cacheBytes_;
  uint8_t descriptor_;
  mutable std::atomic<int> leaf4Questions_{0};
};

class Streaming : public ::testing::Test {
 protected:
  void TearDown() override { service_test::RestoreMachine(); }
};

// The decision the fills share: above the threshold, against the cache size (or its quarter).
TEST_F(Streaming, CacheSizeDecision) {
  struct Case {
    int64_t cache;  // 0: the query fails
    int64_t count, threshold;
    int32_t divisor;
    int32_t streams;
  };
  const Case cases[] = {
      {2 * MiB, 2 * MiB, 512 * KiB, 1, 1},     {2 * MiB, 2 * MiB - 1, 512 * KiB, 1, 0},
      {512 * KiB, 512 * KiB, 512 * KiB, 1, 0}, {512 * KiB, 512 * KiB + 1, 512 * KiB, 1, 1},
      {1 * MiB, 1228800, 1 * MiB, 1, 1},       {2 * MiB, 1228800, 1 * MiB, 1, 0},
      {8 * MiB, 0x180001, 0x180000, 4, 0},     {4 * MiB, 0x180001, 0x180000, 4, 1},
      {6 * MiB, 0x180001, 0x180000, 4, 1},     {6 * MiB + 64 * 1024, 0x180001, 0x180000, 4, 0},
      {1 * MiB, 0x180000, 0x180000, 4, 0},     {0, 64 * MiB, 512 * KiB, 1, 0},
  };
  for (const Case& c : cases) {
    MakerCpu cpu(c.cache, 0);
    vst::SetCpuProvider(&cpu);
    EXPECT_EQ(vexa_own_StreamsByCacheSize(c.count, c.threshold, c.divisor), c.streams)
        << c.cache << " " << c.count << " " << c.threshold << " " << c.divisor;
  }
  // On a processor not the maker's the query fails: never.
  vst::SetCpuProvider(nullptr);
  EXPECT_EQ(vexa_own_StreamsByCacheSize(int64_t{1} << 30, 0, 1), 0);
}

// The byte-run copies of levels 1 to 4: a large run, and half the leaf-2 cache size.
TEST_F(Streaming, ByteRunDecision) {
  struct Case {
    uint8_t descriptor;  // 0x7D: 2 MiB, 0x43: 512 KiB, 0x21: 256 KiB (not in this copy's table)
    int32_t level;
    int64_t count;
    int32_t streams;
  };
  const Case cases[] = {
      {0x7D, 1, 1 * MiB, 1},       {0x7D, 1, 1 * MiB - 1, 0},   {0x43, 1, 0x20000, 0},
      {0x43, 1, 256 * KiB, 1},     {0x43, 1, 256 * KiB - 1, 0}, {0x7D, 2, 1 * MiB, 0},
      {0x7D, 2, 1 * MiB + 1, 1},   {0x7D, 3, 1 * MiB + 1, 1},   {0x43, 2, 256 * KiB, 0},
      {0x43, 3, 256 * KiB + 1, 1}, {0x43, 4, 1 * MiB - 1, 0},   {0x43, 4, 1 * MiB, 1},
      {0x7D, 4, 1 * MiB, 1},       {0x7D, 4, 1 * MiB - 16, 0},  {0x21, 1, 16 * MiB, 0},
      {0x00, 4, 16 * MiB, 0},
  };
  for (const Case& c : cases) {
    MakerCpu cpu(0, c.descriptor);
    vst::SetCpuProvider(&cpu);
    EXPECT_EQ(vexa_own_ByteRunStreams(c.level, c.count), c.streams)
        << int(c.descriptor) << " level " << c.level << " count " << c.count;
  }
  // Another vendor, or leaf 2 asking for more than one round: no descriptor size.
  primstest::ScriptedCpu other(true);
  other.Set(0, 0, primstest::ScriptedCpu::Vendor("OtherVendorX", 0x10));
  other.Set(2, 0, {0x7D01, 0, 0, 0});
  vst::SetCpuProvider(&other);
  EXPECT_EQ(vexa_own_ByteRunStreams(1, 64 * MiB), 0);
  primstest::ScriptedCpu rounds(true);
  rounds.Set(0, 0, primstest::ScriptedCpu::Vendor("GenuineKolva", 0x10));
  rounds.Set(2, 0, {0x7D02, 0, 0, 0});
  vst::SetCpuProvider(&rounds);
  EXPECT_EQ(vexa_own_ByteRunStreams(1, 64 * MiB), 0);
}

enum class Fill { C1, C3, C4, F32 };
int32_t PixelBytes(Fill f) { return f == Fill::C1 ? 1 : f == Fill::C3 ? 3 : 4; }

decltype(&vexaiSet_32f_C1R_generic) const kSet32f[vexaLevelCount] = {
    vexaiSet_32f_C1R_generic, vexaiSet_32f_C1R_sse2, vexaiSet_32f_C1R_ssse3, vexaiSet_32f_C1R_movbe,
    vexaiSet_32f_C1R_sse41,   vexaiSet_32f_C1R_avx,  vexaiSet_32f_C1R_avx2};
decltype(&vexasCopy_32f_generic) const kCopyVector[vexaLevelCount] = {
    vexasCopy_32f_generic, vexasCopy_32f_sse2, vexasCopy_32f_ssse3, vexasCopy_32f_movbe,
    vexasCopy_32f_sse41,   vexasCopy_32f_avx,  vexasCopy_32f_avx2};

VexaStatus RunFill(Fill f, int level, const uint8_t* value, uint8_t* dst, int32_t step,
                   VexaSize size) {
  switch (f) {
    case Fill::C1:
      return vexaiSet_8u_C1R(value[0], dst, step, size);
    case Fill::C3:
      return vexaiSet_8u_C3R(value, dst, step, size);
    case Fill::C4:
      return vexaiSet_8u_C4R(value, dst, step, size);
    case Fill::F32: {
      float v;
      std::memcpy(&v, value, 4);
      return kSet32f[level](v, reinterpret_cast<float*>(dst), step, size);
    }
  }
  return -1;
}

// The totals above which each fill asks the cache size, by level (bytes; 0: never asks).
struct Thresholds {
  Fill fill;
  int64_t bytes[vexaLevelCount];
};
const Thresholds kThresholds[] = {
    {Fill::C3, {0, 512 * KiB, 512 * KiB, 512 * KiB, 1 * MiB, 1 * MiB, 6 * MiB}},
    {Fill::C4, {0, 512 * KiB, 1 * MiB, 1 * MiB, 1 * MiB, 1 * MiB, 6 * MiB}},
    {Fill::F32, {0, 512 * KiB, 512 * KiB, 512 * KiB, 1 * MiB, 1 * MiB, 6 * MiB}},
    {Fill::C1, {0, 0, 0, 0, 0, 0, 6 * MiB}},
};

// Each fill at each level the machine runs asks the cache size exactly when its total is above
// the level's threshold: one pixel short of it and one pixel past it, as one packed row. The bytes
// are the reference's either way.
TEST_F(Streaming, EachFillAsksAboveItsLevelsThreshold) {
  GuardedBuffer dst(6 * MiB + 64);
  const uint8_t value[4] = {0x11, 0x22, 0x33, 0x44};
  for (const Thresholds& t : kThresholds)
    for (int level = 0; level < vexaLevelCount; ++level) {
      if (!vst::ForceLevel(level)) continue;
      const int64_t threshold = t.bytes[level] == 0 ? 6 * MiB : t.bytes[level];
      const int32_t pb = PixelBytes(t.fill);
      const int32_t atMost = static_cast<int32_t>(threshold / pb);
      for (int32_t width : {atMost, atMost + 1}) {
        MakerCpu cpu(256 * KiB, 0);  // streams whenever it asks
        vst::SetCpuProvider(&cpu);
        uint8_t* d = dst.end() - int64_t{width} * pb;
        const bool above = t.bytes[level] != 0 && int64_t{width} * pb > t.bytes[level];
        ASSERT_EQ(RunFill(t.fill, level, value, d, width * pb, {width, 1}), vexaStsNoError);
        EXPECT_EQ(cpu.Leaf4Questions() > 0, above)
            << "fill " << int(t.fill) << " level " << level << " width " << width;
        for (int64_t i = 0; i < int64_t{width} * pb; ++i)
          if (d[i] != value[i % pb]) FAIL() << "byte " << i << " level " << level;
      }
    }
}

// The Part's frame: 640 x 480 four-byte pixels with step 2560 is one row of 1,228,800 bytes; at
// levels 2 to 5 it streams exactly when the largest cache is at most that, level 1 asks as well
// (512 KiB), level 6 never asks (6 MiB).
TEST_F(Streaming, FrameOfFourBytePixels) {
  GuardedBuffer dst(640 * 480 * 4);
  const uint8_t value[4] = {9, 8, 7, 6};
  for (int level = 1; level < vexaLevelCount; ++level) {
    if (!vst::ForceLevel(level)) continue;
    MakerCpu cpu(1228800 / 64 / 16 * 64 * 16, 0);
    vst::SetCpuProvider(&cpu);
    ASSERT_EQ(vexaiSet_8u_C4R(value, dst.data(), 2560, {640, 480}), vexaStsNoError);
    EXPECT_EQ(cpu.Leaf4Questions() > 0, level != vexaLevelAvx2) << level;
    EXPECT_EQ(vexa_own_StreamsByCacheSize(1228800, 1 * MiB, 1), 1);
    for (int64_t i = 0; i < 640 * 480 * 4; ++i)
      if (dst.data()[i] != value[i % 4]) FAIL() << "byte " << i << " level " << level;
  }
  MakerCpu larger(1228800 + 16 * 64, 0);
  vst::SetCpuProvider(&larger);
  EXPECT_EQ(vexa_own_StreamsByCacheSize(1228800, 1 * MiB, 1), 0);
}

// The copies never ask the cache size: level 1 streams by size alone, levels 2 to 6 by the leaf-2
// descriptors (which the plane copy and the byte runs ask).
TEST_F(Streaming, CopiesDecideWithoutTheCacheSizeQuery) {
  GuardedBuffer src(3 * MiB), dst(3 * MiB);
  src.Fill(4);
  for (int level = 0; level < vexaLevelCount; ++level) {
    if (!vst::ForceLevel(level)) continue;
    MakerCpu cpu(256 * KiB, 0x43);
    vst::SetCpuProvider(&cpu);
    ASSERT_EQ(vexaiCopy_32f_C1R(reinterpret_cast<const float*>(src.data()), 3 * MiB,
                                reinterpret_cast<float*>(dst.data()), 3 * MiB,
                                {static_cast<int32_t>(3 * MiB / 4), 1}),
              vexaStsNoError);
    ASSERT_EQ(
        kCopyVector[level](reinterpret_cast<const float*>(src.data()),
                           reinterpret_cast<float*>(dst.data()), static_cast<int32_t>(3 * MiB / 4)),
        vexaStsNoError);
    EXPECT_EQ(cpu.Leaf4Questions(), 0) << level;
    EXPECT_EQ(std::memcmp(src.data(), dst.data(), 3 * MiB), 0) << level;
  }
}

// Large regions and runs, contiguous and with odd steps and misaligned starts, with caches small
// enough that every streaming decision says yes, and with none: the bytes are the reference's.
// One case per level: each moves some hundreds of MiB, which takes long under ThreadSanitizer.
class StreamingAtLevel : public service_test::AtLevel {};

TEST_P(StreamingAtLevel, SameBytesEitherWay) {
  const int32_t width = 7 * 1024 * 1024 / 4 / 3 + 5;  // three rows of about 7 MiB in all
  const int32_t height = 3;
  const int level = GetParam();
  for (bool small : {true, false}) {
    {
      MakerCpu cpu(small ? 256 * KiB : 0, small ? 0x43 : 0);
      vst::SetCpuProvider(&cpu);
      for (int mis : {0, 7}) {
        const bool packed = mis == 0;
        GuardedBuffer src(size_t(width) * 4 * height + 64), dst(size_t(width) * 4 * height + 64);
        src.Fill(static_cast<uint32_t>(level + mis));
        dst.Fill(2);
        auto s = src.Layout(size_t(width) * 4, height, (mis * 3) % 16, packed);
        auto d = dst.Layout(size_t(width) * 4, height, mis, packed);
        auto expected = dst.Snapshot();
        service_ref::CopyRegion(s.ptr, s.step, dst.In(expected, d.ptr), d.step, {width, height}, 4);
        ASSERT_EQ(vexaiCopy_32f_C1R(reinterpret_cast<const float*>(s.ptr), s.step,
                                    reinterpret_cast<float*>(d.ptr), d.step, {width, height}),
                  vexaStsNoError);
        ASSERT_TRUE(dst.Equals(expected)) << "copy level " << level << " mis " << mis;

        const uint8_t value[4] = {0xA5, 0x5A, 0x01, 0xFE};
        for (Fill f : {Fill::C1, Fill::C3, Fill::C4, Fill::F32}) {
          const int32_t pb = PixelBytes(f);
          const int32_t w = width * 4 / pb;
          auto r = dst.Layout(size_t(w) * pb, height, mis, packed);
          dst.Fill(3);
          expected = dst.Snapshot();
          service_ref::SetRegion(value, pb, dst.In(expected, r.ptr), r.step, {w, height});
          ASSERT_EQ(RunFill(f, level, value, r.ptr, r.step, {w, height}), vexaStsNoError);
          ASSERT_TRUE(dst.Equals(expected))
              << "fill " << int(f) << " level " << level << " mis " << mis;
        }

        // One run of the whole buffer through the vector copy.
        const int32_t count = width * height;
        uint8_t* vs = src.end() - int64_t{count} * 4;
        uint8_t* vd = dst.end() - int64_t{count} * 4 - 16 + mis;
        dst.Fill(4);
        expected = dst.Snapshot();
        service_ref::CopyVector32(vs, dst.In(expected, vd), count);
        ASSERT_EQ(kCopyVector[level](reinterpret_cast<const float*>(vs),
                                     reinterpret_cast<float*>(vd), count),
                  vexaStsNoError);
        ASSERT_TRUE(dst.Equals(expected)) << "vector level " << level << " mis " << mis;
      }
      vst::SetCpuProvider(nullptr);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Levels, StreamingAtLevel, ::testing::Range(0, int{vexaLevelCount}),
                         service_test::LevelParamName);

// More than 0x1FFFFFFF elements: levels 5 and 6 copy chunks of 0x1FFFFFF8 elements, then the
// rest; the lower levels refuse a byte count that does not fit (nothing written). Source and
// destination are 2 GiB regions whose memory repeats, every 64 MiB in the source and every 64 MiB
// and one page in the destination, so each destination byte ends up holding what the copy wrote
// there last: the source byte of the highest offset that shares its place. Those offsets lie in the
// region's last 64 MiB, across the chunk boundary and the tail, so a chunk ending short or long,
// or a tail left out, leaves other bytes. The calls run with UntrackedAccesses (ThreadSanitizer's
// bookkeeping would not fit in memory).
TEST_F(Streaming, ChunkedVectorCopyBeyondTwoGibibytes) {
  constexpr int32_t kCount = 0x20000000 + 19;  // the last call copies 27 elements
  constexpr size_t kBytes = size_t{kCount} * 4;
  constexpr size_t kSourcePeriod = 64 * 1024 * 1024;
  constexpr size_t kPeriod = kSourcePeriod + 4096;
  AliasedBuffer src(kBytes, kSourcePeriod), dst(kBytes, kPeriod);
  for (size_t i = 0; i < kSourcePeriod; i += 4) {
    const uint32_t v = static_cast<uint32_t>(i * 2654435761u);
    std::memcpy(src.data() + i, &v, 4);
  }
  std::vector<uint8_t> expected(kPeriod);
  for (size_t j = 0; j < kPeriod; ++j) {
    const size_t last = j + (kBytes - 1 - j) / kPeriod * kPeriod;
    expected[j] = src.data()[last % kSourcePeriod];
  }
  for (int level = 0; level < vexaLevelCount; ++level) {
    if (!vst::ForceLevel(level)) continue;
    std::memset(dst.data(), 0xEE, kPeriod);
    {
      UntrackedAccesses untracked;
      const VexaStatus status = kCopyVector[level](reinterpret_cast<const float*>(src.data()),
                                                   reinterpret_cast<float*>(dst.data()), kCount);
      ASSERT_EQ(status, level >= vexaLevelAvx ? vexaStsNoError : vexaStsBadSize) << level;
    }
    if (level >= vexaLevelAvx) {
      EXPECT_EQ(std::memcmp(expected.data(), dst.data(), kPeriod), 0) << level;
    } else {
      for (size_t i = 0; i < kPeriod; i += 4096) ASSERT_EQ(dst.data()[i], 0xEE) << level;
    }
  }
}

}  // namespace
