// The plane routines on small frames: copy with flip, mirror, channel swap and streaming loads;
// rotation by quarter turns with UV maps kept consistent; NV12 to YUY2 and the 16-bit shift; and
// the records they must refuse (null planes, pitches that cannot hold a row).
#include "core/image/image_planes.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/image/base_image.h"
#include "core/qvr_status.h"
#include "tests/core/image/image_fixtures.h"

namespace {

using imagetest::Plane;
using imagetest::Record;
using qvrcore::CopyImagePlanes;
using qvrcore::RotateImagePlanes;

// The turn count sits above bit 23 and the base format below it, so Rotated(f, 0) is f itself and
// Rotated(f, 1) is f with 0x01000000 set. It expects a count of 0 to 3 and a format whose bits
// there are still clear.
constexpr int32_t Rotated(int32_t format, int32_t turns) { return format | (turns << 24); }

// A plane of w x h elements of b bytes whose element (x, y) byte k is a distinct value.
Plane Numbered(int32_t w, int32_t h, int32_t b, int32_t pitch = 0) {
  // A pitch of 0 asks for tight rows of w * b bytes. With a wider pitch the bytes after each row
  // keep 0xEE.
  Plane plane(pitch ? pitch : w * b, h, 0xEE);
  for (int32_t y = 0; y < h; ++y) {
    // Here x counts bytes, not elements. The step of 37 keeps rows apart as long as a row has at
    // most 37 bytes: the largest frame used, 3 x 3 elements of 8 bytes, ends at 2 * 37 + 23 + 1 =
    // 98. So values stay distinct and below the 0xEE fill; a wider or taller frame could wrap the
    // byte.
    for (int32_t x = 0; x < w * b; ++x) plane.at(y, x) = static_cast<uint8_t>(y * 37 + x + 1);
  }
  return plane;
}

// One copy request together with the mapping it must produce. The expected mapping is spelled out
// beside the flags rather than computed from them, so the test body does not repeat the routine's
// own decoding.
struct CopyCase {
  const char* name;
  int32_t format;
  // Bits as the cases use them: 1 mirrors, 2 flips, 4 exchanges B and R, 16 asks for streaming
  // loads. They add up, so 18 is a streamed flip.
  int32_t flags;
  // Destination element (x, y) of w x h comes from source element map(x, y); byte k of it from
  // byte order[k] of the source element.
  int32_t w, h, b;
  bool mirror, flip;
  // Left empty when the bytes of an element keep their order.
  std::vector<int32_t> order;
};

class CopyPlanes : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyPlanes, PutsEveryElementWhereTheFlagsSay) {
  const CopyCase& c = GetParam();
  Plane src = Numbered(c.w, c.h, c.b);
  // Five extra bytes per row make the destination pitch differ from the source's, 10 against 5 for
  // copy_y8, so a routine that used one pitch for both planes would put the second row in the
  // wrong place.
  Plane dst(c.w * c.b + 5, c.h, 0xEE);
  QVRImage::ImageData s = Record(c.format, {&src});
  QVRImage::ImageData d = Record(c.format, {&dst});
  ASSERT_EQ(CopyImagePlanes(c.format, c.w, c.h, &d, &s, c.flags), 0);
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      // With w = 5, a mirrored x = 0 reads source column 4 and x = 4 reads column 0.
      const int32_t sx = c.mirror ? c.w - 1 - x : x;
      const int32_t sy = c.flip ? c.h - 1 - y : y;
      for (int32_t k = 0; k < c.b; ++k) {
        const int32_t sk = c.order.empty() ? k : c.order[k];
        EXPECT_EQ(dst.at(y, x * c.b + k), src.at(sy, sx * c.b + sk))
            << "x " << x << " y " << y << " byte " << k;
      }
    }
    // The guard bytes behind each row must survive: a copy may write w * b bytes of a row and not
    // the whole pitch.
    for (int32_t k = c.w * c.b; k < dst.pitch; ++k) EXPECT_EQ(dst.at(y, k), 0xEE);
  }
}

// Mirrored UV maps and YUY2 are absent because their mirror changes values or reorders bytes
// within a group, which the plain element mapping cannot express; they have tests of their own
// below. The streamed Y16 rows are 14 bytes long, so they do not fill a 16-byte load and the row's
// tail is covered too.
INSTANTIATE_TEST_SUITE_P(
    Flags, CopyPlanes,
    testing::Values(
        CopyCase{"copy_y8", QVRImage::PIXEL_FORMAT_Y8, 0, 5, 3, 1, false, false, {}},
        CopyCase{"flip_y8", QVRImage::PIXEL_FORMAT_Y8, 2, 4, 2, 1, false, true, {}},
        CopyCase{"mirror_y8", QVRImage::PIXEL_FORMAT_Y8, 1, 5, 3, 1, true, false, {}},
        CopyCase{"half_turn_y8", QVRImage::PIXEL_FORMAT_Y8, 3, 5, 3, 1, true, true, {}},
        // One row or one column: the mirror along it changes nothing and is not refused.
        CopyCase{"half_turn_one_row", QVRImage::PIXEL_FORMAT_Y16, 3, 5, 1, 2, true, true, {}},
        CopyCase{"mirror_one_column", QVRImage::PIXEL_FORMAT_RGB24, 1, 1, 3, 3, true, false, {}},
        CopyCase{"mirror_rgb24", QVRImage::PIXEL_FORMAT_RGB24, 1, 5, 3, 3, true, false, {}},
        CopyCase{"mirror_depth", QVRImage::PIXEL_FORMAT_DEPTH, 1, 5, 3, 2, true, false, {}},
        CopyCase{"mirror_rgb32", QVRImage::PIXEL_FORMAT_RGB32, 1, 5, 3, 4, true, false, {}},
        CopyCase{"mirror_flip_f32", QVRImage::PIXEL_FORMAT_DEPTH_F32, 3, 4, 3, 4, true, true, {}},
        CopyCase{"stream_y16", QVRImage::PIXEL_FORMAT_Y16, 16, 7, 3, 2, false, false, {}},
        CopyCase{"stream_flip_uv", QVR_COLOR_FORMAT_UVMAP, 18, 3, 3, 8, false, true, {}}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// The B and R exchange, once the provider's channel swaps are in the build.
class SwapPlanes : public CopyPlanes {};

// Differs from the CopyPlanes body in looking at the three colour bytes alone and treating a
// fourth byte separately, since the swap does not carry it over from the source.
TEST_P(SwapPlanes, PutsEveryElementWhereTheFlagsSay) {
  const CopyCase& c = GetParam();
  Plane src = Numbered(c.w, c.h, c.b);
  Plane dst(c.w * c.b, c.h, 0xEE);
  QVRImage::ImageData s = Record(c.format, {&src});
  QVRImage::ImageData d = Record(c.format, {&dst});
  ASSERT_EQ(CopyImagePlanes(c.format, c.w, c.h, &d, &s, c.flags), 0);
  for (int32_t y = 0; y < c.h; ++y) {
    for (int32_t x = 0; x < c.w; ++x) {
      const int32_t sy = c.flip ? c.h - 1 - y : y;
      for (int32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(dst.at(y, x * c.b + k), src.at(sy, x * c.b + c.order[k]));
      }
      // The source bytes here stay below 0xEE, so finding the fill in byte 3 shows that it was not
      // written, not merely that it was copied from an equal value.
      if (c.b == 4) {
        EXPECT_EQ(dst.at(y, x * 4 + 3), 0xEE);  // left as it was
      }
    }
  }
}

// Order {2, 1, 0} means destination byte 0 comes from source byte 2 and the reverse, with the
// middle byte staying. Flags 6 combine the swap (4) with the flip (2).
INSTANTIATE_TEST_SUITE_P(
    Flags, SwapPlanes,
    testing::Values(
        CopyCase{"swap_rgb24", QVRImage::PIXEL_FORMAT_RGB24, 4, 5, 2, 3, false, false, {2, 1, 0}},
        CopyCase{
            "swap_flip_rgb32", QVRImage::PIXEL_FORMAT_RGB32, 6, 5, 2, 4, false, true, {2, 1, 0}}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(CopyPlanesYuy2, MirrorKeepsEachPixelsChromaPairAndExchangesTheLumaSamples) {
  // Two 4-byte groups: Y0 U Y1 V.
  Plane src(8, 1);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(src.data(), bytes, 8);
  Plane dst(8, 1);
  QVRImage::ImageData s = Record(QVRImage::PIXEL_FORMAT_YUY2, {&src});
  QVRImage::ImageData d = Record(QVRImage::PIXEL_FORMAT_YUY2, {&dst});
  ASSERT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_YUY2, 4, 1, &d, &s, 1), 0);
  // The last group 5 6 7 8 comes first, and its luma bytes 5 and 7 trade places while 6 (U) and 8
  // (V) stay, giving 7 6 5 8. Reversing all the bytes would put luma where chroma belongs.
  const std::vector<uint8_t> expected = {7, 6, 5, 8, 3, 2, 1, 4};
  EXPECT_EQ(dst.bytes, expected);
}

TEST(CopyPlanesYuy2, APrimitiveWarningDoesNotFailTheCopy) {
  // An odd width draws the mirror's warning; the pairs it could mirror are written.
  Plane src = Numbered(3, 2, 2), dst(6, 2, 0xEE);
  QVRImage::ImageData s = Record(QVRImage::PIXEL_FORMAT_YUY2, {&src});
  QVRImage::ImageData d = Record(QVRImage::PIXEL_FORMAT_YUY2, {&dst});
  EXPECT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_YUY2, 3, 2, &d, &s, 1), 0);
  // Looks at the second row, so the copy must have gone on past the first. The source holds 38 to
  // 43 there, none of which equals the fill.
  EXPECT_NE(dst.at(1, 0), 0xEE);
}

TEST(CopyPlanesNv12, MirrorReversesChromaAsUVPairs) {
  Plane luma = Numbered(4, 2, 1);
  Plane chroma(4, 1);
  const uint8_t uv[4] = {10, 20, 30, 40};  // U0 V0 U1 V1
  std::memcpy(chroma.data(), uv, 4);
  Plane dl(4, 2), dc(4, 1);
  QVRImage::ImageData s = Record(QVRImage::PIXEL_FORMAT_NV12, {&luma, &chroma});
  QVRImage::ImageData d = Record(QVRImage::PIXEL_FORMAT_NV12, {&dl, &dc});
  ASSERT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_NV12, 4, 2, &d, &s, 1), 0);
  // Luma is mirrored sample by sample, so column 0 comes from column 3 of the same row.
  EXPECT_EQ(dl.at(1, 0), luma.at(1, 3));
  // U1 V1 moves in front of U0 V0 with each pair intact. A mirror by single bytes would give 40 30
  // 20 10 and exchange U with V.
  const std::vector<uint8_t> expected = {30, 40, 10, 20};
  EXPECT_EQ(dc.bytes, expected);
}

TEST(CopyPlanesUvMap, MirrorTurnsUIntoOneMinusU) {
  std::vector<float> src = {0.25f, 0.5f, 0.75f, 0.125f};
  std::vector<float> dst(4, 9.0f);
  QVRImage::ImageData s{}, d{};
  s.planes[0] = reinterpret_cast<uint8_t*>(src.data());
  d.planes[0] = reinterpret_cast<uint8_t*>(dst.data());
  // Two pixels of two floats each make a row of 16 bytes.
  s.pitches[0] = d.pitches[0] = 16;
  ASSERT_EQ(CopyImagePlanes(QVR_COLOR_FORMAT_UVMAP, 2, 1, &d, &s, 1), 0);
  // Pixels change places and u is also replaced by 1 - u, because the image the map points into is
  // mirrored as well. Pixel 0 takes source pixel 1 (0.75, 0.125) and becomes (0.25, 0.125); v is
  // unchanged.
  EXPECT_FLOAT_EQ(dst[0], 0.25f);  // 1 - 0.75
  EXPECT_FLOAT_EQ(dst[1], 0.125f);
  EXPECT_FLOAT_EQ(dst[2], 0.75f);
  EXPECT_FLOAT_EQ(dst[3], 0.5f);
}

// A request that has to fail. Status -1 stands for a flag combination the format does not support,
// -2 for a pitch too small for a row.
struct RefusedCopy {
  const char* name;
  int32_t format, flags;
  int32_t srcPitch, dstPitch;  // for a 4 x 2 image
  int32_t status;
};

class CopyPlanesRefused : public testing::TestWithParam<RefusedCopy> {};

TEST_P(CopyPlanesRefused, FailsAtOnceAndWritesNothing) {
  const RefusedCopy& c = GetParam();
  // Both buffers are far larger than the 4 x 2 image needs, so a routine that wrongly went ahead
  // would leave visible marks in dst instead of running off its end.
  Plane src(64, 2, 0x11), dst(64, 2, 0xEE);
  QVRImage::ImageData s = Record(c.format, {&src});
  QVRImage::ImageData d = Record(c.format, {&dst});
  // Only the record's pitch is falsified after Record has filled it in; the memory behind it keeps
  // its 64-byte rows.
  s.pitches[0] = c.srcPitch;
  d.pitches[0] = c.dstPitch;
  EXPECT_EQ(CopyImagePlanes(c.format, 4, 2, &d, &s, c.flags), c.status);
  for (uint8_t byte : dst.bytes) ASSERT_EQ(byte, 0xEE);
}

// Four RGB32 pixels need 16 bytes, so 15 is one short, and -15 is just as short once its sign is
// ignored. INT_MIN has no positive counterpart in 32 bits, so a check that simply negates the
// pitch would overflow. Flags 5 ask for mirror (1) and swap (4) together.
INSTANTIATE_TEST_SUITE_P(
    Cases, CopyPlanesRefused,
    testing::Values(RefusedCopy{"swap_y8", QVRImage::PIXEL_FORMAT_Y8, 4, 64, 64, -1},
                    RefusedCopy{"mode8", QVRImage::PIXEL_FORMAT_Y8, 8, 64, 64, -1},
                    RefusedCopy{"mode32", QVRImage::PIXEL_FORMAT_Y8, 32, 64, 64, -1},
                    RefusedCopy{"mirror_and_swap", QVRImage::PIXEL_FORMAT_RGB24, 5, 64, 64, -1},
                    RefusedCopy{"short_source_pitch", QVRImage::PIXEL_FORMAT_RGB32, 0, 15, 64, -2},
                    RefusedCopy{"short_destination_pitch", QVRImage::PIXEL_FORMAT_RGB32, 2, 64, -15,
                                -2},
                    RefusedCopy{"zero_pitch", QVRImage::PIXEL_FORMAT_Y8, 0, 0, 64, -2},
                    RefusedCopy{"int_min_pitch", QVRImage::PIXEL_FORMAT_Y8, 2, INT_MIN, 64, -2}),
    [](const testing::TestParamInfo<RefusedCopy>& info) { return std::string(info.param.name); });

// Separates requests with nothing to do, which return 0, from a missing record, which is an error.
// An absent plane, an unknown format and a negative width all belong to the first kind.
TEST(CopyPlanesRefused, MissingPlanesAreSkippedAndUnknownFormatsCopyNothing) {
  Plane src(8, 2, 0x11), dst(8, 2, 0xEE);
  QVRImage::ImageData s = Record(QVRImage::PIXEL_FORMAT_Y8, {&src});
  QVRImage::ImageData d{};
  EXPECT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_Y8, 8, 2, &d, &s, 0), 0);
  d = Record(QVRImage::PIXEL_FORMAT_Y8, {&dst});
  EXPECT_EQ(CopyImagePlanes(0x00010005, 8, 2, &d, &s, 0), 0);
  EXPECT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_Y8, -8, 2, &d, &s, 0), 0);
  for (uint8_t byte : dst.bytes) ASSERT_EQ(byte, 0xEE);
  EXPECT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_Y8, 8, 2, nullptr, &s, 0),
            QVR_STATUS_PARAM_UNSUPPORTED);
}

// The chroma plane has height / 2 rows, and 1 / 2 is 0. Both chroma planes are present here, so
// the untouched fill comes from the row count and not from a skipped null plane.
TEST(CopyPlanesNv12, OneRowImageCopiesLumaAndHasNoChromaRows) {
  Plane luma(4, 1, 7), chroma(4, 1, 8), dl(4, 1, 0), dc(4, 1, 0xEE);
  QVRImage::ImageData s = Record(QVRImage::PIXEL_FORMAT_NV12, {&luma, &chroma});
  QVRImage::ImageData d = Record(QVRImage::PIXEL_FORMAT_NV12, {&dl, &dc});
  ASSERT_EQ(CopyImagePlanes(QVRImage::PIXEL_FORMAT_NV12, 4, 1, &d, &s, 0), 0);
  EXPECT_EQ(dl.at(0, 3), 7);
  EXPECT_EQ(dc.at(0, 0), 0xEE);
}

// Rotation: destination element (x, y) of the turned plane against the source.
struct TurnCase {
  const char* name;
  // Turns already applied to the stored source and wanted in the destination; the routine has to
  // apply the difference.
  int32_t from, to;  // rotation counts
  int32_t format, b;
};

class Rotate : public testing::TestWithParam<TurnCase> {};

TEST_P(Rotate, TurnsEveryElementClockwiseByTheDifference) {
  const TurnCase& c = GetParam();
  // Unequal sides make a mix-up of width and height show.
  const int32_t w = 5, h = 3;  // stored size of the source
  Plane src = Numbered(w, h, c.b);
  // The mask wraps negative differences into 0 to 3: from 3 to 0 is -3, and -3 & 3 is 1, one
  // clockwise quarter turn.
  const int32_t t = (c.to - c.from) & 3;
  // An odd number of turns exchanges the sides, so the 5 x 3 source becomes 3 x 5.
  const int32_t dw = t & 1 ? h : w, dh = t & 1 ? w : h;
  Plane dst(dw * c.b + 3, dh, 0xEE);
  // The source's description: stored sizes are the unrotated ones swapped for odd counts.
  const int32_t uw = c.from & 1 ? h : w, uh = c.from & 1 ? w : h;
  // Both descriptions carry the same unrotated size, and the count in the format tells how each is
  // stored. For from = 1 they say 3 x 5 while the source plane holds 5 x 3.
  QVRImage::ImageInfo si{uw, uh, static_cast<QVRImage::PixelFormat>(Rotated(c.format, c.from)), 0};
  QVRImage::ImageInfo di{uw, uh, static_cast<QVRImage::PixelFormat>(Rotated(c.format, c.to)), 0};
  QVRImage::ImageData s = Record(si.format, {&src});
  QVRImage::ImageData d = Record(di.format, {&dst});
  ASSERT_EQ(RotateImagePlanes(&si, &s, &di, &d), 0);
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      int32_t sx = x, sy = y;
      // For one turn, destination (0, 0) reads source (0, 2), the bottom left corner.
      if (t == 1) sx = y, sy = h - 1 - x;
      // For a half turn it reads (4, 2), the bottom right corner.
      if (t == 2) sx = w - 1 - x, sy = h - 1 - y;
      // For three turns it reads (4, 0), the top right corner.
      if (t == 3) sx = w - 1 - y, sy = x;
      for (int32_t k = 0; k < c.b; ++k) {
        ASSERT_EQ(dst.at(y, x * c.b + k), src.at(sy, sx * c.b + k))
            << "x " << x << " y " << y << " byte " << k;
      }
    }
  }
}

// Covers element sizes of 1 to 4 bytes. The cases from 1 to 3 are half turns between two records
// that are both stored sideways, which checks that the sizes are taken from the counts and not
// straight from the description.
INSTANTIATE_TEST_SUITE_P(
    Turns, Rotate,
    testing::Values(TurnCase{"y8_0_1", 0, 1, QVRImage::PIXEL_FORMAT_Y8, 1},
                    TurnCase{"y8_0_3", 0, 3, QVRImage::PIXEL_FORMAT_Y8, 1},
                    TurnCase{"y8_3_0_clockwise", 3, 0, QVRImage::PIXEL_FORMAT_Y8, 1},
                    TurnCase{"y8_2_0_half", 2, 0, QVRImage::PIXEL_FORMAT_Y8, 1},
                    TurnCase{"y16_0_1", 0, 1, QVRImage::PIXEL_FORMAT_Y16, 2},
                    TurnCase{"y16_1_3", 1, 3, QVRImage::PIXEL_FORMAT_Y16, 2},
                    TurnCase{"rgb24_0_1", 0, 1, QVRImage::PIXEL_FORMAT_RGB24, 3},
                    TurnCase{"rgb24_0_2", 0, 2, QVRImage::PIXEL_FORMAT_RGB24, 3},
                    TurnCase{"rgb32_0_3", 0, 3, QVRImage::PIXEL_FORMAT_RGB32, 4},
                    TurnCase{"rgb32_1_3", 1, 3, QVRImage::PIXEL_FORMAT_RGB32, 4}),
    [](const testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

// Works on a full 640 x 480 frame, far larger than the 5 x 3 planes of the parameterized cases,
// and checks two corners.
TEST(Rotate, Y16QuarterTurnPutsTheBottomLeftPixelTopLeft) {
  const int32_t w = 640, h = 480;
  std::vector<uint16_t> src(w * h), dst(w * h);
  for (int32_t i = 0; i < w * h; ++i) src[i] = static_cast<uint16_t>(i * 7);
  QVRImage::ImageInfo si{w, h, QVRImage::PIXEL_FORMAT_Y16, 0};
  QVRImage::ImageInfo di{w, h, static_cast<QVRImage::PixelFormat>(Rotated(si.format, 1)), 0};
  QVRImage::ImageData s{}, d{};
  s.planes[0] = reinterpret_cast<uint8_t*>(src.data());
  s.pitches[0] = w * 2;
  d.planes[0] = reinterpret_cast<uint8_t*>(dst.data());
  // A turned row holds h = 480 samples, so it is 960 bytes long; the description di still gives
  // the unrotated 640 x 480.
  d.pitches[0] = h * 2;
  ASSERT_EQ(RotateImagePlanes(&si, &s, &di, &d), 0);
  EXPECT_EQ(dst[0], src[(h - 1) * w]);
  // The first turned row is source column 0 read from bottom to top, so its last sample is the
  // source's first.
  EXPECT_EQ(dst[h - 1], src[0]);
}

// One UV pixel before and after t clockwise quarter turns; eu and ev are the expected coordinates.
struct UvCase {
  int32_t t;
  float u, v, eu, ev;
};

TEST(RotateUvMap, CoordinatesFollowTheTurnAndInvalidPixelsStayInvalid) {
  // One turn maps (u, v) to (1 - v, u), two to (1 - u, 1 - v), three to (v, 1 - u): (0.25, 0.75)
  // becomes (0.25, 0.25), (0.75, 0.25) and (0.75, 0.75). A negative u or v marks the pixel as
  // invalid and must give (-1, -1); turning v = -0.5 like an ordinary coordinate would yield 1.5
  // instead.
  const UvCase cases[] = {
      {1, 0.25f, 0.75f, 0.25f, 0.25f}, {1, -1.0f, 0.5f, -1.0f, -1.0f},
      {2, 0.25f, 0.75f, 0.75f, 0.25f}, {3, 0.25f, 0.75f, 0.75f, 0.75f},
      {2, 0.5f, -0.5f, -1.0f, -1.0f},
  };
  for (const UvCase& c : cases) {
    SCOPED_TRACE(c.t);
    float src[2] = {c.u, c.v}, dst[2] = {9, 9};
    // A 1 x 1 map has no positions to exchange, so only the change of the coordinates themselves
    // is measured.
    QVRImage::ImageInfo si{1, 1, static_cast<QVRImage::PixelFormat>(QVR_COLOR_FORMAT_UVMAP), 0};
    QVRImage::ImageInfo di{
        1, 1, static_cast<QVRImage::PixelFormat>(Rotated(QVR_COLOR_FORMAT_UVMAP, c.t)), 0};
    QVRImage::ImageData s{}, d{};
    s.planes[0] = reinterpret_cast<uint8_t*>(src);
    d.planes[0] = reinterpret_cast<uint8_t*>(dst);
    s.pitches[0] = d.pitches[0] = 8;
    ASSERT_EQ(RotateImagePlanes(&si, &s, &di, &d), 0);
    EXPECT_FLOAT_EQ(dst[0], c.eu);
    EXPECT_FLOAT_EQ(dst[1], c.ev);
  }
}

TEST(RotateYuy2Nv12, HalfTurnsKeepTheChromaLayoutAndQuarterTurnsAreRefused) {
  // YUY2 2 x 2 pixels, one group per row: a half turn is the mirror of the flipped rows.
  Plane src(4, 2), dst(4, 2, 0xEE);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(src.data(), bytes, 8);
  QVRImage::ImageInfo si{2, 2, QVRImage::PIXEL_FORMAT_YUY2, 0};
  QVRImage::ImageInfo di{
      2, 2, static_cast<QVRImage::PixelFormat>(Rotated(QVRImage::PIXEL_FORMAT_YUY2, 2)), 0};
  QVRImage::ImageData s = Record(si.format, {&src});
  QVRImage::ImageData d = Record(di.format, {&dst});
  ASSERT_EQ(RotateImagePlanes(&si, &s, &di, &d), 0);
  // Row 1 (5 6 7 8) moves to the top with its luma bytes exchanged, then row 0 follows in the same
  // way.
  const std::vector<uint8_t> expected = {7, 6, 5, 8, 3, 2, 1, 4};
  EXPECT_EQ(dst.bytes, expected);

  // NV12 4 x 2: luma half-turned, the one chroma row reversed by pairs.
  Plane luma = Numbered(4, 2, 1), chroma(4, 1), dl(4, 2), dc(4, 1);
  const uint8_t uv[4] = {10, 20, 30, 40};
  std::memcpy(chroma.data(), uv, 4);
  QVRImage::ImageInfo ni{4, 2, QVRImage::PIXEL_FORMAT_NV12, 0};
  QVRImage::ImageInfo nd{
      4, 2, static_cast<QVRImage::PixelFormat>(Rotated(QVRImage::PIXEL_FORMAT_NV12, 2)), 0};
  QVRImage::ImageData ns = Record(ni.format, {&luma, &chroma});
  QVRImage::ImageData ndd = Record(nd.format, {&dl, &dc});
  ASSERT_EQ(RotateImagePlanes(&ni, &ns, &nd, &ndd), 0);
  // The top left luma sample comes from the opposite corner, column 3 of row 1.
  EXPECT_EQ(dl.at(0, 0), luma.at(1, 3));
  const std::vector<uint8_t> pairs = {30, 40, 10, 20};
  EXPECT_EQ(dc.bytes, pairs);

  // A YUY2 group shares its chroma between two pixels side by side; a quarter turn would stack
  // them, which the group layout cannot represent. NV12 quarter turns must be refused as well.
  for (int32_t format : {QVRImage::PIXEL_FORMAT_YUY2, QVRImage::PIXEL_FORMAT_NV12}) {
    for (int32_t turn : {1, 3}) {
      // Square images, wide pitches and a second plane on both sides rule out size, pitch or a
      // null plane as the cause, which leaves the turn.
      Plane a(64, 4, 1), b(64, 4, 0xEE), c(64, 4, 1), e(64, 4, 0xEE);
      QVRImage::ImageInfo fi{4, 4, static_cast<QVRImage::PixelFormat>(format), 0};
      QVRImage::ImageInfo ti{4, 4, static_cast<QVRImage::PixelFormat>(Rotated(format, turn)), 0};
      QVRImage::ImageData fs = Record(format, {&a, &c});
      QVRImage::ImageData td = Record(ti.format, {&b, &e});
      EXPECT_EQ(RotateImagePlanes(&fi, &fs, &ti, &td), QVR_STATUS_PARAM_UNSUPPORTED);
      for (uint8_t byte : b.bytes) ASSERT_EQ(byte, 0xEE);
    }
  }
}

TEST(Rotate, RefusesRecordsThatCannotHoldTheTurnedRows) {
  Plane src = Numbered(5, 3, 1), dst(64, 5, 0xEE);
  QVRImage::ImageInfo si{5, 3, QVRImage::PIXEL_FORMAT_Y8, 0};
  QVRImage::ImageInfo di{5, 3, static_cast<QVRImage::PixelFormat>(Rotated(si.format, 1)), 0};
  QVRImage::ImageData s = Record(si.format, {&src});
  QVRImage::ImageData d = Record(di.format, {&dst});
  d.pitches[0] = 2;  // the turned rows are 3 bytes
  EXPECT_EQ(RotateImagePlanes(&si, &s, &di, &d), QVR_STATUS_PARAM_UNSUPPORTED);
  // The destination pitch is made wide again before the source's is cut to 4, one byte less than
  // its 5-byte row, so this refusal is due to the source alone.
  s.pitches[0] = 4;
  d.pitches[0] = 64;
  EXPECT_EQ(RotateImagePlanes(&si, &s, &di, &d), QVR_STATUS_PARAM_UNSUPPORTED);
  for (uint8_t byte : dst.bytes) ASSERT_EQ(byte, 0xEE);
  QVRImage::ImageInfo unknown{5, 3, static_cast<QVRImage::PixelFormat>(0x00010005), 0};
  EXPECT_EQ(RotateImagePlanes(&unknown, &s, &di, &d), QVR_STATUS_PARAM_UNSUPPORTED);
}

// Both dimensions are odd. Pixels are converted in pairs, so 5 / 2 = 2 pairs fill 8 output bytes
// and the fifth pixel's 2 bytes keep the fill.
TEST(Nv12ToYuy2, FiveByThreeReadsOnlyItsTwoChromaRowsAndLeavesTheOddColumn) {
  Plane luma = Numbered(5, 3, 1);
  Plane chroma(5, 1);  // 3 / 2 rows: exactly one, so a read of a second is caught
  const uint8_t uv[5] = {50, 60, 70, 80, 90};
  std::memcpy(chroma.data(), uv, 5);
  Plane dst(10, 3, 0xEE);
  ASSERT_EQ(qvrcore::ConvertNV12ToYUY2(luma.data(), 5, chroma.data(), 5, dst.data(), 10, {5, 3}),
            0);
  for (int32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    // All three rows expect the same chroma. Row 2 would come to chroma row 2 / 2 = 1, which does
    // not exist, so it has to reuse row 0.
    const uint8_t expected[10] = {luma.at(r, 0), 50, luma.at(r, 1), 60,  luma.at(r, 2), 70,
                                  luma.at(r, 3), 80, 0xEE,          0xEE};
    EXPECT_EQ(std::memcmp(&dst.at(r, 0), expected, 10), 0);
  }
}

TEST(Nv12ToYuy2, EachChromaRowServesTwoRows) {
  Plane luma(2, 4, 1), chroma(2, 2), dst(4, 4);
  const uint8_t uv[4] = {1, 2, 3, 4};
  std::memcpy(chroma.data(), uv, 4);
  ASSERT_EQ(qvrcore::ConvertNV12ToYUY2(luma.data(), 2, chroma.data(), 2, dst.data(), 4, {2, 4}), 0);
  // Byte 1 of an output group is U and byte 3 is V. Row 1 still uses chroma row 0 (U = 1), while
  // rows 2 and 3 use chroma row 1 (U = 3, V = 4).
  EXPECT_EQ(dst.at(1, 1), 1);
  EXPECT_EQ(dst.at(2, 1), 3);
  EXPECT_EQ(dst.at(3, 3), 4);
}

TEST(Nv12ToYuy2, RefusesWhatItCannotConvert) {
  Plane luma(8, 4), chroma(8, 2), dst(16, 4, 0xEE);
  // Pitches come in the order luma, chroma, output. Each entry departs from a convertible 8 x 4
  // request in one value, so each refusal has a single cause; a row needs 8 luma bytes, 8 chroma
  // bytes and 16 output bytes.
  struct Case {
    const uint8_t *y, *uv;
    uint8_t* out;
    int32_t yp, uvp, dp, w, h;
  } cases[] = {
      {nullptr, chroma.data(), dst.data(), 8, 8, 16, 8, 4},
      {luma.data(), nullptr, dst.data(), 8, 8, 16, 8, 4},
      {luma.data(), chroma.data(), nullptr, 8, 8, 16, 8, 4},
      {luma.data(), chroma.data(), dst.data(), 8, 8, 16, 8, 1},  // no chroma row
      {luma.data(), chroma.data(), dst.data(), 8, 8, 16, 1, 4},  // no pixel pair
      {luma.data(), chroma.data(), dst.data(), 8, 8, 16, -8, 4},
      {luma.data(), chroma.data(), dst.data(), 7, 8, 16, 8, 4},  // short luma pitch
      {luma.data(), chroma.data(), dst.data(), 8, 6, 16, 8, 4},  // short chroma pitch
      {luma.data(), chroma.data(), dst.data(), 8, 8, 15, 8, 4},  // short output pitch
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qvrcore::ConvertNV12ToYUY2(c.y, c.yp, c.uv, c.uvp, c.out, c.dp, {c.w, c.h}),
              QVR_STATUS_PARAM_UNSUPPORTED);
  }
  // The cases share one destination, so a single check after the loop covers a write by any of
  // them.
  for (uint8_t byte : dst.bytes) ASSERT_EQ(byte, 0xEE);
}

TEST(ShiftY16ToY8, TakesTheLowByteOfTheShiftedSample) {
  const uint16_t src[4] = {1023, 1024, 3, 65535};
  uint8_t dst[4] = {};
  ASSERT_EQ(qvrcore::ShiftY16ToY8(src, 8, dst, 4, {4, 1}, 0, 2), 0);
  // Shifted right by 2, 1023 gives 255, 1024 gives 256, whose low byte is 0, and 65535 gives 16383
  // (0x3FFF), whose low byte is 255. The result wraps; a saturating conversion would turn 1024
  // into 255.
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[1], 0);
  EXPECT_EQ(dst[2], 0);
  EXPECT_EQ(dst[3], 255);
  uint8_t untouched[4] = {7, 7, 7, 7};
  // Pitches are in bytes: four 16-bit samples need 8 and four output samples need 4, so 6 and 3
  // are too short. The calls after these give a shift outside 0 to 31, a null source and an empty
  // width.
  EXPECT_EQ(qvrcore::ShiftY16ToY8(src, 6, untouched, 4, {4, 1}, 0, 2), -2);
  EXPECT_EQ(qvrcore::ShiftY16ToY8(src, 8, untouched, 3, {4, 1}, 0, 2), -2);
  EXPECT_EQ(qvrcore::ShiftY16ToY8(src, 8, untouched, 4, {4, 1}, 0, -1), -2);
  EXPECT_EQ(qvrcore::ShiftY16ToY8(src, 8, untouched, 4, {4, 1}, 0, 32), -2);
  EXPECT_EQ(qvrcore::ShiftY16ToY8(nullptr, 8, untouched, 4, {4, 1}, 0, 2), -2);
  EXPECT_EQ(qvrcore::ShiftY16ToY8(src, 8, untouched, 4, {0, 1}, 0, 2), -2);
  EXPECT_EQ(untouched[0], 7);
}

}  // namespace
