// The fixed polyphase resampler at every level the machine runs, against the scalar model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "primitives/provider/signal/memory.h"
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/reference_resampler.h"

namespace {

using namespace vexa::provider;
using provider_test::AtLevel;
namespace hooks = vexa::provider::testing;

constexpr int32_t kOther = 0;  // any hint but the accurate one: the 16-bit bank

int32_t HintOf(bool floatBank) { return floatBank ? vexaAlgHintAccurate : kOther; }

// A state block (16-byte aligned, as callers must give it) that ends at most 15 bytes before a
// guard page; the bytes around it keep their fill, so writes past its end show.
struct Block {
  primstest::GuardedBuffer buf;
  vexasResamplerState_16s* state;
  int32_t size;
  std::vector<uint8_t> tail;
  // The size is rounded down to a 16-byte address after subtracting it from the end, so up to 15
  // bytes may lie between block and guard page. A size of 86168, for example, is 8 more than a
  // multiple of 16, which leaves 8 tail bytes. The 16 extra bytes give the rounding room at the
  // front.
  explicit Block(int32_t bytes) : buf(static_cast<size_t>(bytes) + 16), size(bytes) {
    buf.Fill(7);
    const uintptr_t at = reinterpret_cast<uintptr_t>(buf.end() - bytes) & ~uintptr_t{15};
    state = reinterpret_cast<vexasResamplerState_16s*>(at);
    // The tail is copied while it still holds the fill, so a write that overruns the block without
    // reaching the guard page is caught by TailUntouched.
    tail.assign(reinterpret_cast<uint8_t*>(at) + bytes, buf.end());
  }
  bool TailUntouched() const {
    return std::memcmp(reinterpret_cast<const uint8_t*>(state) + size, tail.data(), tail.size()) ==
           0;
  }
};

// Checks with EXPECT because a function that returns a value cannot use ASSERT. A refusal is
// reported there and the caller goes on with whatever size was left, 0 if nothing was written.
int32_t SizeOf(int32_t in, int32_t out, int32_t len, int32_t hint) {
  int32_t size = 0, e = 0, num = 0;
  EXPECT_EQ(vexasResamplePolyphaseFixedGetSize_16s(in, out, len, &size, &e, &num, hint),
            vexaStsNoError);
  return size;
}

// Draws from -range to range - 1, so the default covers every int16_t value including -32768. A
// fixed seed gives the same samples on each run with the same library, so a failure can be
// repeated.
std::vector<int16_t> RandomSamples(size_t count, uint32_t seed, int range = 32768) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-range, range - 1);
  std::vector<int16_t> v(count);
  for (auto& s : v) s = static_cast<int16_t>(d(rng));
  return v;
}

// --- GetSize ---------------------------------------------------------------------------------

struct SizeCase {
  int32_t in, out, len;
  bool floatBank;
  int32_t size, filterLen, filterNum;
};

class ResamplerGetSize : public AtLevel {};

TEST_P(ResamplerGetSize, GivesTheTableSizesAtEveryLevel) {
  // The sizes follow from the layout ExpectBlockHolds checks. For 44100 to 48000 the rates reduce
  // to 147:160, so the float bank takes 48 + 320 + 1312 bytes before its rows and 160 * 272 bytes
  // of rows, 45200 in all; the other 40968 bytes lie behind the rows. Length 61 must give the same
  // numbers as 64, as the length is rounded up.
  const SizeCase cases[] = {
      {44100, 48000, 64, true, 86168, 64, 160}, {44100, 48000, 64, false, 75940, 64, 160},
      {48000, 44100, 64, true, 79160, 64, 147}, {16000, 48000, 64, true, 1688, 64, 3},
      {48000, 16000, 64, true, 632, 64, 1},     {48000, 48000, 64, true, 632, 64, 1},
      {44100, 48000, 61, true, 86168, 64, 160}, {44100, 48000, 61, false, 75940, 64, 160},
  };
  for (const SizeCase& c : cases) {
    int32_t size = -1, e = -1, num = -1;
    ASSERT_EQ(vexasResamplePolyphaseFixedGetSize_16s(c.in, c.out, c.len, &size, &e, &num,
                                                     HintOf(c.floatBank)),
              vexaStsNoError);
    EXPECT_EQ(size, c.size) << c.in << "->" << c.out << " len " << c.len;
    EXPECT_EQ(e, c.filterLen);
    EXPECT_EQ(num, c.filterNum);
    // The table and the model are checked against the same call, so a layout change has to be made
    // in both.
    EXPECT_EQ(size, provider_ref::ResamplerSize(c.in, c.out, c.len, c.floatBank).stateSize);
  }
}

struct StatusCase {
  const char* what;
  int32_t in, out, len;
  bool nullSize, nullLen, nullNum;
  VexaStatus want;
};

TEST_P(ResamplerGetSize, RefusesWithNothingWritten) {
  // The order of the checks counts as much as the statuses: the first case also has bad rates and
  // a zero length, yet the null pointer must win. The last case reduces to one output phase that
  // advances 40000 input samples, more than the 32767 a signed 16-bit step can hold.
  const StatusCase cases[] = {
      {"null size beats bad rates", 0, -1, 0, true, false, false, vexaStsNullPointer},
      {"null filter length", 44100, 48000, 64, false, true, false, vexaStsNullPointer},
      {"null filter count", 44100, 48000, 64, false, false, true, vexaStsNullPointer},
      {"zero input rate", 0, 48000, 64, false, false, false, vexaStsBadSize},
      {"negative output rate", 44100, -48000, 64, false, false, false, vexaStsBadSize},
      {"zero length", 44100, 48000, 0, false, false, false, vexaStsBadSize},
      {"negative length", 44100, 48000, -4, false, false, false, vexaStsBadSize},
      {"steps beyond 16 bits", 40000, 1, 4, false, false, false, vexaStsBadArgument},
  };
  for (const StatusCase& c : cases) {
    // Three different marks show which output was written when a call that should refuse writes
    // one after all.
    int32_t size = 11, e = 22, num = 33;
    EXPECT_EQ(vexasResamplePolyphaseFixedGetSize_16s(
                  c.in, c.out, c.len, c.nullSize ? nullptr : &size, c.nullLen ? nullptr : &e,
                  c.nullNum ? nullptr : &num, vexaAlgHintAccurate),
              c.want)
        << c.what;
    EXPECT_EQ(size, 11) << c.what;
    EXPECT_EQ(e, 22) << c.what;
    EXPECT_EQ(num, 33) << c.what;
  }
}

// Rates and lengths whose rounded length, rows or block overflow 32 bits; formed in 32 bits,
// several wrap to a small or negative size that would pass the limit.
struct OverflowCase {
  int32_t in, out, len;
  bool floatBank;
};
// With a row length of 1020, a float row takes 4 * 1024 = 4096 bytes, and 1048576 of them take
// 2^32 bytes, which is 0 in 32 bits. A single 16-bit row for length 1879048192 takes 3758096400
// bytes, which is negative as a signed 32-bit number. Sizes therefore have to be formed in 64 bits
// before they are compared with the limit.
constexpr OverflowCase kOverflows[] = {
    {1, 1, 2147483647, true},   // rounded length 2^31
    {1, 1, 536870912, true},    // rows of 2^33 + 64 bytes
    {2, 1, 1073741828, true},   // downsampling
    {1, 1, 1879048192, false},  // 16-bit rows
    {1, 1048576, 1020, true},   // many phases
    {1, 65536, 65532, false},   // many phases and long rows
    {3, 65536, 65532, true},
};

TEST_P(ResamplerGetSize, RefusesABlockBeyondTheLimitInsteadOfWrapping) {
  for (const OverflowCase& c : kOverflows) {
    int32_t size = 11, e = 22, num = 33;
    EXPECT_EQ(vexasResamplePolyphaseFixedGetSize_16s(c.in, c.out, c.len, &size, &e, &num,
                                                     HintOf(c.floatBank)),
              vexaStsBadArgument)
        << c.in << ":" << c.out << " len " << c.len;
    EXPECT_EQ(size, 11);
    EXPECT_EQ(e, 22);
    EXPECT_EQ(num, 33);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ResamplerGetSize, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

// --- Init ------------------------------------------------------------------------------------

class ResamplerInit : public AtLevel {};

TEST_P(ResamplerInit, RefusesWithTheBlockUntouched) {
  Block b(SizeOf(44100, 48000, 64, vexaAlgHintAccurate));
  // The snapshot covers the whole buffer, tail included, so one comparison after each refusal
  // shows any write. All cases share one block, so a case that wrote would make the later ones
  // fail too.
  const auto before = b.buf.Snapshot();
  // Each ordered comparison with NaN is false, so a range check that only looks for values outside
  // the range lets NaN through. These cases pin that it is refused.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    int32_t in, out, len;
    float rolloff, alpha;
    bool nullState;
    VexaStatus want;
  } cases[] = {
      {"null block beats bad sizes", 0, 0, 0, 0.95f, 9.0f, true, vexaStsNullPointer},
      {"zero input rate", 0, 48000, 64, 0.95f, 9.0f, false, vexaStsBadSize},
      {"negative output rate", 44100, -1, 64, 0.95f, 9.0f, false, vexaStsBadSize},
      {"zero length beats bad rolloff", 44100, 48000, 0, 0.0f, 9.0f, false, vexaStsBadSize},
      {"rolloff 0", 44100, 48000, 64, 0.0f, 9.0f, false, vexaStsBadArgument},
      {"rolloff above 1", 44100, 48000, 64, 1.0000001f, 9.0f, false, vexaStsBadArgument},
      {"negative rolloff", 44100, 48000, 64, -0.5f, 9.0f, false, vexaStsBadArgument},
      {"alpha 0.99", 44100, 48000, 64, 0.95f, 0.99f, false, vexaStsBadArgument},
      {"NaN rolloff", 44100, 48000, 64, nan, 9.0f, false, vexaStsBadArgument},
      {"NaN alpha", 44100, 48000, 64, 0.95f, nan, false, vexaStsBadArgument},
      {"alpha whose I0 overflows", 44100, 48000, 64, 0.95f, 1000.0f, false, vexaStsBadArgument},
      {"steps beyond 16 bits", 40000, 1, 4, 0.95f, 9.0f, false, vexaStsBadArgument},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        vexasResamplePolyphaseFixedInit_16s(c.in, c.out, c.len, c.rolloff, c.alpha,
                                            c.nullState ? nullptr : b.state, vexaAlgHintAccurate),
        c.want)
        << c.what;
    EXPECT_TRUE(b.buf.Equals(before)) << c.what;
  }
}

TEST_P(ResamplerInit, RefusesABlockBeyondTheLimitBeforeWritingIt) {
  // The block the caller could have got is small; a wrapped size would let Init write far past it.
  Block b(4096);
  const auto before = b.buf.Snapshot();
  for (const OverflowCase& c : kOverflows) {
    EXPECT_EQ(vexasResamplePolyphaseFixedInit_16s(c.in, c.out, c.len, 0.95f, 9.0f, b.state,
                                                  HintOf(c.floatBank)),
              vexaStsBadArgument)
        << c.in << ":" << c.out << " len " << c.len;
    EXPECT_TRUE(b.buf.Equals(before));
  }
}

// Together with the refused values this fixes the ranges: rolloff above 0 up to and including 1,
// alpha from 1 upward.
TEST_P(ResamplerInit, AcceptsRolloffAndAlphaOfExactlyOne) {
  Block b(SizeOf(2, 3, 16, vexaAlgHintAccurate));
  EXPECT_EQ(vexasResamplePolyphaseFixedInit_16s(2, 3, 16, 1.0f, 1.0f, b.state, vexaAlgHintAccurate),
            vexaStsNoError);
}

struct BankCase {
  int32_t in, out, len;
};
// The reduced ratios are 147:160, 160:147, 1:3, 3:1, 1:1, 2:3, 3:2 and 80:441, so the banks have
// from 1 to 441 phases. That covers upsampling, downsampling, equal rates, and phase counts that
// do and do not fill the rounded tables.
constexpr BankCase kBanks[] = {
    {44100, 48000, 64}, {48000, 44100, 64}, {16000, 48000, 64}, {48000, 16000, 64},
    {48000, 48000, 64}, {2, 3, 16},         {3, 2, 24},         {8000, 44100, 32},
};

// The block's header, tables and rows; the taps compared with the model's bank of this level.
void ExpectBlockHolds(const vexasResamplerState_16s* s, const provider_ref::ResamplerBank& m,
                      int32_t size) {
  const int64_t O = m.sz.O, n = m.sz.n, e = m.sz.e;
  ASSERT_EQ(s->inRate, m.sz.I);
  ASSERT_EQ(s->outRate, O);
  ASSERT_EQ(s->halfLen, n);
  EXPECT_EQ(s->bankKind, m.floatBank ? 1 : 2);
  // The 16-bit taps are scaled by 2^-14, so a stored 16384 stands for 1.0; MakeIdentity relies on
  // this.
  EXPECT_EQ(s->tapScale, m.floatBank ? 1.0f : 6.103515625e-05f);
  const auto* base = reinterpret_cast<const uint8_t*>(s);
  // Steps are 2 bytes each, padded to a multiple of 8 entries; row addresses are 8 bytes each,
  // padded to a multiple of 4 with at least one spare. For O = 160 that makes 320 and 1312 bytes,
  // for O = 3 it makes 16 and 32.
  const int64_t stepBytes = 2 * ((O + 7) / 8 * 8), phaseBytes = 8 * ((O / 4 + 1) * 4);
  // A float row has room for e + 4 taps, a 16-bit row for the next multiple of 8 above e. For e =
  // 64 these are 272 and 144 bytes. As the filter has a tap on each side and one in the centre, e
  // + 1 taps must fit.
  const int64_t stride = m.floatBank ? 4 * (e + 4) : 2 * ((e / 8 + 1) * 8);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->steps), base + 48);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(s->phaseTaps), base + 48 + stepBytes);
  for (int64_t p = 0; p < O; ++p) {
    // The tables hold absolute addresses into the block itself, so an initialised block cannot be
    // copied or moved to another place and still be used on its own.
    const auto* row = static_cast<const uint8_t*>(s->phaseTaps[p]);
    ASSERT_EQ(row, base + 48 + stepBytes + phaseBytes + p * stride) << "phase " << p;
    EXPECT_EQ(s->steps[p], m.steps[p]) << "phase " << p;
    if (m.floatBank) {
      ASSERT_EQ(0, std::memcmp(row, m.ftaps[p].data(), m.ftaps[p].size() * 4)) << "phase " << p;
    } else {
      ASSERT_EQ(0, std::memcmp(row, m.itaps[p].data(), m.itaps[p].size() * 2)) << "phase " << p;
    }
  }
  // The rows need not fill the block: GetSize also counts the space behind them, so only an upper
  // bound is checked here.
  EXPECT_LE(48 + stepBytes + phaseBytes + O * stride, size);
}

TEST_P(ResamplerInit, BuildsTheModelsBankOfItsLevel) {
  for (const BankCase& c : kBanks)
    for (bool fl : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << c.in << "->" << c.out << " len " << c.len << (fl ? " float" : " 16-bit"));
      Block b(SizeOf(c.in, c.out, c.len, HintOf(fl)));
      ASSERT_EQ(
          vexasResamplePolyphaseFixedInit_16s(c.in, c.out, c.len, 0.95f, 9.0f, b.state, HintOf(fl)),
          vexaStsNoError);
      ExpectBlockHolds(b.state,
                       provider_ref::ResamplerDesign(c.in, c.out, c.len, 0.95f, 9.0f, fl, level()),
                       b.size);
      EXPECT_TRUE(b.TailUntouched());
    }
}

// Two blocks hold the same header fields, steps, rows and scratch; only the addresses of each
// block's own tables differ.
bool SameContents(const vexasResamplerState_16s* a, const vexasResamplerState_16s* b,
                  int32_t size) {
  const auto* pa = reinterpret_cast<const uint8_t*>(a);
  const auto* pb = reinterpret_cast<const uint8_t*>(b);
  // This is the distance from the end of the 48-byte header to the address table, 320 bytes for
  // 160 phases. The address table itself is skipped, and rowsAt picks up again at the first row,
  // 1680 in that case.
  const size_t stepBytes =
      static_cast<size_t>(reinterpret_cast<const uint8_t*>(a->phaseTaps) - pa - 48);
  const size_t rowsAt = static_cast<size_t>(static_cast<const uint8_t*>(a->phaseTaps[0]) - pa);
  return std::memcmp(pa, pb, 24) == 0 && std::memcmp(pa + 48, pb + 48, stepBytes) == 0 &&
         std::memcmp(pa + rowsAt, pb + rowsAt, static_cast<size_t>(size) - rowsAt) == 0;
}

TEST_P(ResamplerInit, RoundsTheLengthUp) {
  for (bool fl : {true, false}) {
    // One size serves both blocks since length 61 and 64 ask for the same, as the GetSize table
    // shows.
    const int32_t size = SizeOf(44100, 48000, 64, HintOf(fl));
    Block a(size), b(size);
    ASSERT_EQ(
        vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, a.state, HintOf(fl)),
        vexaStsNoError);
    ASSERT_EQ(
        vexasResamplePolyphaseFixedInit_16s(44100, 48000, 61, 0.95f, 9.0f, b.state, HintOf(fl)),
        vexaStsNoError);
    EXPECT_TRUE(SameContents(a.state, b.state, size));
  }
}

TEST_P(ResamplerInit, AgainOnTheSameBlockStartsANewFilter) {
  const int32_t size = SizeOf(44100, 48000, 64, vexaAlgHintAccurate);
  Block b(size);
  ASSERT_EQ(vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, b.state,
                                                vexaAlgHintAccurate),
            vexaStsNoError);
  // The second bank has 3 phases where the first had 160, so each table after the steps moves to a
  // new offset. It needs 1688 bytes of the 86168 in the block, and nothing from the first design
  // may survive in its header, tables or taps.
  ASSERT_EQ(vexasResamplePolyphaseFixedInit_16s(16000, 48000, 64, 0.95f, 9.0f, b.state,
                                                vexaAlgHintAccurate),
            vexaStsNoError);
  ExpectBlockHolds(
      b.state, provider_ref::ResamplerDesign(16000, 48000, 64, 0.95f, 9.0f, true, level()), size);
}

INSTANTIATE_TEST_SUITE_P(Levels, ResamplerInit, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

// Levels 0, 1, 2, 4 and 5 design the same taps.
TEST(ResamplerInitLevels, ReferenceFormLevelsBuildIdenticalBlocks) {
  for (bool fl : {true, false}) {
    const int32_t size = SizeOf(44100, 48000, 64, HintOf(fl));
    Block ref(size);
    // Level 0 is the reference. This is a plain TEST that picks its own levels, so it has to put
    // the machine back at the end for the tests that follow.
    ASSERT_TRUE(hooks::ForceLevel(0));
    ASSERT_EQ(
        vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, ref.state, HintOf(fl)),
        vexaStsNoError);
    for (int level : {1, 2, 4, 5}) {
      // A level that cannot be forced on this machine is passed over rather than counted as a
      // failure.
      if (!hooks::ForceLevel(level)) continue;
      Block b(size);
      ASSERT_EQ(
          vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, b.state, HintOf(fl)),
          vexaStsNoError);
      EXPECT_TRUE(SameContents(ref.state, b.state, size)) << provider_test::LevelName(level);
    }
  }
  provider_test::RestoreMachine();
}

// --- Run -------------------------------------------------------------------------------------

// An initialised block with its model at the current level.
struct Resampler {
  std::unique_ptr<Block> block;
  provider_ref::ResamplerBank model;
  // The level given here only selects the model, while Init designs at the level in force. A
  // caller that compares the two must pass the level that is current. EXPECT is used because a
  // constructor cannot use ASSERT.
  Resampler(int32_t in, int32_t out, int32_t len, bool fl, int level) {
    block = std::make_unique<Block>(SizeOf(in, out, len, HintOf(fl)));
    EXPECT_EQ(
        vexasResamplePolyphaseFixedInit_16s(in, out, len, 0.95f, 9.0f, block->state, HintOf(fl)),
        vexaStsNoError);
    model = provider_ref::ResamplerDesign(in, out, len, 0.95f, 9.0f, fl, level);
  }
  const vexasResamplerState_16s* state() const { return block->state; }
};

// Input whose reach (n before it, n after it + len - 1) ends at a guard page, and output of
// exactly the expected count ending at another.
struct GuardedRun {
  primstest::GuardedBuffer in, out;
  const int16_t* src;  // position 0
  int16_t* dst;
  // The bounds are sample positions and both are included. With time 32, n = 32 and len = 7 the
  // run reads positions 0 to 32 + 7 - 1 + 32 = 70, so 71 samples are copied. The 2 spare bytes of
  // output keep that buffer from being empty when the count is 0.
  GuardedRun(const std::vector<int16_t>& samples, int64_t firstRead, int64_t lastRead,
             int32_t outCount)
      : in(static_cast<size_t>(lastRead - firstRead + 1) * 2),
        out(static_cast<size_t>(outCount) * 2 + 2) {
    auto* last = reinterpret_cast<int16_t*>(in.end()) - 1;
    int16_t* first = last - (lastRead - firstRead);
    std::memcpy(first, samples.data() + firstRead,
                static_cast<size_t>(lastRead - firstRead + 1) * 2);
    // Position 0 may lie before the copied samples, as when n is 16 and the first read is at 16.
    // Shifting the pointer lets the run use the same time values as the model does on the full
    // array.
    src = first - firstRead;
    dst = reinterpret_cast<int16_t*>(out.end()) - outCount;
  }
};

class ResamplerRun : public AtLevel {};

TEST_P(ResamplerRun, MatchesTheModelOfItsLevel) {
  // All starts are at least 32, the largest n in kBanks, so no run reads before position 0. 32.999
  // and 33 - 1e-9 round to a full sample in each of these banks: even with 160 phases, 0.999 * 160
  // = 159.84 becomes 160, which is phase 0 of sample 33.
  const double starts[] = {32.0, 32.25, 32.999, 40.5, 33.0 - 1e-9};
  for (const BankCase& c : kBanks)
    for (bool fl : {true, false}) {
      SCOPED_TRACE(::testing::Message() << c.in << "->" << c.out << (fl ? " float" : " 16-bit"));
      const Resampler r(c.in, c.out, c.len, fl, level());
      const int64_t n = r.model.sz.n;
      const auto samples = RandomSamples(4200, static_cast<uint32_t>(c.in + c.out));
      for (double t0 : starts)
        for (int32_t len : {1, 2, 7, 100, 1001, 4000 - 2 * static_cast<int32_t>(n)}) {
          // Keeps the copy in GuardedRun within the 4200 samples. The furthest reach at present is
          // 40 + 3984 + 8 = 4032, so this matters when lengths or starts are added.
          if (static_cast<int64_t>(t0) + len + n > 4200) continue;
          std::vector<int16_t> want(static_cast<size_t>(len) * 64 + 8);
          double tm = t0;
          // The model runs first because its count sizes the guarded output: one sample too many
          // written by the tested run then hits the guard page.
          const int32_t count = provider_ref::ResamplerRun(r.model, samples.data(), len,
                                                           want.data(), 0.98f, &tm, level());
          const int64_t it = static_cast<int64_t>(t0);
          GuardedRun g(samples, it - n, it + len - 1 + n, count);
          double t = t0;
          int32_t outLen = -1;
          ASSERT_EQ(
              vexasResamplePolyphaseFixed_16s(g.src, len, g.dst, 0.98f, &t, &outLen, r.state()),
              vexaStsNoError);
          ASSERT_EQ(outLen, count) << "time " << t0 << " len " << len;
          // Time has to match to the last bit, not just closely, so the tested code must form it
          // with the same arithmetic as the model.
          EXPECT_EQ(t, tm);
          ASSERT_EQ(0, std::memcmp(g.dst, want.data(), static_cast<size_t>(count) * 2))
              << "time " << t0 << " len " << len;
        }
    }
}

TEST_P(ResamplerRun, GivesTheExampleCountAndTime) {
  const Resampler r(44100, 48000, 64, true, level());
  // The span starts at 32 and the last position in it, 4063, needs 32 samples after it, so
  // positions 0 to 4095 are read.
  const auto samples = RandomSamples(32 + 4032 + 32, 1);
  std::vector<int16_t> dst(4400);
  double t = 32.0;
  int32_t outLen = 0;
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data() + 0, 4032, dst.data(), 0.98f, &t,
                                            &outLen, r.state()),
            vexaStsNoError);
  // 4032 * 160 / 147 is 4388.57, so 4389 outputs start inside the span. Each advances time by 147
  // / 160, which gives 32 + 4389 * 147 / 160 = 650303 / 160.
  EXPECT_EQ(outLen, 4389);
  EXPECT_EQ(t, 650303.0 / 160);  // 4064.39375
  EXPECT_NEAR(t, 4064.39375, 1e-12);
}

TEST_P(ResamplerRun, KeepsPhaseZeroGainAtOne) {
  // Upsampling float bank: phase 0's taps sum to 1, so a constant v comes out as v * norm.
  const Resampler r(44100, 48000, 64, true, level());
  // At 10000 the expected output is 9800, give or take one unit. Only phase 0 is held to this;
  // output k has phase 147 * k mod 160, which is 0 just when k is a multiple of 160.
  for (int v : {10000, -20000, 1}) {
    const std::vector<int16_t> samples(4096 + 64, static_cast<int16_t>(v));
    std::vector<int16_t> dst(4500);
    double t = 32.0;
    int32_t outLen = 0;
    ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 4096, dst.data(), 0.98f, &t, &outLen,
                                              r.state()),
              vexaStsNoError);
    for (int32_t k = 0; k < outLen; k += 160)  // every 160th output is phase 0
      EXPECT_NEAR(dst[k], v * 0.98, 1.0) << "output " << k;
  }
}

TEST_P(ResamplerRun, BlocksCarryingTimeEqualOneRun) {
  for (bool fl : {true, false})
    for (const BankCase& c : {BankCase{44100, 48000, 64}, BankCase{48000, 44100, 64},
                              BankCase{16000, 48000, 64}, BankCase{3, 2, 24}}) {
      SCOPED_TRACE(::testing::Message() << c.in << "->" << c.out << (fl ? " float" : " 16-bit"));
      const Resampler r(c.in, c.out, c.len, fl, level());
      const auto samples = RandomSamples(6000, 3);
      std::vector<int16_t> whole(16000), parts(16000);
      double t1 = 32.0;
      int32_t n1 = 0;
      ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 5000, whole.data(), 0.98f, &t1, &n1,
                                                r.state()),
                vexaStsNoError);
      double t = 32.0;
      int32_t total = 0;
      for (int32_t end : {32 + 1, 32 + 17, 32 + 1000, 32 + 1001, 32 + 4096, 32 + 5000}) {
        int32_t got = 0;
        // A span covers len samples counted from the whole part of time, so this length ends each
        // part at the same absolute position whatever the fraction. The source pointer stays at
        // position 0 because time is not lowered between parts.
        const int32_t len = end - static_cast<int32_t>(t);
        // A step longer than one sample can carry time to or past the next end. There is nothing
        // to produce then, and a length of 0 would be refused with vexaStsBadSize.
        if (len <= 0) continue;
        ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), len, parts.data() + total, 0.98f,
                                                  &t, &got, r.state()),
                  vexaStsNoError);
        total += got;
      }
      EXPECT_EQ(total, n1);
      // Splitting the run passes time through a double more often, so its last bits may differ
      // from the single run. The samples may not, as the fraction is rounded to the nearest phase
      // at the start of each call.
      EXPECT_NEAR(t, t1, 1e-9);
      EXPECT_EQ(0, std::memcmp(whole.data(), parts.data(), static_cast<size_t>(n1) * 2));
    }
}

TEST_P(ResamplerRun, TheConvertersSlidingBufferEqualsOneRun) {
  // The audio converter's cycle: 32 samples of history, the buffer slid after each block and
  // time lowered by what was discarded.
  const Resampler r(44100, 48000, 64, true, level());
  const auto stream = RandomSamples(20000, 9);
  std::vector<int16_t> padded(32, 0);
  padded.insert(padded.end(), stream.begin(), stream.end());
  padded.resize(padded.size() + 64, 0);
  std::vector<int16_t> whole(30000);
  double tw = 32.0;
  int32_t nw = 0;
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(padded.data(), 16384, whole.data(), 0.98f, &tw, &nw,
                                            r.state()),
            vexaStsNoError);

  std::vector<int16_t> buf(32, 0), got;
  double t = 32.0;
  size_t fed = 0;
  // The last 32 samples fed (silence) only let the run reach the end of the stream.
  for (size_t block : {1000u, 4096u, 3u, 4096u, 4096u, 3093u, 32u}) {
    buf.insert(buf.end(), padded.begin() + 32 + fed, padded.begin() + 32 + fed + block);
    fed += block;
    const int32_t held = static_cast<int32_t>(buf.size());
    // The newest 32 samples are held back because the filter reads that far ahead. After the first
    // block 1032 samples are held and time is 32, so len is 968 and the last read is at 999 + 32 =
    // 1031, the last sample held.
    const int32_t len = held - 32 - static_cast<int32_t>(t);
    if (len <= 0) continue;
    std::vector<int16_t> out(static_cast<size_t>(len) * 2 + 4);
    int32_t outLen = 0;
    ASSERT_EQ(
        vexasResamplePolyphaseFixed_16s(buf.data(), len, out.data(), 0.98f, &t, &outLen, r.state()),
        vexaStsNoError);
    got.insert(got.end(), out.begin(), out.begin() + outLen);
    // Keeps 32 samples before the whole part of time, the history the next run reads. In the first
    // round time ends at 1000.3625, so 968 samples go and 64 stay.
    const int32_t drop = static_cast<int32_t>(t) - 32;
    buf.erase(buf.begin(), buf.begin() + drop);
    // Only a whole number is taken off, so the fraction, here 0.3625, and with it the next phase
    // stay as they were.
    t -= drop;
  }
  // Six blocks make up the 16384 samples of the single run, and the last 32 are its look-ahead.
  // Changing the block sizes without keeping this sum would compare runs of different length.
  ASSERT_EQ(fed, 16384u + 32u);
  ASSERT_EQ(static_cast<int32_t>(got.size()), nw);
  EXPECT_EQ(0, std::memcmp(got.data(), whole.data(), got.size() * 2));
}

TEST_P(ResamplerRun, LongFilterWhoseLastValueIsAlsoAPhaseValueKeepsItsGain) {
  // 11025 to 8000 Hz with length 400: the single-precision size gives g - 1 = n O - 1, so the
  // last stored value is c[M] and a phase value at once. The bank still passes DC at gain 1.
  int32_t size = 0, e = 0, num = 0;
  for (bool fl : {true, false}) {
    ASSERT_EQ(vexasResamplePolyphaseFixedGetSize_16s(11025, 8000, 400, &size, &e, &num, HintOf(fl)),
              vexaStsNoError);
    Block b(size);
    ASSERT_EQ(
        vexasResamplePolyphaseFixedInit_16s(11025, 8000, 400, 0.95f, 9.0f, b.state, HintOf(fl)),
        vexaStsNoError);
    const std::vector<int16_t> samples(200 + 3000 + 200, 10000);
    std::vector<int16_t> dst(3000);
    double t = 200.0;
    int32_t outLen = 0;
    ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 3000, dst.data(), 0.98f, &t, &outLen,
                                              b.state),
              vexaStsNoError);
    // The rates reduce to 441:320, and the count is 3000 * 320 / 441 rounded up, 2177.
    ASSERT_EQ(outLen, (3000 * 320 + 440) / 441);
    // Each phase is checked here, not only phase 0, with room of 30 units or about 0.3 percent
    // around 10000 * 0.98.
    for (int32_t k = 0; k < outLen; ++k) ASSERT_NEAR(dst[k], 9800, 30) << k;
  }
}

TEST_P(ResamplerRun, EndsAtOnceWhenTheFirstPositionIsPastTheSpan) {
  const Resampler r(16000, 48000, 64, true, level());  // I = 1, O = 3
  const auto samples = RandomSamples(200, 4);
  int16_t dst[8] = {11, 11, 11, 11, 11, 11, 11, 11};
  double t = 32.9;  // h rounds to 3: phase 0 of sample 33, the end of a one-sample span
  int32_t outLen = -1;
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 1, dst, 0.98f, &t, &outLen, r.state()),
            vexaStsNoError);
  // An empty run still succeeds and reports 0 outputs, but time stays at 32.9 instead of moving to
  // the rounded 33. The caller can therefore pass the same time again once more samples are there.
  EXPECT_EQ(outLen, 0);
  EXPECT_EQ(t, 32.9);
  EXPECT_EQ(dst[0], 11);
  // Over two samples it starts with phase 0 of sample 33, as a run from 33.0 does.
  int16_t a[8], b[8];
  int32_t na = 0, nb = 0;
  double ta = 32.9, tb = 33.0;
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 2, a, 0.98f, &ta, &na, r.state()),
            vexaStsNoError);
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 1, b, 0.98f, &tb, &nb, r.state()),
            vexaStsNoError);
  ASSERT_EQ(na, 3);
  ASSERT_EQ(nb, 3);
  EXPECT_EQ(0, std::memcmp(a, b, sizeof(int16_t) * 3));
}

// A one-phase bank whose only nonzero tap is the centre: every output is sample * norm, so the
// rounding and saturation show directly.
class ResamplerRounding : public AtLevel {
 protected:
  // Length 8 makes a row of 9 taps with the centre at index 4. Init still builds the block and its
  // header, then the taps are overwritten, so the bank no longer matches the model kept beside it.
  // 16384 * 2^-14 is exactly 1.
  void MakeIdentity(bool fl) {
    r_ = std::make_unique<Resampler>(48000, 48000, 8, fl, level());
    auto* s = r_->block->state;
    if (fl) {
      auto* row = static_cast<float*>(s->phaseTaps[0]);
      for (int i = 0; i <= 8; ++i) row[i] = i == 4 ? 1.0f : 0.0f;
    } else {
      auto* row = static_cast<int16_t*>(s->phaseTaps[0]);
      for (int i = 0; i <= 8; ++i) row[i] = static_cast<int16_t>(i == 4 ? 16384 : 0);
    }
  }
  // Four zeros on each side are the reach of the length 8 filter, and time 4 puts the first output
  // on the first input sample. Rates are equal, so there is one output per input. MakeIdentity
  // must have been called before, as r_ is empty until then.
  std::vector<int16_t> Run(const std::vector<int16_t>& in, float norm) {
    std::vector<int16_t> src(4, 0);
    src.insert(src.end(), in.begin(), in.end());
    src.resize(src.size() + 4, 0);
    std::vector<int16_t> out(in.size());
    double t = 4.0;
    int32_t outLen = 0;
    EXPECT_EQ(vexasResamplePolyphaseFixed_16s(src.data(), static_cast<int32_t>(in.size()),
                                              out.data(), norm, &t, &outLen, r_->state()),
              vexaStsNoError);
    EXPECT_EQ(outLen, static_cast<int32_t>(in.size()));
    return out;
  }
  std::unique_ptr<Resampler> r_;
};

TEST_P(ResamplerRounding, RoundsHalvesAwayFromZeroAndSaturates) {
  // 2.5 must give 3, where rounding to even would give 2, and -2.5 must give -3, where adding a
  // half and rounding down would give -2. 32767 * 1.5 and -30000 * -2 leave the 16-bit range and
  // must stop at 32767 instead of wrapping.
  struct Case {
    int16_t in;
    float norm;
    int16_t want;
  } cases[] = {
      {5, 0.5f, 3},           {-5, 0.5f, -3},         {3, 0.5f, 2},
      {-3, 0.5f, -2},         {1, 0.25f, 0},          {-1, 0.25f, 0},
      {3, 0.25f, 1},          {-3, 0.25f, -1},        {32767, 1.0f, 32767},
      {32767, 1.5f, 32767},   {-32768, 2.0f, -32768}, {-32768, 1.0f, -32768},
      {30000, -2.0f, -32768}, {-30000, -2.0f, 32767}, {1000, 0.0f, 0},
      {-1000, 0.0f, 0},
  };
  for (bool fl : {true, false}) {
    MakeIdentity(fl);
    for (const Case& c : cases) {
      const auto out = Run({c.in}, c.norm);
      EXPECT_EQ(out[0], c.want) << c.in << " x " << c.norm << (fl ? " float" : " 16-bit");
    }
  }
}

TEST_P(ResamplerRounding, NormZeroGivesSilence) {
  for (bool fl : {true, false}) {
    const Resampler r(44100, 48000, 64, fl, level());
    const auto samples = RandomSamples(1100, 5);
    // The fill of 7 proves that the zeros are written and that outputs are not merely left out.
    // 1000 samples give 1089 outputs, which fit in 1200.
    std::vector<int16_t> dst(1200, 7);
    double t = 32.0;
    int32_t outLen = 0;
    ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 1000, dst.data(), 0.0f, &t, &outLen,
                                              r.state()),
              vexaStsNoError);
    for (int32_t k = 0; k < outLen; ++k) ASSERT_EQ(dst[k], 0) << k;
  }
}

TEST_P(ResamplerRun, RefusesWithNothingWritten) {
  const Resampler r(44100, 48000, 64, true, level());
  // Apart from the fault it names, the length 10 cases would be valid calls from time 32, reading
  // 74 of the 200 samples. The refusal can thus only come from that fault. The null source case
  // also has length 0, to show that null pointers are checked first.
  const auto samples = RandomSamples(200, 6);
  int16_t dst[4] = {9, 9, 9, 9};
  struct Case {
    const char* what;
    bool noState, noSrc, noDst, noOut, noTime;
    int32_t len;
    VexaStatus want;
  } cases[] = {
      {"null state", true, false, false, false, false, 10, vexaStsNullPointer},
      {"null src beats bad len", false, true, false, false, false, 0, vexaStsNullPointer},
      {"null dst", false, false, true, false, false, 10, vexaStsNullPointer},
      {"null outLen", false, false, false, true, false, 10, vexaStsNullPointer},
      {"null time", false, false, false, false, true, 10, vexaStsNullPointer},
      {"zero len", false, false, false, false, false, 0, vexaStsBadSize},
      {"negative len", false, false, false, false, false, -1, vexaStsBadSize},
  };
  for (const Case& c : cases) {
    double t = 32.0;
    int32_t outLen = 77;
    EXPECT_EQ(vexasResamplePolyphaseFixed_16s(c.noSrc ? nullptr : samples.data(), c.len,
                                              c.noDst ? nullptr : dst, 0.98f,
                                              c.noTime ? nullptr : &t, c.noOut ? nullptr : &outLen,
                                              c.noState ? nullptr : r.state()),
              c.want)
        << c.what;
    EXPECT_EQ(t, 32.0) << c.what;
    EXPECT_EQ(outLen, 77) << c.what;
    EXPECT_EQ(dst[0], 9) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ResamplerRun, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);
INSTANTIATE_TEST_SUITE_P(Levels, ResamplerRounding, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

// --- Levels side by side ----------------------------------------------------------------------

// One bank (designed at level 0), run at every level the machine has: the 16-bit bank agrees
// everywhere; the float bank within levels 0-2 and within 4-5, and by at most one unit otherwise.
TEST(ResamplerRunLevels, AgreeWhereTheirSumsAgree) {
  const int native = hooks::NativeLevel();
  for (bool fl : {true, false}) {
    ASSERT_TRUE(hooks::ForceLevel(0));
    // The bank is built once, while level 0 is in force, and reused at each level. Differences in
    // the output then come from the run alone and not from the design of the taps.
    const Resampler r(44100, 48000, 64, fl, 0);
    const auto samples = RandomSamples(4200, 8);
    // Indexed by level. An entry stays empty when its level could not be forced, which the
    // comparison below uses to pass over it.
    std::vector<std::vector<int16_t>> out(vexaLevelCount);
    for (int level = 0; level <= native; ++level) {
      if (!hooks::ForceLevel(level)) continue;
      out[level].resize(4500);
      double t = 32.25;
      int32_t n = 0;
      ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 4096, out[level].data(), 0.98f, &t,
                                                &n, r.state()),
                vexaStsNoError);
      out[level].resize(static_cast<size_t>(n));
    }
    for (int level = 1; level <= native; ++level) {
      if (out[level].empty()) continue;
      // Group 0 is compared with level 0 and group 4 with level 4 when that ran. The rest get -1
      // and are compared with level 0.
      const int group = level <= 2 ? 0 : level == 4 || level == 5 ? 4 : -1;
      const auto& ref = group == 4 && !out[4].empty() ? out[4] : out[0];
      ASSERT_EQ(out[level].size(), out[0].size());
      int worst = 0;
      for (size_t k = 0; k < ref.size(); ++k)
        worst = std::max(worst, std::abs(out[level][k] - ref[k]));
      // Float addition rounds after each step, so adding the same products in another order can
      // change the last bits and move an output across a rounding boundary. That explains the one
      // unit allowed between groups; the 16-bit bank has no such allowance.
      if (!fl || group >= 0)
        EXPECT_EQ(worst, 0) << provider_test::LevelName(level) << (fl ? " float" : " 16-bit");
      else
        EXPECT_LE(worst, 1) << provider_test::LevelName(level);
    }
  }
  provider_test::RestoreMachine();
}

// --- Threads ----------------------------------------------------------------------------------

// While one thread keeps running vexaInit and vexaGetMaxCacheSize (the index and the kept cache
// size are where threads meet), others run one shared state, design and run states of their own,
// and clear and move sample buffers large enough to ask for the cache size. 16-bit bank: every
// run gives the same samples whichever level it lands on, and Init lands on vexaInit's level.
TEST(ResamplerThreads, RunsBesideInitAndCacheQueries) {
  provider_test::RestoreMachine();
  // These first results are the baseline for the init thread. It checks that each repeat gives the
  // same status and size, not that the status is success.
  const VexaStatus initStatus = vexaInit();
  int32_t cache = 0;
  const VexaStatus cacheStatus = vexaGetMaxCacheSize(&cache);
  const auto samples = RandomSamples(4200, 10);
  const Resampler shared(44100, 48000, 64, false, 0);
  std::vector<int16_t> want(4500);
  double tw = 32.0;
  int32_t nw = 0;
  ASSERT_EQ(vexasResamplePolyphaseFixed_16s(samples.data(), 4096, want.data(), 0.98f, &tw, &nw,
                                            shared.state()),
            vexaStsNoError);
  const int32_t size = SizeOf(44100, 48000, 64, kOther);
  // Relaxed order is enough for the flag because no data is passed through it; the joins make the
  // threads' other writes visible.
  std::atomic<bool> stop{false};
  std::atomic<int> mismatches{0};
  std::thread init([&] {
    // The body runs at least once, even if the workers finish before this thread gets its first
    // turn.
    do {
      int32_t c = 0;
      if (vexaInit() != initStatus || vexaGetMaxCacheSize(&c) != cacheStatus || c != cache)
        ++mismatches;
    } while (!stop.load(std::memory_order_relaxed));
  });
  // The call's status is not looked at: a refused run leaves n at 0, which differs from nw and so
  // counts as a mismatch. Output, time and count are local, so threads share only the samples, the
  // expected result and a state that is passed as const.
  auto runMatches = [&](const vexasResamplerState_16s* st) {
    std::vector<int16_t> out(4500);
    double t = 32.0;
    int32_t n = 0;
    vexasResamplePolyphaseFixed_16s(samples.data(), 4096, out.data(), 0.98f, &t, &n, st);
    return n == nw && t == tw &&
           std::memcmp(out.data(), want.data(), static_cast<size_t>(n) * 2) == 0;
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&] {
      for (int round = 0; round < 3; ++round)
        if (!runMatches(shared.state())) ++mismatches;
    });
  for (int w = 0; w < 2; ++w)
    workers.emplace_back([&] {
      std::vector<uint8_t> mem(static_cast<size_t>(size) + 16);
      // Rounds the address up to a multiple of 16, which skips at most 15 bytes; the 16 added to
      // the vector cover that.
      auto* st = reinterpret_cast<vexasResamplerState_16s*>(
          (reinterpret_cast<uintptr_t>(mem.data()) + 15) / 16 * 16);
      for (int round = 0; round < 3; ++round) {
        if (vexasResamplePolyphaseFixedInit_16s(44100, 48000, 64, 0.95f, 9.0f, st, kOther) != 0 ||
            !runMatches(st))
          ++mismatches;
      }
    });
  workers.emplace_back([&] {
    // Above 2 MiB the AVX-level zeroing asks for the largest cache.
    constexpr int32_t kLen = 0x100001;
    std::vector<int16_t> a(kLen, 7), b(kLen + 1, 0);
    for (int round = 0; round < 3; ++round) {
      // The copy goes to one sample past the start of b, so b[kLen] is its last sample. Zeroing
      // then covers all kLen + 1 samples, which resets b[kLen] to 0, so the 7 found in the next
      // round must come from a new copy.
      if (vexasCopy_16s(a.data(), b.data() + 1, kLen) != vexaStsNoError || b[kLen] != 7 ||
          vexasZero_16s(b.data(), kLen + 1) != vexaStsNoError || b[kLen / 2] != 0 || b[kLen] != 0)
        ++mismatches;
    }
  });
  for (auto& t : workers) t.join();
  // The flag is set only after the workers have been joined, so vexaInit keeps being called during
  // all of their work.
  stop = true;
  init.join();
  // Workers only count mismatches, and the single check is made here, after all threads have
  // ended.
  EXPECT_EQ(mismatches.load(), 0);
  provider_test::RestoreMachine();
}

}  // namespace
