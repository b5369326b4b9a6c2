// The five mirror operations on rows of even and odd width, their refusals, and a mirrored
// depth stream seen end to end: frames delivered by a stream and mirrored in the callback.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hwlib/streams/handler/plane_layout.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/mirror/general_image_processing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"
#include "tests/hwlib/hal/video/test_samples.h"

using namespace Zanto;

namespace {

// A wrapper with every image of one resolution.
struct Planes {
  // Allocates the images and points the wrapper into them. The vectors own the memory, so the
  // wrapper is valid only while this object lives, and a copy's wrapper would still point into the
  // original. Unit 1 stores four bytes per depth pixel, any other unit two.
  explicit Planes(TSurfaceResolution res, int unit = 0, bool ir = true, int vertices = 1) {
    ResolutionDimensions(res, w, h);
    const size_t n = static_cast<size_t>(w) * h;
    depth.resize(n * (unit == 1 ? 4 : 2));
    irImage.resize(n);
    uv.resize(n * 8);
    verts.resize(n * 12);
    colour.resize(n * 2);
    for (size_t i = 0; i < depth.size(); ++i) depth[i] = static_cast<unsigned char>(i * 3);
    for (size_t i = 0; i < n; ++i) irImage[i] = static_cast<unsigned char>(i);
    // Must come before the assignments below. It leaves every field they don't set at zero or
    // null; the cast tells the compiler that clearing the structure bytewise is intended.
    std::memset(static_cast<void*>(&wrapper), 0, sizeof(wrapper));
    wrapper.profile.depthResolution = res;
    wrapper.profile.colorResolution = res;
    wrapper.profile.depthUnit = unit;
    wrapper.profile.intensityAddition = ir ? IntensityAddition_8BPP_UINT8 : IntensityAddition_None;
    wrapper.profile.vertices = vertices;
    wrapper.depthImage = depth.data();
    wrapper.irImage = irImage.data();
    wrapper.irImageSize = static_cast<uint32_t>(n);
    wrapper.uvMap = uv.data();
    wrapper.vertices = verts.data();
    wrapper.verticesSize = static_cast<uint32_t>(verts.size());
    wrapper.colorImage = colour.data();
  }
  int w = 0, h = 0;
  std::vector<unsigned char> depth, irImage, uv, verts, colour;
  TZANTOStreamWrapper wrapper;
};

GeneralImageProcessing& Mirror() { return *GeneralImageProcessing::GetInstance(); }

// Pixel c of a row moves to w - 1 - c: at width 424, column 5 goes to 418 and column 423 to 0.
// Unit 1 has four-byte pixels, which must move whole and not as two halves.
TEST(Mirror, DepthRowsReverseInBothUnits) {
  for (int unit : {0, 1}) {
    Planes p(Res_424x240, unit);
    const int bytes = unit == 0 ? 2 : 4;
    std::vector<unsigned char> out(p.depth.size());
    ASSERT_EQ(zantoSuccess,
              Mirror().MirrorDepth(&p.wrapper, out.data(), static_cast<int>(out.size())));
    // The first and last rows together show that the row offset is right over the whole image.
    for (int r : {0, 239})
      for (int c : {0, 5, 423}) {
        const size_t from = (static_cast<size_t>(r) * p.w + c) * bytes;
        const size_t to = (static_cast<size_t>(r) * p.w + (p.w - 1 - c)) * bytes;
        EXPECT_EQ(0, std::memcmp(p.depth.data() + from, out.data() + to, bytes)) << unit;
      }
  }
}

TEST(Mirror, DepthRefusesAShortBufferAndOtherUnits) {
  Planes p(Res_320x240);
  std::vector<unsigned char> out(p.depth.size(), 0x77);
  // One byte too few is enough for a refusal, and the 0x77 left in the buffer shows that the size
  // is checked before anything is written.
  EXPECT_EQ(zantoBufferIsTooSmall,
            Mirror().MirrorDepth(&p.wrapper, out.data(), static_cast<int>(out.size()) - 1));
  EXPECT_EQ(0x77, out[0]);
  // The buffer has its full size again here, so the unit alone causes this refusal.
  p.wrapper.profile.depthUnit = 2;
  EXPECT_EQ(zantoFailure,
            Mirror().MirrorDepth(&p.wrapper, out.data(), static_cast<int>(out.size())));
}

TEST(Mirror, InfraredNeedsItsImage) {
  Planes p(Res_320x240);
  std::vector<unsigned char> out(p.irImage.size());
  ASSERT_EQ(zantoSuccess, Mirror().MirrorIR(&p.wrapper, out.data(), static_cast<int>(out.size())));
  EXPECT_EQ(p.irImage[0], out[319]);
  // A pixel of the second row: index 337 holds 337 mod 256 = 81 and must land at 320 + 302 = 622,
  // within the same row.
  EXPECT_EQ(p.irImage[320 + 17], out[320 + 319 - 17]);
  // The image pointer and size stay as they were. The profile decides whether the frame counts as
  // having infrared.
  p.wrapper.profile.intensityAddition = IntensityAddition_None;
  EXPECT_EQ(zantoFailure, Mirror().MirrorIR(&p.wrapper, out.data(), static_cast<int>(out.size())));
}

// The profile still names the 8-bit format; only the image size has changed, to two bytes per
// pixel, and the mirror goes by that size. A buffer of 76800 bytes would do for 8-bit pixels but
// is refused here, where 153600 are needed.
TEST(Mirror, SixteenBitInfraredKeepsEachValueWhole) {
  Planes p(Res_320x240);
  std::vector<uint16_t> wide(320 * 240);
  // The first value is 0x0100, so a mirror that reversed single bytes would turn it into 0x0001
  // and be noticed.
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<uint16_t>(0x0100 + i);
  p.wrapper.irImage = reinterpret_cast<unsigned char*>(wide.data());
  p.wrapper.irImageSize = static_cast<uint32_t>(wide.size() * 2);
  std::vector<uint16_t> out(wide.size());
  EXPECT_EQ(zantoBufferIsTooSmall, Mirror().MirrorIR(&p.wrapper, out.data(), 320 * 240));
  ASSERT_EQ(zantoSuccess, Mirror().MirrorIR(&p.wrapper, out.data(), 320 * 240 * 2));
  EXPECT_EQ(wide[0], out[319]);
}

// Entries are pairs of floats, so pixel i has U at 2i and V at 2i + 1. The pairs reverse within
// the row and U becomes 1 - U, because the colour image it points into is mirrored too: 0.25 at
// pixel 0 becomes 0.75 at pixel 319, while V stays 0.6.
TEST(Mirror, UvMapFlipsUAndKeepsV) {
  Planes p(Res_320x240);
  float* uv = reinterpret_cast<float*>(p.uv.data());
  for (size_t i = 0; i < p.uv.size() / 4; ++i) uv[i] = 0.001f * static_cast<float>(i % 700);
  uv[0] = 0.25f;
  uv[1] = 0.6f;
  std::vector<float> out(p.uv.size() / 4);
  const int bytes = static_cast<int>(p.uv.size());
  EXPECT_EQ(zantoBufferIsTooSmall, Mirror().MirrorUVMap(&p.wrapper, out.data(), bytes - 1));
  ASSERT_EQ(zantoSuccess, Mirror().MirrorUVMap(&p.wrapper, out.data(), bytes));
  EXPECT_FLOAT_EQ(0.75f, out[2 * 319]);
  EXPECT_FLOAT_EQ(0.6f, out[2 * 319 + 1]);
  // The same rule in the second row, where pixel 3 moves to 319 - 3 = 316.
  EXPECT_FLOAT_EQ(1.0f - uv[2 * (320 + 3)], out[2 * (320 + 316)]);
  p.wrapper.uvMap = nullptr;
  EXPECT_EQ(zantoWrongArgument, Mirror().MirrorUVMap(&p.wrapper, out.data(), bytes));
}

TEST(Mirror, Yuy2ReversesMacroPixelsAndSwapsTheirLumas) {
  // 424 is not a multiple of 8: the rows end in a lone macro-pixel pair half.
  for (TSurfaceResolution res : {Res_320x240, Res_424x240}) {
    Planes p(res);
    for (size_t i = 0; i < p.colour.size(); ++i) p.colour[i] = static_cast<unsigned char>(i * 5);
    // The first four bytes are two pixels that share their chroma: luma 1, U 2, luma 3, V 4.
    // Mirrored they read 3, 2, 1, 4: the lumas change places while U and V keep theirs, as a plain
    // reversal of the bytes would mix luma with chroma.
    p.colour[0] = 1;
    p.colour[1] = 2;
    p.colour[2] = 3;
    p.colour[3] = 4;
    std::vector<unsigned char> out(p.colour.size());
    ASSERT_EQ(zantoSuccess,
              Mirror().MirrorYUY2(&p.wrapper, out.data(), static_cast<int>(out.size())));
    // Offset of the last macro-pixel in the first row: 636 at width 320 and 844 at width 424.
    const size_t last = static_cast<size_t>(p.w) * 2 - 4;
    EXPECT_EQ((std::vector<unsigned char>{3, 2, 1, 4}),
              std::vector<unsigned char>(out.begin() + last, out.begin() + last + 4));
    EXPECT_EQ(zantoBufferIsTooSmall,
              Mirror().MirrorYUY2(&p.wrapper, out.data(), static_cast<int>(out.size()) - 1));
  }
}

// Each vertex keeps its index and only X changes sign. This differs from the image planes, whose
// pixels change places within the row.
TEST(Mirror, VerticesNegateXInPlace) {
  Planes p(Res_320x240);
  float* v = reinterpret_cast<float*>(p.verts.data());
  v[0] = 10;
  v[1] = 20;
  v[2] = 30;
  std::vector<float> out(p.verts.size() / 4, 5.0f);
  const int bytes = static_cast<int>(p.verts.size());
  ASSERT_EQ(zantoSuccess, Mirror().MirrorVertices(&p.wrapper, out.data(), bytes));
  EXPECT_EQ(-10.0f, out[0]);
  EXPECT_EQ(20.0f, out[1]);
  EXPECT_EQ(30.0f, out[2]);
  p.wrapper.profile.vertices = 0;
  std::fill(out.begin(), out.end(), 5.0f);
  // A frame that didn't ask for vertices succeeds even with a buffer size of 0, so the flag is
  // looked at before the size, and the output keeps its old contents.
  EXPECT_EQ(zantoSuccess, Mirror().MirrorVertices(&p.wrapper, out.data(), 0));
  EXPECT_EQ(5.0f, out[0]);
}

TEST(Mirror, VerticesOfAnEmptyFrameAreRefusedAndNothingIsWritten) {
  // A frame that asked for vertices but carries none, or fewer than its image has.
  for (uint32_t held : {0u, 320u * 240u * 12u - 12u}) {
    Planes p(Res_320x240);
    p.wrapper.verticesSize = held;
    std::vector<float> out(p.verts.size() / 4, 5.0f);
    EXPECT_EQ(zantoWrongArgument,
              Mirror().MirrorVertices(&p.wrapper, out.data(), static_cast<int>(p.verts.size())))
        << held;
    EXPECT_EQ(5.0f, out[0]);
    EXPECT_EQ(5.0f, out.back());
  }
}

TEST(Mirror, OddWidthRowsReverseThroughThePrimitivesTheOperationsUse) {
  // The operations hand whole images to the mirror primitives with steps of w pixels; odd widths
  // (no table resolution has one) go through the same calls.
  for (int w : {7, 425}) {
    std::vector<uint16_t> in(static_cast<size_t>(w) * 3), out(in.size());
    // With at most 1275 pixels each value is unique, so a match identifies the source pixel. In an
    // odd row the middle one stays in place: column 3 of 7, column 212 of 425.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint16_t>(i);
    ASSERT_EQ(0,
              vexa::zanto15::vexaiMirror_16u_C1R(in.data(), 2 * w, out.data(), 2 * w, {w, 3}, 1));
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < w; ++c) ASSERT_EQ(in[r * w + c], out[r * w + (w - 1 - c)]);
  }
}

// --- A mirrored stream end to end ---------------------------------------------------------------

std::vector<std::vector<unsigned char>> g_mirrored;
// Filled together with the mirrored list, so equal indexes belong to the same frame. Both are
// globals because the image callback is a plain function and can't capture locals of the test.
std::vector<std::vector<unsigned char>> g_plain;

// A failed ASSERT here leaves only this callback, before either list has grown; the test then
// notices the missing entry by its count.
void MirrorOnDelivery(TZANTOStreamWrapper* frame) {
  std::vector<unsigned char> out(frame->depthImageSize);
  ASSERT_EQ(zantoSuccess, GeneralImageProcessing::GetInstance()->MirrorDepth(
                              frame, out.data(), static_cast<int>(out.size())));
  // Copies the pixels, since the frame's memory belongs to the stream and doesn't outlast it.
  g_plain.emplace_back(frame->depthImage, frame->depthImage + frame->depthImageSize);
  g_mirrored.push_back(std::move(out));
}

TEST(MirroredStream, EveryDeliveredDepthFrameMirrorsInTheCallback) {
  streamtest::FakeHost host;
  StreamSetup setup;
  setup.imageCallback = &MirrorOnDelivery;
  setup.profile.streamType = StreamType_Depth;
  setup.profile.depthFormat = DepthFormat_Z;
  setup.profile.depthResolution = Res_320x240;
  setup.profile.fps = 30;
  DepthStream stream(setup, host);
  std::vector<unsigned char> raw(320 * 240 * 2);
  // Each depth value encodes its column: the low byte is the column mod 256 and the high byte is
  // 1. Column 10 gives 0x010A and column 319 gives 0x013F.
  for (size_t i = 0; i < raw.size(); i += 2) {
    raw[i] = static_cast<unsigned char>((i / 2) % 320);
    raw[i + 1] = 0x01;
  }
  for (int k = 0; k < 3; ++k) {
    // Each round feeds a new copy, so a change the stream makes to the sample's bytes can't carry
    // over into the next frame.
    std::vector<unsigned char> sample = raw;
    stream.AddFrameOrder();
    ASSERT_EQ(zantoSuccess, stream.OnDepthImageReady(tstest::RawSample(
                                sample.data(), sample.size(), 1, k * 333333, zantoSuccess)));
  }
  ASSERT_EQ(3u, g_mirrored.size());
  const std::vector<unsigned char>& m = g_mirrored.back();
  const std::vector<unsigned char>& p = g_plain.back();
  for (int r : {1, 100})
    for (int c : {0, 10, 319})
      EXPECT_EQ(0,
                std::memcmp(p.data() + (r * 320 + c) * 2, m.data() + (r * 320 + (319 - c)) * 2, 2));
  // An unmirrored row would have 319 mod 256 = 63 here, so the 0 can only come from a column whose
  // low byte is 0.
  EXPECT_EQ(m[(100 * 320 + 319) * 2], 0);  // column 0 of the frame went to the last column
}

}  // namespace
