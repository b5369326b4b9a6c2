// The fifteen shift members of levels 1, 2, 4, 5, 6 and 7 against a plain per-sample reference:
// widths through every head, block and tail, source and destination misaligned by 0 to 15 bytes
// (odd addresses included), gapped and negative steps, regions ending at a guard page, in place,
// the AC4 fourth samples kept, and the value rules (sign fill, large counts) as tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "primitives/provider/image_kernels/shift.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"

namespace {

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using image_kernels_test::Runs;
using primstest::GuardedBuffer;

enum class Kind { kLeft, kRightLogical, kRightArithmetic };
// Decides the samples per pixel, how many of them are computed, and whether one count serves all
// channels or each has its own. The two AC4 layouts have four samples but compute three; kAC4One
// takes a single count.
enum class Layout { kC1, kAC4One, kC3, kC4, kAC4 };

using Call = std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, uint32_t,
                                const uint32_t*)>;

// Adapts a member that takes its count by value to the common Call shape, passing counts[0] and
// ignoring the rest. T is deduced from the function pointer, so signed and unsigned members share
// the wrapper.
template <typename T>
Call WrapC1(void (*f)(const T*, int32_t, T*, int32_t, uint32_t, uint32_t, uint32_t)) {
  return [f](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, uint32_t h,
             const uint32_t* c) {
    f(reinterpret_cast<const T*>(s), ss, reinterpret_cast<T*>(d), ds, w, h, c[0]);
  };
}
// Same adaptation for members that take a pointer to their counts, which is handed on unchanged.
// The AC4One members go through here too, although the reference uses only counts[0] for them.
template <typename T>
Call WrapCn(void (*f)(const T*, int32_t, T*, int32_t, uint32_t, uint32_t, const uint32_t*)) {
  return [f](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, uint32_t h,
             const uint32_t* c) {
    f(reinterpret_cast<const T*>(s), ss, reinterpret_cast<T*>(d), ds, w, h, c);
  };
}

// One member, called on raw rows.
struct Member {
  std::string name;
  Kind kind;
  Layout layout;
  Call call;
  void Call_(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint32_t w, uint32_t h,
             const uint32_t* counts) const {
    call(s, ss, d, ds, w, h, counts);
  }
};

// Expands to the five layouts of one shift kind. The prefix is both pasted into the function name
// and turned into the string that failures print, so a member's name and its function cannot drift
// apart.
#define MEMBERS_OF_KIND(prefix, kind, sfx)                                                       \
  Member{#prefix, kind, Layout::kC1, WrapC1(vp::vexa_own_##prefix##_##sfx)},                     \
      Member{#prefix "AC4One", kind, Layout::kAC4One,                                            \
             WrapCn(vp::vexa_own_##prefix##AC4One_##sfx)},                                       \
      Member{#prefix "C3", kind, Layout::kC3, WrapCn(vp::vexa_own_##prefix##C3_##sfx)},          \
      Member{#prefix "C4", kind, Layout::kC4, WrapCn(vp::vexa_own_##prefix##C4_##sfx)}, Member { \
#prefix "AC4", kind, Layout::kAC4, WrapCn(vp::vexa_own_##prefix##AC4_##sfx)                  \
  }
#define MEMBERS(sfx)                                             \
  std::vector<Member> {                                          \
    MEMBERS_OF_KIND(LShiftC16u, Kind::kLeft, sfx),               \
        MEMBERS_OF_KIND(RShiftC16u, Kind::kRightLogical, sfx),   \
        MEMBERS_OF_KIND(RShiftC16s, Kind::kRightArithmetic, sfx) \
  }

// Gives the fifteen members of a level, three kinds by five layouts. Any level not listed gets an
// empty vector, and the tests' loops would then pass without calling anything.
std::vector<Member> MembersOf(int level) {
  switch (level) {
    case 1:
      return MEMBERS(sse3);
    case 2:
      return MEMBERS(ssse3);
    case 4:
      return MEMBERS(sse41);
    case 5:
      return MEMBERS(avx);
    case 6:
      return MEMBERS(avx2);
    case 7:
      return MEMBERS(avx512);
    default:
      return {};
  }
}
#undef MEMBERS
#undef MEMBERS_OF_KIND

int SamplesPerPixel(Layout l) { return l == Layout::kC1 ? 1 : l == Layout::kC3 ? 3 : 4; }
// Differs from SamplesPerPixel for the AC4 layouts, which step over four samples but compute
// three.
int ComputedChannels(Layout l) { return l == Layout::kC1 ? 1 : l == Layout::kC4 ? 4 : 3; }

// The sample rule, for any 32-bit count.
uint16_t ShiftSample(Kind k, uint16_t v, uint32_t c) {
  // Counts of 16 and up are handled apart because shifting the promoted int by 32 or more is
  // undefined in C++. Below that, the largest left shift, 0xFFFF by 15, still fits an int, and the
  // cast drops the high bits: 0x1234 by 4 gives 0x12340, kept as 0x2340.
  if (k == Kind::kLeft) return c >= 16 ? 0 : static_cast<uint16_t>(v << c);
  if (k == Kind::kRightLogical) return c >= 16 ? 0 : static_cast<uint16_t>(v >> c);
  const int16_t s = static_cast<int16_t>(v);
  // A large count acts as 15, which leaves only copies of the sign bit: 0x8000 by 20 gives 0xFFFF,
  // and 0x4000 by 20 gives 0.
  return static_cast<uint16_t>(static_cast<int16_t>(s >> (c >= 16 ? 15 : c)));
}

// The count of channel ch of a member's pixel.
uint32_t CountOf(const Member& m, const uint32_t* counts, int ch) {
  return (m.layout == Layout::kC1 || m.layout == Layout::kAC4One) ? counts[0] : counts[ch];
}

void Reference(const Member& m, const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, uint32_t w,
               uint32_t h, const uint32_t* counts) {
  const int spp = SamplesPerPixel(m.layout), computed = ComputedChannels(m.layout);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int ch = 0; ch < computed; ++ch) {
        // Byte offset of a sample within its row: pixel 2, channel 1 of a four-sample layout is at
        // 2 * (2 * 4 + 1) = 18. The 64-bit steps keep y * ss signed when a region walks upwards.
        const int64_t off = 2 * (int64_t{x} * spp + ch);
        uint16_t v;
        // memcpy because the tests use odd addresses, where reading through a uint16_t pointer
        // would be undefined. Each sample is read before it is written, and the fourth sample of
        // an AC4 pixel is not written, so it keeps the destination's earlier value.
        std::memcpy(&v, s + y * ss + off, 2);
        v = ShiftSample(m.kind, v, CountOf(m, counts, ch));
        std::memcpy(d + y * ds + off, &v, 2);
      }
}

class Shift : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so no instruction the machine lacks is
    // executed.
    if (!Runs(GetParam())) GTEST_SKIP() << "level above this machine";
  }
};

struct Geometry {
  uint32_t width, height;
  int32_t srcGap, dstGap;  // bytes beyond the row; a negative gap walks upwards
};

void ExpectRegion(const Member& m, const Geometry& g, int srcMis, int dstMis,
                  const uint32_t* counts, bool inPlace) {
  const int64_t rowBytes = int64_t{g.width} * 2 * SamplesPerPixel(m.layout);
  // A negative gap is added to the size of the row and the whole step is then negated: a 4-byte
  // row with gap -4 has step -8. In place, both steps must be the same, so dstGap is ignored.
  const int64_t ss = g.srcGap < 0 ? -(rowBytes - g.srcGap) : rowBytes + g.srcGap;
  const int64_t ds = inPlace ? ss : g.dstGap < 0 ? -(rowBytes - g.dstGap) : rowBytes + g.dstGap;
  // Room for the larger of the two steps, used for both buffers so that they have equal size. For
  // a C1 region of width 3 and height 3 with gaps 6 and 2, the rows are 6 bytes, the steps 12 and
  // 8, and the span 2 * 12 + 6 = 30.
  const int64_t span = (g.height - 1) * std::max(std::llabs(ss), std::llabs(ds)) + rowBytes;
  GuardedBuffer src(span + 48), dst(span + 48);
  src.Fill(g.width * 5 + srcMis);
  dst.Fill(g.width + dstMis * 11 + g.height);
  const uint8_t* s = Place(src, rowBytes, g.height, ss, srcMis);
  // In place, srcMis positions the region and dstMis only alters the fill seed and the failure
  // message.
  uint8_t* d = Place(dst, rowBytes, g.height, ds, inPlace ? srcMis : dstMis);
  if (inPlace) {
    // The destination's own bytes are the source.
    std::memcpy(dst.data(), src.data(), src.size());
    s = d;
  }
  // Must come after the in-place copy above, so that the snapshot holds the bytes the member will
  // really read. Gaps, surroundings and AC4 fourth samples stay as they are in it, and any change
  // to them fails the comparison.
  std::vector<uint8_t> expect = dst.Snapshot();
  Reference(m, s, ss, dst.In(expect, d), ds, g.width, g.height, counts);
  if (inPlace) {
    // The reference read the destination's own bytes before the call: recompute from a copy.
    std::vector<uint8_t> before = dst.Snapshot();
    expect = before;
    // Input and output are separate copies here, so the expected result does not depend on the
    // order in which the reference visits the samples.
    Reference(m, dst.In(before, d), ss, dst.In(expect, d), ds, g.width, g.height, counts);
  }
  m.Call_(s, static_cast<int32_t>(ss), d, static_cast<int32_t>(ds), g.width, g.height, counts);
  ASSERT_TRUE(dst.Equals(expect)) << m.name << " width " << g.width << " height " << g.height
                                  << " steps " << ss << "/" << ds << " src+" << srcMis << " dst+"
                                  << dstMis << " counts " << counts[0] << "," << counts[1] << ","
                                  << counts[2] << "," << counts[3] << (inPlace ? " in place" : "");
}

// Counts within every member's contract: the C1 members take counts below 64, the others any.
std::vector<std::vector<uint32_t>> CountSets(const Member& m) {
  // Only the first number of each set reaches a C1 member. 15 and 16 sit on either side of the
  // point where every bit is shifted out.
  if (m.layout == Layout::kC1)
    return {{1, 0, 0, 0},  {7, 0, 0, 0},  {15, 0, 0, 0}, {0, 0, 0, 0},
            {16, 0, 0, 0}, {20, 0, 0, 0}, {63, 0, 0, 0}};
  // Most sets differ between channels, so a count applied to the wrong channel shows. 65536 has
  // its low 16 bits clear and would act as 0 if cut to 16 bits; 0x80000000 and 0xFFFFFFFF would
  // turn negative if taken as signed.
  return {{1, 2, 3, 4},    {15, 0, 16, 7}, {20, 0xFFFFFFFFu, 3, 64},
          {0, 0, 0, 0},    {5, 5, 5, 5},   {65536, 15, 1, 0x80000000u},
          {31, 32, 33, 17}};
}

std::vector<uint32_t> Widths(const Member& m) {
  std::vector<uint32_t> v;
  // Widths are in pixels, so layouts with more samples reach similar row lengths sooner: 70 C1
  // pixels are 140 bytes, 20 four-sample pixels are 160. Width 0 is tried for C1 only.
  const uint32_t top = m.layout == Layout::kC1 ? 70 : 20;
  for (uint32_t w = m.layout == Layout::kC1 ? 0 : 1; w <= top; ++w) v.push_back(w);
  v.push_back(m.layout == Layout::kC1 ? 100 : 37);
  return v;
}

TEST_P(Shift, RegionsEndingAtTheGuardPage) {
  for (const Member& m : MembersOf(GetParam()))
    for (const auto& counts : CountSets(m))
      for (uint32_t w : Widths(m))
        for (const Geometry& g :
             {Geometry{w, 1, 0, 0}, Geometry{w, 3, 6, 2}, Geometry{w, 2, -4, 1}})
          ExpectRegion(m, g, kAtGuard, kAtGuard, counts.data(), false);
}

TEST_P(Shift, EveryMisalignment) {
  const uint32_t counts[4] = {3, 11, 0, 17};
  const uint32_t one[4] = {5, 0, 0, 0};
  for (const Member& m : MembersOf(GetParam()))
    for (uint32_t w : {1u, 2u, 3u, 7u, 8u, 15u, 16u, 31u, 32u, 33u, 63u})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; ++dm)
          ExpectRegion(m, {w, 2, 2, 7}, sm, dm, m.layout == Layout::kC1 ? one : counts, false);
}

// Rows whose steps are larger than the row and not multiples of 16: each row picks its own head.
TEST_P(Shift, GappedRowsAndInPlace) {
  const uint32_t counts[4] = {9, 1, 15, 4};
  for (const Member& m : MembersOf(GetParam()))
    for (uint32_t w : {1u, 3u, 8u, 17u, 40u})
      for (int32_t gap : {1, 2, 6, 10, 14})
        for (int mis : {0, 2, 8, 1}) {
          // The destination offset differs from the source's: 0, 2, 8 and 1 become 6, 8, 14 and 7.
          ExpectRegion(m, {w, 5, gap, gap + 4}, mis, (mis + 6) % 16, counts, false);
          ExpectRegion(m, {w, 5, gap, gap}, mis, mis, counts, true);
          // The region is walked upwards in place. Source and destination share the negative step,
          // so the positive gap given for the destination has no effect.
          ExpectRegion(m, {w, 4, -gap, gap}, mis, mis ^ 8, counts, true);
        }
}

// The value rules with their results written out, through a row long enough for every path.
TEST_P(Shift, ValueRules) {
  struct Case {
    Kind kind;
    uint16_t in;
    uint32_t count;
    uint16_t out;
  };
  const Case kCases[] = {
      {Kind::kLeft, 1, 15, 0x8000},
      {Kind::kLeft, 0xFFFF, 15, 0x8000},
      {Kind::kLeft, 2, 15, 0},
      {Kind::kLeft, 0x1234, 4, 0x2340},
      {Kind::kLeft, 0xFFFF, 16, 0},
      {Kind::kLeft, 0xFFFF, 63, 0},
      {Kind::kRightLogical, 0xFFFF, 20, 0},
      {Kind::kRightLogical, 0x8000, 15, 1},
      {Kind::kRightLogical, 0xFFFF, 1, 0x7FFF},
      {Kind::kRightArithmetic, 0xFFFF, 1, 0xFFFF},  // -1 stays -1
      {Kind::kRightArithmetic, 0xFFFF, 15, 0xFFFF},
      {Kind::kRightArithmetic, 0xFFFF, 63, 0xFFFF},
      {Kind::kRightArithmetic, 0x8000, 15, 0xFFFF},  // -32768 >> 15 = -1
      {Kind::kRightArithmetic, 0x7FFF, 15, 0},
      {Kind::kRightArithmetic, 0xFFFD, 1, 0xFFFE},   // -3 >> 1 = -2
      {Kind::kRightArithmetic, 0x8000, 20, 0xFFFF},  // 20 as 15
      {Kind::kRightArithmetic, 0x4000, 20, 0},
      {Kind::kRightArithmetic, 0x8765, 0, 0x8765},
  };
  const uint32_t kBig[] = {16, 20, 64, 0xFFFFFFFFu};
  for (const Member& m : MembersOf(GetParam())) {
    const int spp = SamplesPerPixel(m.layout);
    const uint32_t pixels = 45;
    for (const Case& c : kCases) {
      if (c.kind != m.kind) continue;
      // The per-channel members take every 32-bit count; a C1 member's rule holds below 64.
      std::vector<uint32_t> counts = {c.count};
      // Every count from 16 up gives the same result, so a table entry such as 20 or 63 can stand
      // for all of kBig in the per-channel members. C1 members keep the entry's own count, which
      // is below 64.
      if (m.layout != Layout::kC1 && c.count >= 16) counts.assign(std::begin(kBig), std::end(kBig));
      for (uint32_t count : counts) {
        // One extra sample leaves room for the run that starts one sample in.
        std::vector<uint16_t> src(pixels * spp + 1, c.in), dst(pixels * spp + 1, 0x5A5A);
        const uint32_t cs[4] = {count, count, count, count};
        // The second run starts 2 bytes later and is one pixel shorter, giving the same values at
        // another alignment. With a single row the zero steps are not needed to reach a next one.
        for (int off : {0, 1})
          m.Call_(reinterpret_cast<const uint8_t*>(src.data() + off), 0,
                  reinterpret_cast<uint8_t*>(dst.data() + off), 0, pixels - off, 1, cs);
        for (uint32_t i = 0; i < pixels * spp; ++i) {
          // These positions are left out because the second run shifts the pixel grid by one
          // sample: its computed samples are 1, 2 and 3, so index 3 is overwritten. That fourth
          // samples are kept is checked in ExpectRegion instead.
          const bool kept = (m.layout == Layout::kAC4 || m.layout == Layout::kAC4One) && i % 4 == 3;
          if (!kept) {
            ASSERT_EQ(dst[i], c.out) << m.name << " in " << c.in << " count " << count;
          }
        }
      }
    }
  }
}

std::string LevelName(const ::testing::TestParamInfo<int>& i) {
  static const char* const kNames[] = {"L0",       "L1_Sse3", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41", "L5_Avx",  "L6_Avx2",  "L7_Avx512"};
  // The parameter is the level itself, so the unused L0 and L3 names must stay to keep the later
  // ones at their index.
  return kNames[i.param];
}

// Level 3 runs the level-2 members: it has none of its own to test.
INSTANTIATE_TEST_SUITE_P(Levels, Shift, ::testing::Values(1, 2, 4, 5, 6, 7), LevelName);

}  // namespace
