// The colour processor (header repair, copy and conversions), the UV-map and vertices processors
// with and without calibration, and a short sample that never reaches the chain.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camsim/rig.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/copy_processors.h"
#include "hwlib/streams/projection/projection.h"
#include "primitives/zanto15/vexa.h"
#include "tests/hwlib/streams/handler/frame_sink.h"
#include "tests/hwlib/streams/processors/processor_fixture.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace proctest {
namespace {

// The size behind Res_640x480, which the profiles in these tests use, so the two must change
// together. N is 307200 pixels, and buffer sizes are written as multiples of it.
constexpr int W = 640, H = 480;
constexpr size_t N = size_t{W} * H;

TZANTOStreamProfile Colour(TColorFormat format) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Color;
  p.colorFormat = format;
  p.colorResolution = Res_640x480;
  p.fps = 30;
  return p;
}

// Bytes run from 16 to 235 and repeat only after 220 steps, so a shifted or swapped copy does not
// match by chance.
std::vector<unsigned char> Yuy2() {
  std::vector<unsigned char> s(N * 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<unsigned char>(16 + (i * 13) % 220);
  return s;
}

// The first two pixels are rebuilt as averages of the same component to the right and in the row
// below. With 21 at byte 4 and 10 at byte 1280, byte 0 becomes 31 / 2 = 15, rounded down. Both
// lumas take byte 4 as their right neighbour; U and V take bytes 5 and 7.
TEST(ColourProcessor, RepairsTheFirstTwoPixelsFromTheirNeighbours) {
  streamtest::FakeHost host;
  const TZANTOStreamProfile p = Colour(ColorFormat_YUY2);
  Frame f(p, Generation_1_5);
  Color_SurfaceProcessor colour(p, 0, host);
  std::vector<unsigned char> s = Yuy2();
  s[4] = 21;
  s[2 * W] = 10;
  // Kept from before the call, because the expected averages need the original bytes even if the
  // processor changes the sample itself.
  const std::vector<unsigned char> o = s;
  ASSERT_EQ(zantoSuccess, colour.ProcessFrame(tstest::ColorPart(s), &f.wrapper));
  EXPECT_EQ(15, f.color[0]);
  EXPECT_EQ((o[4] + o[2 * W + 2]) / 2, f.color[2]);
  EXPECT_EQ((o[5] + o[2 * W + 1]) / 2, f.color[1]);
  EXPECT_EQ((o[7] + o[2 * W + 3]) / 2, f.color[3]);
  // Everything after the first four bytes must be a plain copy.
  EXPECT_EQ(0, std::memcmp(o.data() + 4, f.color.data() + 4, N * 2 - 4));
}

TEST(ColourProcessor, ConvertsWithThePrimitivesAndTakesTheColourPartOfAPair) {
  streamtest::FakeHost host;
  namespace vx = vexa::zanto15;
  struct Case {
    TColorFormat format;
    int bytes;
  };
  for (Case c : {Case{ColorFormat_RGB24, 3}, Case{ColorFormat_RGB32, 4}, Case{ColorFormat_BGR24, 3},
                 Case{ColorFormat_BGR32, 4}}) {
    TZANTOStreamProfile p = Colour(c.format);
    p.streamType = StreamType_ColorAndDepth;
    Frame f(p, Generation_1_5);
    Color_SurfaceProcessor colour(p, 0, host);
    std::vector<unsigned char> s = Yuy2();
    // The depth part is left empty, so the picture can only come from the colour part.
    ASSERT_EQ(zantoSuccess, colour.ProcessFrame(SurfaceFrame{{}, tstest::SampleOf(s)}, &f.wrapper));
    // The expected picture is converted from the sample after the processor has run, so a repair
    // made in the sample itself is contained in both sides of the comparison.
    std::vector<unsigned char> expected(N * c.bytes);
    const vx::VexaiSize size{W, H};
    switch (c.format) {
      case ColorFormat_RGB24:
        vx::vexaiYUY2ToRGB_8u_C2C3R(s.data(), 2 * W, expected.data(), 3 * W, size);
        break;
      case ColorFormat_RGB32:
        // The four-byte formats get a constant alpha of 255, which has to match what the processor
        // writes because whole planes are compared.
        vx::vexaiYUY2ToRGBA_8u_C2C4R(s.data(), 2 * W, expected.data(), 4 * W, size, 255);
        break;
      case ColorFormat_BGR24:
        vx::vexaiYUY2ToBGR_8u_C2C3R(s.data(), 2 * W, expected.data(), 3 * W, size);
        break;
      default:
        vx::vexaiYUY2ToBGRA_8u_C2C4R(s.data(), 2 * W, expected.data(), 4 * W, size, 255);
        break;
    }
    EXPECT_EQ(expected, f.color) << c.format;
  }
}

// The raw colour surface is copied from the frame's colour part, alone or in a pair; the depth
// part of a pair is never read as colour.
TEST(RawColourProcessor, CopiesTheColourPartAloneOrOfAPair) {
  streamtest::FakeHost host;
  TZANTOStreamProfile p = Colour(ColorFormat_INV_RAW16);
  std::vector<unsigned char> colour = Yuy2();
  // A constant the colour pattern doesn't follow, so reading the wrong part of the pair would show
  // at once.
  std::vector<unsigned char> depth(N * 2, 0x55);
  struct Case {
    const char* name;
    SurfaceFrame frame;
  };
  for (const Case& c :
       {Case{"alone", tstest::ColorPart(colour)},
        Case{"pair", SurfaceFrame{tstest::SampleOf(depth), tstest::SampleOf(colour)}}}) {
    SCOPED_TRACE(c.name);
    // Must be set before the frame and processor are built from the profile, so that both see the
    // stream type that fits the parts present.
    p.streamType = c.frame.depth.data ? StreamType_ColorAndDepth : StreamType_Color;
    Frame f(p, Generation_1_5);
    INV_RAW16 raw(p, 0, host);
    ASSERT_EQ(zantoSuccess, raw.ProcessFrame(c.frame, &f.wrapper));
    EXPECT_EQ(0, std::memcmp(colour.data(), f.color.data(), N * 2));
  }
}

TEST(ColourProcessor, FormatNoneFailsAndAnUnknownFormatWritesNothing) {
  streamtest::FakeHost host;
  TZANTOStreamProfile p = Colour(ColorFormat_YUY2);
  Frame f(p, Generation_1_5);
  Color_SurfaceProcessor colour(p, 0, host);
  std::vector<unsigned char> s = Yuy2();
  // The processor was built for YUY2, yet its answer changes with the wrapper: the format is read
  // from the frame's profile on each call, not remembered from construction.
  f.wrapper.profile.colorFormat = ColorFormat_None;
  EXPECT_EQ(zantoFailure, colour.ProcessFrame(tstest::ColorPart(s), &f.wrapper));
  f.wrapper.profile.colorFormat = static_cast<TColorFormat>(7);
  EXPECT_EQ(zantoSuccess, colour.ProcessFrame(tstest::ColorPart(s), &f.wrapper));
  // 0xEE is what the test frame's planes hold until something writes to them. An unknown format is
  // thus reported as success with the plane untouched.
  EXPECT_EQ(0xEE, f.color[100]);
  EXPECT_EQ(zantoSuccess, colour.ProcessFrame(SurfaceFrame{}, &f.wrapper));
}

// The projection starts without calibration and the host isn't given it yet. Each test decides
// whether to call LoadRig and when to set the host's pointer, which covers the three states: no
// projection, one without calibration, and one ready for use.
class MapProcessors : public ::testing::Test {
 protected:
  // Builds the serialized record by offsets: five 32-bit integers in bytes 0 to 19, the marker at
  // 20, four zero bytes at 24, and the 448 bytes of rig parameters from 28 to the end at 476. The
  // zero fill matters for the gap that nothing writes to.
  void LoadRig() {
    std::vector<unsigned char> record(476, 0);
    const int32_t sizes[5] = {640, 480, 1920, 1080, 112};
    std::memcpy(record.data(), sizes, sizeof(sizes));
    const uint32_t marker = 0xCAFECAFE;
    std::memcpy(record.data() + 20, &marker, 4);
    std::memcpy(record.data() + 28, camsim::rig::Parameters().data(), 448);
    ASSERT_EQ(zantoSuccess, projection.SetSerializedProjectionData(record.data()));
  }
  TZANTOStreamProfile Profile() {
    TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_640x480);
    p.uvMap = 1;
    p.vertices = 1;
    return p;
  }

  streamtest::FakeHost host;
  Projection projection{0};
};

// Covers two cases, a projection that was never loaded and no projection at all. Both must return
// success, since a missing map should not cost the frame its other planes.
TEST_F(MapProcessors, WithoutValidCalibrationTheUvMapIsNotWrittenAndTheChainGoesOn) {
  host.projection = &projection;
  const TZANTOStreamProfile p = Profile();
  Frame f(p, Generation_1_5);
  UVMap_SurfaceProcessor uv(p, 0, host);
  std::vector<unsigned char> raw(N * 2, 1);
  EXPECT_EQ(zantoSuccess, uv.ProcessFrame(tstest::DepthPart(raw), &f.wrapper));
  EXPECT_EQ(0xEE, f.uv[0]);
  host.projection = nullptr;
  EXPECT_EQ(zantoSuccess, uv.ProcessFrame(tstest::DepthPart(raw), &f.wrapper));
}

TEST_F(MapProcessors, TheMapsFollowTheDepthImageAndNeedTheFramesDepthPart) {
  LoadRig();
  host.projection = &projection;
  const TZANTOStreamProfile p = Profile();
  Frame f(p, Generation_1_5);
  std::vector<uint16_t> depth(N, 1500);
  // The depth values go straight into the frame's plane, while the raw sample below holds 0x0101
  // in each pixel. A map computed for 1500 therefore proves that the processors read the finished
  // depth image and need the raw part only to be present.
  std::memcpy(f.depth.data(), depth.data(), N * 2);
  UVMap_SurfaceProcessor uv(p, 0, host);
  Vertices_SurfaceProcessor vertices(p, 0, host);
  std::vector<unsigned char> raw(N * 2, 1);
  // A frame without a depth part maps nothing.
  EXPECT_EQ(zantoSuccess, uv.ProcessFrame(tstest::ColorPart(raw), &f.wrapper));
  EXPECT_EQ(0xEE, f.uv[0]);
  ASSERT_EQ(zantoSuccess, uv.ProcessFrame(tstest::DepthPart(raw), &f.wrapper));
  std::vector<unsigned char> colour(N * 2, 3);
  ASSERT_EQ(zantoSuccess,
            vertices.ProcessFrame(SurfaceFrame{tstest::SampleOf(raw), tstest::SampleOf(colour)},
                                  &f.wrapper));
  std::vector<float> expected(N * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(depth.data(), expected.data(), true));
  EXPECT_EQ(0, std::memcmp(expected.data(), f.uv.data(), f.uv.size()));
  // Float 3002 is the Z of vertex 1000, and it equals the depth of its pixel.
  EXPECT_FLOAT_EQ(1500.0f, f.At<float>(f.vertices, 3 * 1000 + 2));
}

TEST_F(MapProcessors, AMillimetreDepthImageIsMappedFromMillimetres) {
  LoadRig();
  host.projection = &projection;
  TZANTOStreamProfile p = Profile();
  p.depthUnit = 1;
  Frame f(p, Generation_1_5);
  std::vector<float> mm(N, 1500.0f);
  mm[7] = 0.0f;
  std::memcpy(f.depth.data(), mm.data(), N * 4);
  UVMap_SurfaceProcessor uv(p, 0, host);
  std::vector<unsigned char> raw(N * 2, 1);
  ASSERT_EQ(zantoSuccess, uv.ProcessFrame(tstest::DepthPart(raw), &f.wrapper));
  // The same distances as 16-bit values. The map made from millimetre floats must agree with the
  // one the projection computes from these.
  std::vector<uint16_t> codes(N, 1500);
  codes[7] = 0;
  std::vector<float> expected(N * 2);
  ASSERT_EQ(zantoSuccess, projection.ComputeDepthToColorMap(codes.data(), expected.data(), true));
  // The step is odd, so the samples alternate between U and V while covering the whole map.
  for (size_t i = 0; i < 2 * N; i += 997) ASSERT_FLOAT_EQ(expected[i], f.At<float>(f.uv, i));
  // Float 14 is the U of pixel 7, whose depth is 0. A pixel without depth gets -1, and the stepped
  // comparison above doesn't touch this index.
  EXPECT_EQ(-1.0f, f.At<float>(f.uv, 14));
}

// The stream measures every sample against its profile before the chain sees it: a sample one
// byte short of a planar depth-and-infrared frame is delivered failed, its planes untouched.
TEST(ShortSample, IsRefusedBeforeAnyProcessorReadsIt) {
  streamtest::FakeHost host;
  // This test has no fixture to clear the shared recorder, so it does so itself before counting.
  streamtest::Delivered::Get().Clear();
  StreamSetup setup;
  setup.imageCallback = &streamtest::Delivered::OnImage;
  setup.profile = Depth(DepthFormat_Z, Res_640x480, 0, true, 15);
  DepthStream stream(setup, host);
  // The full frame would take 921600 bytes, three per pixel; this one has 921599.
  std::vector<unsigned char> raw(N * 3 - 1, 9);
  // Without an order the sample would only be counted, and there would be no delivered wrapper to
  // examine.
  stream.AddFrameOrder();
  ASSERT_EQ(zantoSuccess, stream.OnDepthImageReady(
                              tstest::RawSample(raw.data(), raw.size(), 1, 0, zantoSuccess)));
  ASSERT_EQ(1u, streamtest::Delivered::Get().Count());
  const TZANTOStreamWrapper& w = streamtest::Delivered::Get().snapshots[0];
  EXPECT_EQ(zantoFrameFailure, w.status);
  EXPECT_EQ(nullptr, w.depthImage);
  EXPECT_EQ(nullptr, w.irImage);
  EXPECT_EQ(9, raw[0]);  // not even repaired
}

}  // namespace
}  // namespace proctest
