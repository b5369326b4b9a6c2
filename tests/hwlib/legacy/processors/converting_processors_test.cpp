// Z/R/I and colour against small raw fixtures: the repairs, the depth units with and without
// infrared, where the infrared goes above 15 frames per second, the colour formats, the UV map
// and vertices through the projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "camsim/rig.h"
#include "tests/hwlib/legacy/processors/processor_fixture.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;
using namespace legacyproc;

// Runs surface processors on hand-made raw buffers and checks the planes they fill. Each test
// makes a profile, a Frame whose planes start as 0xEE and a processor, then calls ProcessFrame and
// reads the planes back; a byte still at 0xEE counts as not written. The Z/R/I and colour tests
// put their data in the raw surface. The UV map and vertex tests put theirs in the wrapper's depth
// plane, since those processors work on depth that is already converted. Where calibration is
// needed, the host's projection has to be set before the frame is processed.
constexpr int kW = 320, kH = 240;
// The product is formed in size_t, so 76800 and the byte offsets built on it, such as 3 * kPixels,
// compare with vector sizes without sign casts.
constexpr size_t kPixels = size_t{kW} * kH;

// A projection loaded with camsim's rig calibration, sized for a depth image.
std::unique_ptr<Projection> RigProjection(int depthW = 640, int depthH = 480) {
  projection::SerializedProjection r{};
  r.depthWidth = depthW;
  r.depthHeight = depthH;
  r.colorWidth = 1920;
  r.colorHeight = 1080;
  r.parameterCount = 112;
  r.calibration.marker = calibration::kCalibrationMarker;
  // The length is that of the destination struct, so the rig's table must hold at least that many
  // bytes.
  std::memcpy(r.calibration.params.p, camsim::rig::Parameters().data(),
              sizeof(r.calibration.params));
  auto p = std::make_unique<Projection>(0);
  // An ASSERT returns without a value and would not compile in a function that returns a pointer.
  // A failed load therefore marks the test as failed but still hands the object back.
  EXPECT_EQ(p->SetSerializedProjectionData(reinterpret_cast<unsigned char*>(&r)), zantoSuccess);
  return p;
}

// --- Z/R/I
// ------------------------------------------------------------------------------------------

TEST(ZRI, SixteenBitDepthIsRepairedAndCopied) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_Z);
  Frame f(p);
  std::vector<unsigned char> raw(2 * kPixels, 0);
  // The ramp ties a value to its place: the last pixel, 76799, holds 799. The four pixels that
  // feed the repair are overwritten below.
  for (size_t i = 0; i < kPixels; ++i) Put16(raw, 2 * i, static_cast<int>(i % 1000));
  // Pixels 0 and 1 both become the mean of these four neighbours: (100 + 200 + 300 + 401) / 4 =
  // 1001 / 4 = 250, remainder dropped. The ramp had left 0 and 1 there, so 250 can only come from
  // the repair.
  Put16(raw, 4, 100);       // pixel 2 of row 0
  Put16(raw, 2 * kW, 200);  // row 1, pixels 0 to 2
  Put16(raw, 2 * kW + 2, 300);
  Put16(raw, 2 * kW + 4, 401);
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  EXPECT_EQ(Get16(f.depth, 0), 250);
  EXPECT_EQ(Get16(f.depth, 2), 250);
  EXPECT_EQ(Get16(f.depth, 2 * (kPixels - 1)), static_cast<int>((kPixels - 1) % 1000));
}

TEST(ZRI, TheDepthPartIsReadAlsoInAPair) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_Z);
  Frame f(p);
  std::vector<unsigned char> raw(2 * kPixels, 9);
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  std::vector<unsigned char> color(2 * kPixels, 33);
  // The two parts have the same size and differ only in their fill, so a 9 halfway down the plane
  // shows which one was read.
  ASSERT_EQ(processor.ProcessFrame(SurfaceFrame{tstest::SampleOf(raw), tstest::SampleOf(color)},
                                   &f.wrapper),
            zantoSuccess);
  EXPECT_EQ(f.depth[kPixels], 9);
}

// One processor sees three states of the host in turn: no projection, an empty one and a
// calibrated one. The answers differ although the processor is not rebuilt, so it asks the host
// for the projection at frame time and not in its constructor.
TEST(ZRI, FloatDepthIsScaledByTheCalibrationsDepthUnit) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, 30, 0, 1);
  Frame f(p);
  std::vector<unsigned char> raw(2 * kPixels, 0);
  // A single non-zero code, away from the repaired corner. It is written at byte 2 * 1000 but read
  // back as float number 1000, because the output has four bytes per pixel.
  Put16(raw, 2 * 1000, 1234);
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  // No projection object: refused.
  EXPECT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoFailure);
  // A projection without calibration: all zeros.
  Projection empty(0);
  host.projection = &empty;
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  EXPECT_EQ(Frame::At<float>(f.depth, 1000), 0.0f);
  auto rig = RigProjection();
  host.projection = rig.get();
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  EXPECT_FLOAT_EQ(Frame::At<float>(f.depth, 1000), 1234.0f * rig->DepthUnitToMm());
  // Guards the line above: with a unit of zero both sides would be 0 and the comparison would
  // prove nothing.
  EXPECT_GT(Frame::At<float>(f.depth, 1000), 0.0f);
}

TEST(ZRI, AnUnknownDepthUnitIsNotImplemented) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_R, Res_320x240, 30, 0, 2);
  // The frame is laid out for unit 0 while the processor is built with unit 2, so the refusal
  // comes from the profile given to the constructor.
  Frame f(Depth(DepthFormat_R));
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  std::vector<unsigned char> raw(2 * kPixels, 0);
  EXPECT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoNotImplemented);
}

struct IrCase {
  const char* name;
  int fps;
  // True when the intensity is expected in the plane of the wrapper's nextWrapper instead of its
  // own.
  bool intoNext;
};

class ZRIWithInfrared : public ::testing::TestWithParam<IrCase> {};

// Depth goes to the frame's own plane at either rate; the rate only moves the intensity.
TEST_P(ZRIWithInfrared, SplitsDepthAndIntensityAndPlacesTheIntensity) {
  FakeHost host;
  const TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, GetParam().fps, 1);
  Frame f(p);
  std::vector<unsigned char> raw(3 * kPixels, 0);
  for (size_t i = 0; i < kPixels; ++i) {
    // A raw pixel takes three bytes: the depth code, low byte first, then the intensity. The
    // intensities stay below 200, so none of them can be mistaken for the 0xEE fill (238).
    Put16(raw, 3 * i, static_cast<int>(i % 2000));
    raw[3 * i + 2] = static_cast<unsigned char>(i % 200);
  }
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  // Pixel 76793, near the end, where a wrong stride would have drifted furthest. It holds depth
  // 76793 % 2000 = 793 and intensity 76793 % 200 = 193.
  const size_t k = kPixels - 7;
  EXPECT_EQ(Get16(f.depth, 2 * k), static_cast<int>(k % 2000));
  const std::vector<unsigned char>& ir = GetParam().intoNext ? f.nextIr : f.ir;
  const std::vector<unsigned char>& untouched = GetParam().intoNext ? f.ir : f.nextIr;
  EXPECT_EQ(ir[k], static_cast<unsigned char>(k % 200));
  EXPECT_EQ(untouched[k], 0xEE);
  // The repaired first pixels: depth mean and intensity sum >> 2 of pixel 2 and row 1's 0..2.
  const int meanDepth = (2 + 320 + 321 + 322) / 4;
  // Pixels 320 to 322 carry intensities 120 to 122, because the ramp wraps at 200. The sum 365 >>
  // 2 gives 91, and the depth sum 965 / 4 gives 241.
  const int meanIr = (2 + 120 + 121 + 122) >> 2;
  EXPECT_EQ(Get16(f.depth, 0), meanDepth);
  EXPECT_EQ(ir[0], meanIr);
  EXPECT_EQ(ir[1], meanIr);
}

// The two rates lie on either side of the switch: 15 still writes to the frame itself, 30 writes
// ahead into the next one.
INSTANTIATE_TEST_SUITE_P(Rates, ZRIWithInfrared,
                         ::testing::Values(IrCase{"Fps15OwnFrame", 15, false},
                                           IrCase{"Fps30NextFrame", 30, true}),
                         [](const ::testing::TestParamInfo<IrCase>& info) {
                           // The name becomes part of the test's name, so googletest needs it to
                           // be unique and made of letters and digits.
                           return std::string(info.param.name);
                         });

// Depth is widened to a float while the intensity stays a byte, so the three planes advance by 3,
// 4 and 1 bytes per pixel. At 15 frames per second the intensity belongs in the frame's own plane.
TEST(ZRI, FloatDepthWithInfraredCopiesTheIntensityBytes) {
  FakeHost host;
  auto rig = RigProjection();
  host.projection = rig.get();
  const TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_320x240, 15, 1, 1);
  Frame f(p);
  std::vector<unsigned char> raw(3 * kPixels, 0);
  Put16(raw, 3 * 500, 800);
  raw[3 * 500 + 2] = 77;
  Z_R_I_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  EXPECT_FLOAT_EQ(Frame::At<float>(f.depth, 500), 800.0f * rig->DepthUnitToMm());
  EXPECT_EQ(f.ir[500], 77);
}

// --- Colour
// ----------------------------------------------------------------------------------------

TEST(Color, TheFirstMacropixelIsRepairedFromItsNeighbours) {
  TZANTOStreamProfile p = Color(ColorFormat_YUY2);
  Frame f(p);
  std::vector<unsigned char> raw(2 * kPixels, 0);
  // YUY2 stores two pixels in four bytes, Y0 U Y1 V. These are the bytes of the second macropixel
  // of row 0; its Y1, raw[6], stays 0 because the repair does not use it.
  raw[4] = 100;  // Y2
  raw[5] = 50;   // U'
  raw[7] = 70;   // V'
  // The macropixel straight below the damaged one. Its bytes are averaged with those above, except
  // that both new luma values take the same right-hand neighbour, Y2 = 100.
  raw[2 * kW + 0] = 20;
  raw[2 * kW + 1] = 30;
  raw[2 * kW + 2] = 41;
  raw[2 * kW + 3] = 91;
  Color_SurfaceProcessor processor(0);
  ASSERT_EQ(processor.ProcessFrame(tstest::ColorPart(raw), &f.wrapper), zantoSuccess);
  EXPECT_EQ(f.color[0], 60);  // (20 + 100) / 2
  EXPECT_EQ(f.color[1], 40);  // (30 + 50) / 2
  EXPECT_EQ(f.color[2], 70);  // (100 + 41) / 2, remainder dropped
  EXPECT_EQ(f.color[3], 80);  // (91 + 70) / 2
}

TEST(Color, APairsColourIsItsColourPart) {
  TZANTOStreamProfile p = Color(ColorFormat_YUY2);
  p.streamType = StreamType_ColorAndDepth;
  Frame f(p);
  // Ten bytes of depth could not fill the colour plane, and their value 0 differs from the 33
  // expected.
  std::vector<unsigned char> depth(10, 0), color(2 * kPixels, 33);
  Color_SurfaceProcessor processor(0);
  ASSERT_EQ(processor.ProcessFrame(SurfaceFrame{tstest::SampleOf(depth), tstest::SampleOf(color)},
                                   &f.wrapper),
            zantoSuccess);
  EXPECT_EQ(f.color[kPixels], 33);
}

// Grey YUY2 (Y 128, U = V = 128) with one bright pixel, in each RGB-order format.
TEST(Color, TheRgbFormatsOrderTheirChannelsAndSetAlpha) {
  std::vector<unsigned char> grey(2 * kPixels);
  for (size_t i = 0; i < kPixels; ++i) {
    grey[2 * i] = 128;
    // V above 128 raises red and U below 128 lowers blue. All pixels share one colour, so
    // averaging the first macropixel from its neighbours does not change it.
    grey[2 * i + 1] = (i % 2 == 0) ? 90 : 200;  // U and V apart so R and B differ
  }
  // Each run works on its own copy of the input, so nothing done to the raw buffer reaches the
  // next format. The plane is returned by value because the Frame ends with the call.
  auto run = [&](TColorFormat format) {
    Frame f(Color(format));
    std::vector<unsigned char> raw = grey;
    Color_SurfaceProcessor processor(0);
    EXPECT_EQ(processor.ProcessFrame(tstest::ColorPart(raw), &f.wrapper), zantoSuccess);
    return f.color;
  };
  const std::vector<unsigned char> rgb = run(ColorFormat_RGB24);
  const std::vector<unsigned char> bgr = run(ColorFormat_BGR24);
  const std::vector<unsigned char> rgba = run(ColorFormat_RGB32);
  const std::vector<unsigned char> bgra = run(ColorFormat_BGR32);
  // Pixel 38410 is row 120, column 10, well away from the repaired corner.
  const size_t px = kPixels / 2 + 10;
  // The RGB and BGR conversions are separate primitives and may round a channel apart by one.
  auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
  // Without a clear gap between red and blue, the swapped comparisons below would also pass for
  // channels in the wrong order.
  EXPECT_GT(std::abs(int{rgb[3 * px]} - int{rgb[3 * px + 2]}), 10);
  EXPECT_TRUE(near(rgb[3 * px], bgr[3 * px + 2]));
  EXPECT_TRUE(near(rgb[3 * px + 2], bgr[3 * px]));
  // RGB32 is BGRA with red and blue exchanged; both carry an opaque alpha.
  EXPECT_EQ(rgba[4 * px], bgra[4 * px + 2]);
  EXPECT_EQ(rgba[4 * px + 1], bgra[4 * px + 1]);
  EXPECT_EQ(rgba[4 * px + 2], bgra[4 * px]);
  EXPECT_EQ(rgba[4 * px + 3], 255);
  EXPECT_EQ(bgra[4 * px + 3], 255);
  // Ties the 32-bit formats to the 24-bit ones: byte 0 is blue in both BGR layouts.
  EXPECT_TRUE(near(bgra[4 * px], bgr[3 * px]));
}

TEST(Color, FormatNoneFailsAndAnUnknownFormatWritesNothing) {
  Color_SurfaceProcessor processor(0);
  std::vector<unsigned char> raw(2 * kPixels, 1);
  Frame none(Color(ColorFormat_YUY2));
  // The frame is built as YUY2 so that it has a colour plane, and the format is changed
  // afterwards. The processor is not given a profile, so it takes the format from the wrapper.
  none.wrapper.profile.colorFormat = ColorFormat_None;
  EXPECT_EQ(processor.ProcessFrame(tstest::ColorPart(raw), &none.wrapper), zantoFailure);
  Frame other(Color(ColorFormat_YUY2));
  other.wrapper.profile.colorFormat = static_cast<TColorFormat>(7);
  EXPECT_EQ(processor.ProcessFrame(tstest::ColorPart(raw), &other.wrapper), zantoSuccess);
  // The raw bytes are all 1, so a plane still at 0xEE shows that success was reported without a
  // conversion.
  EXPECT_EQ(other.color[100], 0xEE);
}

TEST(Color, InvRaw16IsCopiedWithoutRepair) {
  Frame f(Color(ColorFormat_INV_RAW16));
  std::vector<unsigned char> raw = Pattern(2 * kPixels);
  INV_RAW16 processor(0);
  ASSERT_EQ(processor.ProcessFrame(tstest::ColorPart(raw), &f.wrapper), zantoSuccess);
  // Comparing whole vectors covers the first four bytes too, which the YUY2 path would have
  // replaced, and also the size of the plane.
  EXPECT_EQ(f.color, raw);
}

TEST(Color, InvRaw16OfAPairCopiesTheColourPartNotTheDepthPart) {
  TZANTOStreamProfile p = Color(ColorFormat_INV_RAW16);
  p.streamType = StreamType_ColorAndDepth;
  Frame f(p);
  // Both parts have the same length, so copying the wrong one would stay within bounds and show
  // only in the contents.
  std::vector<unsigned char> depth(2 * kPixels, 0x55), color = Pattern(2 * kPixels);
  INV_RAW16 processor(0);
  ASSERT_EQ(processor.ProcessFrame(SurfaceFrame{tstest::SampleOf(depth), tstest::SampleOf(color)},
                                   &f.wrapper),
            zantoSuccess);
  EXPECT_EQ(0, std::memcmp(f.color.data(), color.data(), color.size()));
}

// --- UV map and vertices
// ----------------------------------------------------------------------------

struct MapCase {
  const char* name;
  TSurfaceResolution resolution;
  bool mapped;
};

class UvMap : public ::testing::TestWithParam<MapCase> {};

// Both sizes return success, so only the plane tells them apart: VGA gets coordinates, QVGA keeps
// its fill.
TEST_P(UvMap, IsMadeOnlyForSixHundredFortyByFourEighty) {
  FakeHost host;
  int w = 0, h = 0;
  ResolutionDimensions(GetParam().resolution, w, h);
  auto rig = RigProjection(w, h);
  host.projection = rig.get();
  TZANTOStreamProfile p = Depth(DepthFormat_Z, GetParam().resolution);
  p.uvMapEnabled = 1;
  Frame f(p);
  // The depth goes into the wrapper's plane while the raw surface stays zero, so a usable
  // coordinate cannot have come from the raw data.
  for (size_t i = 0; i < f.depth.size() / 2; ++i) Put16(f.depth, 2 * i, 1500);
  std::vector<unsigned char> raw(f.depth.size(), 0);
  UVMap_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  const size_t centre =
      static_cast<size_t>(h / 2) * static_cast<size_t>(w) + static_cast<size_t>(w / 2);
  // The map holds two floats per pixel, u then v. Float 2 * centre therefore starts at byte 8 *
  // centre, the byte checked below when no map is made.
  const float u = Frame::At<float>(f.uv, 2 * centre);
  if (GetParam().mapped) {
    EXPECT_GT(u, 0.0f);
    EXPECT_LT(u, 1.0f);
  } else {
    EXPECT_EQ(f.uv[8 * centre], 0xEE);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, UvMap,
                         ::testing::Values(MapCase{"Vga", Res_640x480, true},
                                           MapCase{"Qvga", Res_320x240, false}),
                         [](const ::testing::TestParamInfo<MapCase>& info) {
                           return std::string(info.param.name);
                         });

// The same scene is given once as 16-bit codes and once as millimetres, and both must land on the
// same colour position. A processor that read the floats as codes would see other depths.
TEST(UvMapFloat, ReadsTheScaledFloatsOfDepthUnitOne) {
  FakeHost host;
  auto rig = RigProjection();
  host.projection = rig.get();
  TZANTOStreamProfile codes = Depth(DepthFormat_Z, Res_640x480);
  codes.uvMapEnabled = 1;
  TZANTOStreamProfile floats = codes;
  floats.depthUnit = 1;
  Frame c(codes), f(floats);
  const float scale = rig->DepthUnitToMm();
  for (size_t i = 0; i < 640 * 480; ++i) {
    Put16(c.depth, 2 * i, 1500);
    const float mm = 1500 * scale;
    std::memcpy(f.depth.data() + 4 * i, &mm, 4);
  }
  std::vector<unsigned char> raw(4 * 640 * 480, 0);
  UVMap_SurfaceProcessor fromCodes(codes, 0, host), fromFloats(floats, 0, host);
  ASSERT_EQ(fromCodes.ProcessFrame(tstest::DepthPart(raw), &c.wrapper), zantoSuccess);
  ASSERT_EQ(fromFloats.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  const size_t centre = 240 * 640 + 320;
  // On a colour image 1920 wide, 1e-4 is about 0.2 of a pixel, which leaves room for float
  // rounding but not for a different depth.
  EXPECT_NEAR(Frame::At<float>(f.uv, 2 * centre), Frame::At<float>(c.uv, 2 * centre), 1e-4);
  EXPECT_NEAR(Frame::At<float>(f.uv, 2 * centre + 1), Frame::At<float>(c.uv, 2 * centre + 1), 1e-4);
}

TEST(Vertices, AreMadeFromTheFinishedDepthImage) {
  FakeHost host;
  auto rig = RigProjection();
  host.projection = rig.get();
  TZANTOStreamProfile p = Depth(DepthFormat_Z, Res_640x480);
  p.verticesEnabled = 1;
  Frame f(p);
  for (size_t i = 0; i < f.depth.size() / 2; ++i) Put16(f.depth, 2 * i, 1500);
  std::vector<unsigned char> raw(f.depth.size(), 0);
  Vertices_SurfaceProcessor processor(p, 0, host);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &f.wrapper), zantoSuccess);
  const size_t centre = 240 * 640 + 320;
  // A vertex is three floats, x, y and z, so z sits at index 3 * centre + 2.
  EXPECT_GT(Frame::At<float>(f.vertices, 3 * centre + 2), 0.0f);  // z
  // Without a projection nothing is written and the frame still goes out.
  host.projection = nullptr;
  // A fresh frame, because the vertex plane of f has already been written. A missing projection is
  // not an error here, unlike for Z/R/I with float depth.
  Frame g(p);
  ASSERT_EQ(processor.ProcessFrame(tstest::DepthPart(raw), &g.wrapper), zantoSuccess);
  EXPECT_EQ(g.vertices[0], 0xEE);
}

}  // namespace
