// Mirrors of 8-, 16- and 32-bit images at every level against the reference, out of place and in
// place, with the statuses and the listed examples.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/reference.h"
#include "tests/primitives/untracked_accesses.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;

namespace {

// Runs the image mirror at a forced level and compares it with z::ref::Mirror, which works on a
// snapshot of the same guarded buffer. Mirror picks the typed entry point from the pixel size in
// bytes, 4 being the default branch, and passes steps on in bytes. The order in the comparing
// tests matters: fill, lay out, take the snapshot, run the reference on the copy, then run the
// call under test. Comparing whole buffers also catches stray writes between and before the rows.
// The last fixture checks rows of 2 GiB by arithmetic on aliased memory instead, with no
// reference.
z::VexaStatus Mirror(int psize, const void* s, int32_t ss, void* d, int32_t ds, z::VexaiSize size,
                     int32_t axis) {
  switch (psize) {
    case 1:
      return z::vexaiMirror_8u_C1R(static_cast<const uint8_t*>(s), ss, static_cast<uint8_t*>(d), ds,
                                   size, axis);
    case 2:
      return z::vexaiMirror_16u_C1R(static_cast<const uint16_t*>(s), ss, static_cast<uint16_t*>(d),
                                    ds, size, axis);
    default:
      return z::vexaiMirror_32s_C1R(static_cast<const int32_t*>(s), ss, static_cast<int32_t*>(d),
                                    ds, size, axis);
  }
}

struct Param {
  int level;
  int psize;
};
std::vector<Param> AllParams() {
  std::vector<Param> v;
  for (int l = 0; l < z::vexaLevelCount; ++l)
    for (int p : {1, 2, 4}) v.push_back({l, p});
  return v;
}

class MirrorLevel : public testing::TestWithParam<Param> {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    if (!z::testing::ForceLevel(GetParam().level)) GTEST_SKIP() << "level above this machine";
  }
  // The index is global and outlives the fixture, so it is put back before the next test.
  void TearDown() override { z::vexa_own_cpuIndex.store(0); }
};

TEST_P(MirrorLevel, OutOfPlaceMatchesReference) {
  const int ps = GetParam().psize;
  GuardedBuffer src(8192), dst(8192);
  // Width 0 and images too small for an axis take part too: both sides must then report the same
  // status and leave the same bytes.
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 4})
      for (int mis = 0; mis < 16; mis += ps)
        for (int axis = 0; axis < 3; ++axis) {
          src.Fill(static_cast<uint32_t>(width * 3 + mis));
          dst.Fill(5);
          size_t row = static_cast<size_t>(width) * ps;
          // The source asks for a different 16-byte offset than the destination, so the two are
          // not aligned alike by request: for 16-bit pixels mis 6 gives (18 + 2) % 16 = 4. With
          // mis 0 both regions are packed, and the offset follows from the row size alone.
          auto s = src.Layout(row, height, (mis * 3 + ps) % 16 / ps * ps, mis == 0);
          auto d = dst.Layout(row, height, mis, mis == 0);
          auto expected = dst.Snapshot();
          // The reference reads the live source but writes into the snapshot, so the real
          // destination is untouched until the call under test.
          auto want = z::ref::Mirror(s.ptr, s.step, dst.In(expected, d.ptr), d.step,
                                     {width, height}, axis, ps);
          ASSERT_EQ(Mirror(ps, s.ptr, s.step, d.ptr, d.step, {width, height}, axis), want);
          ASSERT_TRUE(dst.Equals(expected))
              << "width " << width << " height " << height << " axis " << axis;
        }
}

TEST_P(MirrorLevel, InPlaceMatchesReference) {
  const int ps = GetParam().psize;
  GuardedBuffer buf(8192);
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 3, 4})
      for (int mis = 0; mis < 16; mis += 4 * ps)
        for (int axis = 0; axis < 3; ++axis) {
          buf.Fill(static_cast<uint32_t>(width + 1000 * height + mis));
          size_t row = static_cast<size_t>(width) * ps;
          auto r = buf.Layout(row, height, mis);
          auto expected = buf.Snapshot();
          // Source and destination are both the copy, so the reference runs in place as well and
          // never sees bytes the tested call has changed.
          uint8_t* e = buf.In(expected, r.ptr);
          auto want = z::ref::Mirror(e, r.step, e, r.step, {width, height}, axis, ps);
          ASSERT_EQ(Mirror(ps, r.ptr, r.step, r.ptr, r.step, {width, height}, axis), want);
          ASSERT_TRUE(buf.Equals(expected))
              << "width " << width << " height " << height << " axis " << axis;
        }
}

TEST_P(MirrorLevel, StatusesAndNothingWritten) {
  const int ps = GetParam().psize;
  GuardedBuffer src(4096), dst(4096);
  dst.Fill(2);
  auto before = dst.Snapshot();
  void* s = src.data();
  void* d = dst.data();
  // The rows with two faults pin the order of the checks: null pointer, then size, then axis. The
  // last four have positive sizes but still fail, because axis 0 needs two rows, axis 1 two
  // columns and axis 2 both.
  struct Case {
    const void* s;
    void* d;
    z::VexaiSize size;
    int32_t axis;
    z::VexaStatus want;
  } cases[] = {
      {nullptr, d, {4, 4}, 1, z::vexaStsNullPointer},
      {s, nullptr, {4, 4}, 1, z::vexaStsNullPointer},
      {nullptr, d, {4, 4}, 3, z::vexaStsNullPointer},
      {s, d, {0, 4}, 3, z::vexaStsBadSize},
      {s, d, {4, -1}, 0, z::vexaStsBadSize},
      {s, d, {4, 4}, 3, z::vexaStsBadMirrorAxis},
      {s, d, {4, 4}, 4, z::vexaStsBadMirrorAxis},
      {s, d, {4, 4}, -1, z::vexaStsBadMirrorAxis},
      {s, d, {4, 1}, 0, z::vexaStsBadSize},
      {s, d, {4, 1}, 2, z::vexaStsBadSize},
      {s, d, {1, 4}, 1, z::vexaStsBadSize},
      {s, d, {1, 4}, 2, z::vexaStsBadSize},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Mirror(ps, c.s, 64, c.d, 64, c.size, c.axis), c.want) << c.axis;
  EXPECT_TRUE(dst.Equals(before));
  // Same pointer and step go to the in-place form first: two null pointers give -8.
  EXPECT_EQ(Mirror(ps, nullptr, 64, nullptr, 64, {4, 4}, 9), z::vexaStsNullPointer);
  EXPECT_EQ(Mirror(ps, d, 64, d, 64, {4, 1}, 0), z::vexaStsBadSize);
  EXPECT_TRUE(dst.Equals(before));
  // Height 1 with axis 1 and width 1 with axis 0 are mirrored.
  EXPECT_EQ(Mirror(ps, s, 64, d, 64, {4, 1}, 1), z::vexaStsNoError);
  EXPECT_EQ(Mirror(ps, s, 64, d, 64, {1, 4}, 0), z::vexaStsNoError);
}

// Images large enough for the streaming paths (aligned rows, more than 1 MiB moved) and the same
// shapes one byte off alignment.
TEST_P(MirrorLevel, LargeImages) {
  const int ps = GetParam().psize;
  // A row is 2048 bytes for each pixel size, so 300 rows are 614,400 bytes, and source plus
  // destination pass 1 MiB at 1,228,800.
  const int w = 1024 / ps * 2, h = 300;
  for (int mis : {0, 1}) {
    GuardedBuffer src(4 << 20), dst(4 << 20);
    src.Fill(static_cast<uint32_t>(mis + 40));
    for (int axis = 0; axis < 3; ++axis) {
      dst.Fill(41);
      size_t row = static_cast<size_t>(w) * ps;
      auto s = src.Layout(row, h, 0, true);
      // With mis 1 the destination step is one pixel longer than the row, 2049 bytes for 8-bit
      // pixels, so the row starts drift through different alignments and the last row ends one
      // pixel before the guard page.
      auto d = dst.Layout(row + mis * ps, h, 0, true);
      auto expected = dst.Snapshot();
      z::ref::Mirror(s.ptr, static_cast<int32_t>(row), dst.In(expected, d.ptr), d.step, {w, h},
                     axis, ps);
      ASSERT_EQ(Mirror(ps, s.ptr, static_cast<int32_t>(row), d.ptr, d.step, {w, h}, axis),
                z::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "axis " << axis << " mis " << mis;
    }
  }
}

// A source given by its last row and the negated step, mirrored about axis 0: a plain copy.
TEST_P(MirrorLevel, NegativeStepFlipBack) {
  const int ps = GetParam().psize;
  const int w = 77, h = 9;
  GuardedBuffer src(8192), dst(8192);
  src.Fill(8);
  auto s = src.Layout(static_cast<size_t>(w) * ps, h, 0);
  auto d = dst.Layout(static_cast<size_t>(w) * ps, h, 4);
  // Source row y is stored row 8 - y, and the flip writes it to destination row 8 - y, so the two
  // reversals cancel.
  ASSERT_EQ(Mirror(ps, s.ptr + (h - 1) * s.step, -s.step, d.ptr, d.step, {w, h}, 0),
            z::vexaStsNoError);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(d.ptr + y * d.step, s.ptr + y * s.step, w * ps), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, MirrorLevel, testing::ValuesIn(AllParams()), [](const auto& i) {
  return std::to_string(8 * i.param.psize) + "_L" + std::to_string(i.param.level);
});

TEST(MirrorExamples, ThreeByTwoAndThreeByThree) {
  const uint8_t img[6] = {1, 2, 3, 4, 5, 6};
  // Indexed by axis: 0 reverses the rows, 1 the columns, 2 both.
  const uint8_t want[3][6] = {{4, 5, 6, 1, 2, 3}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    uint8_t out[6];
    ASSERT_EQ(z::vexaiMirror_8u_C1R(img, 3, out, 3, {3, 2}, axis), z::vexaStsNoError);
    EXPECT_EQ(std::memcmp(out, want[axis], 6), 0) << axis;
    uint8_t in[6];
    std::memcpy(in, img, 6);
    ASSERT_EQ(z::vexaiMirror_8u_C1R(in, 3, in, 3, {3, 2}, axis), z::vexaStsNoError);
    EXPECT_EQ(std::memcmp(in, want[axis], 6), 0) << axis;
  }
  uint8_t sq[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t rot[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(z::vexaiMirror_8u_C1R(sq, 3, sq, 3, {3, 3}, 2), z::vexaStsNoError);
  EXPECT_EQ(std::memcmp(sq, rot, 9), 0);
}

// Two rows of 2 GiB each (32-bit pixels, width 2^29, step -2^31): an in-place flip about axis 0
// must exchange every byte of them. Each row is backed by 3 MiB of memory mapped over and over, so
// the exchange passes each physical byte 683 times (the first 2 MiB of a period) or 682 times (the
// last 1 MiB): after the flip the first 2 MiB of each row's memory hold the other row's value and
// the rest its own.
class HugeRows {
 public:
  static constexpr size_t kRow = size_t{1} << 31;
  static constexpr size_t kPeriod = size_t{3} << 20;
  // 2048 MiB is 682 periods of 3 MiB plus 2 MiB. The uneven split is what makes the test work: a
  // period of 1 MiB would be exchanged 2048 times, an even number, and end up looking untouched.
  static constexpr size_t kSwapped = kRow % kPeriod;  // 2 MiB

  HugeRows() {
    // Reserving both rows in one piece keeps them adjacent and lets the MAP_FIXED mappings replace
    // only addresses owned here.
    void* p =
        mmap(nullptr, 2 * kRow, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
    base_ = static_cast<uint8_t*>(p);
    Back(base_, 0x22);         // row 1 (the lower address)
    Back(base_ + kRow, 0x11);  // row 0
  }
  ~HugeRows() { munmap(base_, 2 * kRow); }
  uint8_t* row0() { return base_ + kRow; }
  uint8_t* row1() { return base_; }

 private:
  static void Back(uint8_t* at, uint8_t value) {
    int fd = memfd_create("prims-row", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(kPeriod)) != 0)
      throw std::runtime_error("memfd failed");
    for (size_t off = 0; off < kRow; off += kPeriod) {
      size_t len = kRow - off < kPeriod ? kRow - off : kPeriod;
      // MAP_SHARED makes the aliases one memory; private mappings would split apart on the first
      // write.
      if (mmap(at + off, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE, fd,
               0) == MAP_FAILED)
        throw std::runtime_error("alias mmap failed");
    }
    // The mappings keep the memory alive after the descriptor is closed.
    close(fd);
    // Filling one period fills the whole row through its aliases.
    std::memset(at, value, kPeriod);
  }
  uint8_t* base_ = nullptr;
};

// Compared a megabyte at a time, so that a sanitizer build checks gigabytes in seconds.
bool AllBytes(const uint8_t* p, size_t n, uint8_t v) {
  static constexpr size_t kChunk = size_t{1} << 20;
  static std::vector<uint8_t> expected;
  // The vector is static and keeps its storage, so it must be refilled for each call's value.
  expected.assign(kChunk, v);
  for (size_t done = 0; done < n; done += kChunk) {
    const size_t len = n - done < kChunk ? n - done : kChunk;
    if (std::memcmp(p + done, expected.data(), len) != 0) return false;
  }
  return true;
}

class MirrorHugeRows : public testing::TestWithParam<int> {
 protected:
  void TearDown() override { z::vexa_own_cpuIndex.store(0); }
};

TEST_P(MirrorHugeRows, InPlaceFlipOfRowsOf2GiB) {
  ASSERT_TRUE(z::testing::ForceLevel(GetParam() == 0 ? 0 : z::testing::NativeLevel()));
  HugeRows rows;
  constexpr int32_t kWidth = 1 << 29;
  auto* top = reinterpret_cast<int32_t*>(rows.row0());
  {
    UntrackedAccesses untracked;
    // The step is -2^31, as +2^31 does not fit in int32_t; row 1 therefore lies 2 GiB below row 0.
    // Equal pointers and steps make the call in place.
    ASSERT_EQ(z::vexaiMirror_32s_C1R(top, INT32_MIN, top, INT32_MIN, {kWidth, 2}, 0),
              z::vexaStsNoError);
  }
  // One period stands for the whole row. A flip stopping 2 MiB short would pass these bytes 682
  // times instead of 683 and leave each row its own value.
  EXPECT_TRUE(AllBytes(rows.row0(), HugeRows::kSwapped, 0x22));
  EXPECT_TRUE(AllBytes(rows.row1(), HugeRows::kSwapped, 0x11));
  EXPECT_TRUE(
      AllBytes(rows.row0() + HugeRows::kSwapped, HugeRows::kPeriod - HugeRows::kSwapped, 0x11));
  EXPECT_TRUE(
      AllBytes(rows.row1() + HugeRows::kSwapped, HugeRows::kPeriod - HugeRows::kSwapped, 0x22));
}

INSTANTIATE_TEST_SUITE_P(Builds, MirrorHugeRows, testing::Values(0, 1), [](const auto& i) {
  return i.param == 0 ? std::string("Level0") : std::string("NativeLevel");
});

}  // namespace
