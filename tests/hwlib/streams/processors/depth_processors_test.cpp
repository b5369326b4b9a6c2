// The depth-side processors against small raw surfaces: the header repairs, the Z/R unpacking
// of both generations in both depth units, high-frame-rate infrared and relative infrared.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/copy_processors.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/hwlib/hal/video/test_samples.h"
#include "tests/hwlib/streams/processors/processor_fixture.h"

namespace proctest {
namespace {

// Builds raw depth surfaces pixel by pixel, runs them through a processor and compares the planes
// behind a Frame wrapper with values worked out by hand. The fake host supplies the generation,
// the lem flag, the frame rate and the projection, so a test sets them before the call they should
// affect. Planes start out filled with 0xEE, and a byte that still holds it shows that nothing was
// written there. The relative infrared processor keeps state between calls, so the outcome of a
// call there depends on the frame and time stamp before it.
constexpr int W = 320, H = 240;
constexpr size_t N = size_t{W} * H;

class DepthProcessors : public ::testing::Test {
 protected:
  // A projection whose codes are `mmPerCode` millimetres.
  void GiveProjection(float mmPerCode) {
    // The record stays zero except for the two values copied in below, at bytes 20 and 28.
    std::vector<unsigned char> record(476, 0);
    const uint32_t marker = 0xCAFECAFE;
    std::memcpy(record.data() + 20, &marker, 4);
    // A code is worth range / 65535 millimetres, so 0.5 mm per code needs a range of 32767.5.
    const float range = mmPerCode * 65535.0f;
    std::memcpy(record.data() + 28, &range, 4);
    // A failed ASSERT leaves only this helper, so the caller runs on with host.projection not set.
    ASSERT_EQ(zantoSuccess, projection.SetSerializedProjectionData(record.data()));
    host.projection = &projection;
  }

  // Both members are made anew for each test, but loops inside one test share them, so a setting
  // lasts into the next round.
  streamtest::FakeHost host;
  Projection projection{0};
};

TEST_F(DepthProcessors, ZWithoutInfraredRepairsTheFirstTwoCodesFromTheirNeighbours) {
  struct Case {
    int d2, dW, dW1, dW2, expected;
  };
  // The first case averages to (100 + 200 + 300 + 400) / 4 = 250. The second sums to -5, and -5 /
  // 4 must give -1: codes are signed and the division drops the fraction towards zero, where an
  // arithmetic shift would give -2.
  for (Case c : {Case{100, 200, 300, 400, 250}, Case{-2, -1, -1, -1, -1}}) {
    const TZANTOStreamProfile p = Depth(DepthFormat_Z);
    Frame f(p, Generation_1_5);
    Z_R_I_SurfaceProcessor z(p, 0, host);
    std::vector<unsigned char> s(N * 2, 0);
    Put16(s, 4, c.d2);
    Put16(s, 2 * W, c.dW);
    Put16(s, 2 * (W + 1), c.dW1);
    Put16(s, 2 * (W + 2), c.dW2);
    // Code 50 sits at byte 100, clear of the header and of its neighbours, so it must come through
    // unchanged.
    Put16(s, 2 * 50, 1234);
    ASSERT_EQ(zantoSuccess, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
    EXPECT_EQ(c.expected, Get16(f.depth, 0));
    // Offsets here are in bytes, so 2 is the second code; code 2 at byte 4 is a source of the
    // repair and keeps its own value.
    EXPECT_EQ(c.expected, Get16(f.depth, 2));
    EXPECT_EQ(c.d2, Get16(f.depth, 4));
    EXPECT_EQ(1234, Get16(f.depth, 100));
  }
}

TEST_F(DepthProcessors, MillimetresNeedTheProjectionAndOtherUnitsAreNotImplemented) {
  TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, 1);
  Frame f(p, Generation_1_5);
  Z_R_I_SurfaceProcessor z(p, 0, host);
  std::vector<unsigned char> s(N * 2, 0);
  Put16(s, 2 * 100, 1500);
  EXPECT_EQ(zantoFailure, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  // Float 100 starts at byte 400, exactly where the later successful call writes 750.
  EXPECT_EQ(0xEE, f.depth[400]);  // nothing written
  GiveProjection(0.5f);
  ASSERT_EQ(zantoSuccess, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  // 1500 codes at 0.5 mm each make 750 mm, now stored as a float per pixel.
  EXPECT_FLOAT_EQ(750.0f, f.At<float>(f.depth, 100));
  EXPECT_FLOAT_EQ(0.0f, f.At<float>(f.depth, 101));

  // Only the wrapper's profile changes, not the one the processor was built with, so the unit is
  // taken from the wrapper on each frame.
  f.wrapper.profile.depthUnit = 2;
  EXPECT_EQ(zantoNotImplemented, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
}

TEST_F(DepthProcessors, Generation10InfraredGoesWithTheNextFrameAbove15Fps) {
  // 15 and 16 are the two sides of the threshold: at 15 the infrared stays with its own frame, at
  // 16 it goes to nextWrapper.
  for (int fps : {15, 16}) {
    host.generation = Generation_1_0;
    const TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, 0, true, fps);
    Frame f(p, Generation_1_0), next(p, Generation_1_0);
    f.wrapper.nextWrapper = &next.wrapper;
    Z_R_I_SurfaceProcessor z(p, 0, host);
    std::vector<unsigned char> s(N * 3, 0);
    for (size_t i = 0; i < N; ++i) {
      // A pixel takes three bytes, a 16-bit depth code and then 8 bits of infrared, hence the
      // stride of 3 and the infrared at offset 2.
      Put16(s, 3 * i, static_cast<int>(i % 4000));
      s[3 * i + 2] = static_cast<unsigned char>(i % 251);
    }
    // Header repair: neighbours D(1,2), D(1,1), D(0,2), D(1,0) and their infrared.
    Put16(s, 3 * (W + 2), 40);
    // The four depth neighbours give (40 + 30 + 20 + 11) / 4 = 101 / 4 = 25 after truncation.
    Put16(s, 3 * (W + 1), 30);
    Put16(s, 3 * 2, 20);
    Put16(s, 3 * W, 11);
    s[3 * (W + 1) + 2] = 8;
    s[3 * (W + 2) + 2] = 8;
    s[3 * W + 2] = 8;
    s[3 * 2 + 2] = 9;
    ASSERT_EQ(zantoSuccess, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
    EXPECT_EQ(25, Get16(f.depth, 0));
    EXPECT_EQ(25, Get16(f.depth, 2));
    EXPECT_EQ(1000, Get16(f.depth, 2000));
    // The depth plane belongs to the current frame at both rates; only the infrared changes its
    // target.
    std::vector<unsigned char>& ir = fps > 15 ? next.ir : f.ir;
    const std::vector<unsigned char>& untouched = fps > 15 ? f.ir : next.ir;
    EXPECT_EQ(8, ir[0]);  // (8 + 8 + 8 + 9) / 4
    EXPECT_EQ(8, ir[1]);
    // 1000 % 251 is 247, which differs from the 0xEE fill (238), so the check cannot pass on an
    // unwritten byte.
    EXPECT_EQ(1000 % 251, ir[1000]);
    EXPECT_EQ(0xEE, untouched[1000]) << fps;
  }
}

TEST_F(DepthProcessors, Generation15InfraredIsPlanarAndWidenedAndTheDepthPlaneFollowsIt) {
  const TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, 0, true);
  Frame f(p, Generation_1_5);
  Z_R_I_SurfaceProcessor z(p, 0, host);
  std::vector<unsigned char> s(N * 3, 0);
  for (size_t i = 0; i < N; ++i) {
    // The N infrared bytes come first and the 16-bit depth plane starts at byte N, unlike the
    // interleaved layout of generation 1.0.
    s[i] = static_cast<unsigned char>(i % 200);
    Put16(s, N + 2 * i, static_cast<int>(500 + i % 1000));
  }
  ASSERT_EQ(zantoSuccess, z.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  // Bytes 0-4 took the start of infrared row 1.
  EXPECT_EQ((W % 200) * 4, f.At<uint16_t>(f.ir, 0));
  // Row 1 starts with (320 % 200) * 4 = 480 and its fifth pixel gives 124 * 4 = 496; without the
  // repair these would be 0 and 16.
  EXPECT_EQ(((W + 4) % 200) * 4, f.At<uint16_t>(f.ir, 4));
  EXPECT_EQ((777 % 200) * 4, f.At<uint16_t>(f.ir, 777));
  EXPECT_EQ(500 + 777, f.At<uint16_t>(f.depth, 777));
}

TEST_F(DepthProcessors, HighFrameRateInfraredByGeneration) {
  const TZANTOStreamProfile p = Depth(DepthFormat_HighFPSIntensity8bpp);
  {
    Frame f(p, Generation_1_5);
    HighFPSIntensity8BPP_SurfaceProcessor hi(p, 0, host);
    std::vector<unsigned char> s(N * 2, 0);
    // For this generation the 8-bit value arrives in a 16-bit word and leaves multiplied by 4, so
    // 100 becomes 400.
    for (size_t i = 0; i < N; ++i) Put16(s, 2 * i, static_cast<int>(i % 256));
    ASSERT_EQ(zantoSuccess, hi.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
    EXPECT_EQ((100 % 256) * 4, f.At<uint16_t>(f.depth, 100));
  }
  {
    host.generation = Generation_1_0;
    Frame f(p, Generation_1_0);
    HighFPSIntensity8BPP_SurfaceProcessor hi(p, 0, host);
    std::vector<unsigned char> s(N, 0);
    for (size_t i = 0; i < N; ++i) s[i] = static_cast<unsigned char>(i % 256);
    ASSERT_EQ(zantoSuccess, hi.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
    // 320 % 256 = 64 stands in for the header. Byte 4 keeps its own value, which bounds the repair
    // to four bytes.
    EXPECT_EQ(W % 256, f.depth[0]);  // bytes 0-3 from row 1
    EXPECT_EQ(4, f.depth[4]);
    EXPECT_EQ(100, f.depth[100]);
  }
}

TEST_F(DepthProcessors, RawCopiesRepairTheirHeaderAndAnUnknownGenericModeFails) {
  TZANTOStreamProfile p = Depth(DepthFormat_ZV16);
  Frame f(p, Generation_1_5);
  GENERIC_MODE_SurfaceProcessor g(p, 0, host);
  std::vector<unsigned char> s(N * 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(i * 7);
  // Taken before the run, so the expectations hold even if the processor changes the surface in
  // place.
  const std::vector<unsigned char> original = s;
  ASSERT_EQ(zantoSuccess, g.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(original[2 * W + i], f.depth[i]);
  EXPECT_EQ(original[4], f.depth[4]);
  f.wrapper.profile.depthFormat = static_cast<TDepthFormat>(5075);
  // The first call filled the plane, so it needs the 0xEE pattern again before the failing call
  // can be shown to write nothing.
  std::fill(f.depth.begin(), f.depth.end(), 0xEE);
  EXPECT_EQ(zantoFailure, g.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  EXPECT_EQ(0xEE, f.depth[10]);
}

TEST_F(DepthProcessors, ACopyThatWouldNotFitItsPlaneIsRefused) {
  const TZANTOStreamProfile p = Depth(DepthFormat_RawUint16);
  Frame f(p, Generation_1_5);
  // Only the stated size shrinks, to 153599 bytes for a copy of 153600; the buffer itself keeps
  // its full length. The refusal must come before the first byte is copied.
  f.wrapper.depthImageSize -= 1;
  RAW_UINT16_SurfaceProcessor raw(p, 0, host);
  std::vector<unsigned char> s(N * 2, 3);
  EXPECT_EQ(zantoFailure, raw.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  EXPECT_EQ(0xEE, f.depth[0]);
}

// --- Relative infrared ------------------------------------------------------------------------

class RelativeIr : public DepthProcessors, public ::testing::WithParamInterface<TZANTOGeneration> {
 protected:
  // Generation 1.5 has 16-bit infrared pixels and 1.0 has 8-bit ones; the surface, the pixel
  // reader and the clamp below follow from this.
  size_t Bytes() const { return GetParam() == Generation_1_5 ? 2 : 1; }
  std::vector<unsigned char> Surface(int base) {
    std::vector<unsigned char> s(N * Bytes());
    for (size_t i = 0; i < N; ++i) {
      // The bases in use reach at most 60 + 96 = 156, so the mask does not wrap and two surfaces
      // differ by a constant amount.
      const int v = (base + static_cast<int>(i % 97)) & 0xFF;
      if (Bytes() == 2) {
        Put16(s, 2 * i, v * 3);
      } else {
        s[i] = static_cast<unsigned char>(v);
      }
    }
    return s;
  }
  int Pixel(const std::vector<unsigned char>& s, size_t i) {
    return Bytes() == 2 ? (s[2 * i] | (s[2 * i + 1] << 8)) : s[i];
  }
};

TEST_P(RelativeIr, APairWithinTheLimitGivesTheirDifferenceAndTheFirstIsDropped) {
  host.generation = GetParam();
  for (bool lem : {false, true}) {
    // Each round makes a new processor, so no first frame is carried over from the round before.
    host.lem = lem;
    const TZANTOStreamProfile p = Depth(DepthFormat_RelativeIR, Res_320x240, 0, false, 60);
    Frame f(p, GetParam());
    RelativeIR_SurfaceProcessor rel(p, 0, host);
    // Limits and time stamps count 100 ns units: 1000 / 60 ms plus 20 % is 20 ms, or 200000.
    EXPECT_EQ(200000u, rel.PairLimit());  // the frame period beats 0.19 x 0 + 2.2 ms
    std::vector<unsigned char> first = Surface(10), second = Surface(60);
    const std::vector<unsigned char> a = first, b = second;
    f.wrapper.depthTimeStamp = 1000000;
    EXPECT_EQ(zantoRelativeIRImageToBeDropped,
              rel.ProcessFrame(tstest::DepthPart(first), &f.wrapper));
    f.wrapper.depthTimeStamp = 1150000;  // 15 ms later
    ASSERT_EQ(zantoSuccess, rel.ProcessFrame(tstest::DepthPart(second), &f.wrapper));
    const int limit = Bytes() == 2 ? 65535 : 255;
    for (size_t i : {size_t{500}, size_t{1000}, N - 1}) {
      // The bases 10 and 60 differ by 50, or 150 in the 16-bit form. With lem, 30 is added after
      // the difference, giving 80 and 180, both below the clamp.
      const int expected = std::min(limit, std::abs(Pixel(b, i) - Pixel(a, i)) + (lem ? 30 : 0));
      EXPECT_EQ(expected, Pixel(f.depth, i)) << i << " lem " << lem;
    }
  }
}

TEST_P(RelativeIr, APairTooFarApartIsDroppedAndTheNextFrameStartsANewPair) {
  host.generation = GetParam();
  const TZANTOStreamProfile p = Depth(DepthFormat_RelativeIR, Res_320x240, 0, false, 60);
  Frame f(p, GetParam());
  RelativeIR_SurfaceProcessor rel(p, 0, host);
  std::vector<unsigned char> s = Surface(0);
  f.wrapper.depthTimeStamp = 0;
  EXPECT_EQ(zantoRelativeIRImageToBeDropped, rel.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  f.wrapper.depthTimeStamp = 250000;  // 25 ms: past the 20 ms limit
  // Neither frame of a failed pair is kept. Had this one been held, the frame at 300000, only 5 ms
  // later, would have completed a pair.
  EXPECT_EQ(zantoRelativeIRImageToBeDropped, rel.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  EXPECT_EQ(0xEE, f.depth[100]);
  f.wrapper.depthTimeStamp = 300000;  // held as a new first frame
  EXPECT_EQ(zantoRelativeIRImageToBeDropped, rel.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  EXPECT_EQ(1, rel.phase());
  f.wrapper.depthTimeStamp = 310000;
  EXPECT_EQ(zantoSuccess, rel.ProcessFrame(tstest::DepthPart(s), &f.wrapper));
  // Both frames are the same surface, so the difference is 0, which also shows that the 0xEE fill
  // was overwritten.
  EXPECT_EQ(0, f.depth[100]);
}

INSTANTIATE_TEST_SUITE_P(Generations, RelativeIr, ::testing::Values(Generation_1_0, Generation_1_5),
                         [](const ::testing::TestParamInfo<TZANTOGeneration>& info) {
                           return std::string(info.param == Generation_1_0 ? "Gen10" : "Gen15");
                         });

TEST_F(DepthProcessors, ThePairLimitTakesTheDynamicRateAndTheTradeOff) {
  const TZANTOStreamProfile p = Depth(DepthFormat_RelativeIR, Res_320x240, 0, false, 60);
  RelativeIR_SurfaceProcessor rel(p, 0, host);
  EXPECT_EQ(200000u, rel.PairLimit());  // 1000 / 60 ms, plus 20 %
  host.dynamicFps = 30;
  // A non-zero dynamic rate replaces the profile's 60 fps: 1000 / 30 ms plus 20 % is 40 ms.
  EXPECT_EQ(400000u, rel.PairLimit());
  host.dynamicFps = 0;
  // The fraction of 300.9 is dropped before the product, and the larger of this time and the frame
  // period counts: 25 ms plus 20 % is 30 ms.
  host.hal->motionVsRange = 300.9f;  // 0.076 * 300 + 2.2 = 25 ms beats 16.7 ms
  EXPECT_EQ(static_cast<uint64_t>((0.076 * 300 + 2.2) * 10000 * 1.2), rel.PairLimit());
  host.lem = true;
  // With lem the factor is 0.19 instead of 0.076, so the limit grows to 59.2 * 1.2 = 71.04 ms.
  EXPECT_EQ(static_cast<uint64_t>((0.19 * 300 + 2.2) * 10000 * 1.2), rel.PairLimit());
}

}  // namespace
}  // namespace proctest
