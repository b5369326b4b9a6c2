// Pixel-format conversion: what every pair of formats does (direct, through a named format, or
// nothing), the values of the direct conversions on small frames, chains through intermediates
// as the multi-format image runs them, and bad input (sizes, formats, planes, pitches, depth
// metadata of any value).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/image/base_image.h"
#include "tests/core/core/core_fixtures.h"
#include "tests/core/image/image_fixtures.h"

namespace {

using imagetest::TestImage;
using Format = QVRImage::PixelFormat;

// Plain int32_t rather than the enum, so that rotation bits can be ORed in and the values can
// serve as map keys; a cast to Format turns them back where an image is described.
constexpr int32_t kYUY2 = QVRImage::PIXEL_FORMAT_YUY2, kNV12 = QVRImage::PIXEL_FORMAT_NV12,
                  kRGB32 = QVRImage::PIXEL_FORMAT_RGB32, kRGB24 = QVRImage::PIXEL_FORMAT_RGB24,
                  kY8 = QVRImage::PIXEL_FORMAT_Y8, kDEPTH = QVRImage::PIXEL_FORMAT_DEPTH,
                  kRAW = QVRImage::PIXEL_FORMAT_DEPTH_RAW, kF32 = QVRImage::PIXEL_FORMAT_DEPTH_F32,
                  kY16 = QVRImage::PIXEL_FORMAT_Y16, kY8R = QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE,
                  kUV = QVR_COLOR_FORMAT_UVMAP, kAUX16 = QVR_COLOR_FORMAT_AUX16,
                  kAUX8 = QVR_COLOR_FORMAT_AUX8;
constexpr int32_t kAll[] = {kYUY2, kNV12, kRGB32, kRGB24, kY8,    kDEPTH, kRAW,
                            kF32,  kY16,  kY8R,   kUV,    kAUX16, kAUX8};

// A converting image (its stream type and metadata steer the conversion) with one buffer per
// format, each allocated as the system-memory buffers are.
class Converter {
 public:
  // The host's own Y8 planes take no part in the conversions. It is there for its stream type, its
  // metadata and its CopySystemBuffer.
  Converter(int32_t width, int32_t height, int32_t streamType = 1)
      : host_({width, height, QVRImage::PIXEL_FORMAT_Y8, 0}), width_(width), height_(height) {
    host_.SetStreamType(streamType);
  }
  // Allocates on first use and returns the same buffer afterwards, so contents carry over from one
  // conversion to the next. The images sit behind unique_ptr, so a reference stays good while
  // other formats are added.
  TestImage& Buffer(int32_t format) {
    auto& buffer = buffers_[format];
    if (!buffer) {
      buffer = std::make_unique<TestImage>(
          QVRImage::ImageInfo{width_, height_, static_cast<Format>(format), 0});
    }
    return *buffer;
  }
  // One direct conversion. It neither consults nor updates valid_, so tests that call it fill the
  // source themselves. `interm` may be null when the named format is of no interest.
  qvrStatus Convert(int32_t from, int32_t to, Format* interm) {
    QVRImage::ImageInfo si = Buffer(from).QueryInfo(), di = Buffer(to).QueryInfo();
    return host_.CopySystemBuffer(&si, &Buffer(from).Data(), &di, &Buffer(to).Data(), interm);
  }
  // The multi-format image's road to a format: from a valid buffer (the preferred one when an
  // intermediate was named), making a named intermediate current first; three rounds at most.
  qvrStatus Make(int32_t target, std::vector<int32_t>* road = nullptr) {
    Format interm = QVRImage::PIXEL_FORMAT_ANY;
    qvrStatus r = QVR_STATUS_PARAM_UNSUPPORTED;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The format named in the last round becomes this round's required source. ANY is zero and
      // means no preference, as in the first round. For RGB24 to NV12, round one names YUY2 and
      // makes it, and round two converts from YUY2.
      const Format preferred = interm;
      interm = QVRImage::PIXEL_FORMAT_ANY;
      r = Once(target, preferred, &interm, road);
      // Without a named intermediate another round would meet the same refusal, so the loop ends
      // here.
      if (r >= 0 || !interm) return r;
      // The intermediate is made in a single hop from whatever buffer is valid, and null is passed
      // so it cannot name a further one. If that hop fails, the status returned is that of the
      // target.
      if (Once(interm, QVRImage::PIXEL_FORMAT_ANY, nullptr, road) < 0) return r;
    }
    return r;
  }
  // Replaces the whole valid set, leaving this format as the one starting point. The caller
  // supplies the contents.
  void SetValid(int32_t format) {
    Buffer(format);
    valid_ = {format};
  }
  bool Valid(int32_t format) const { return valid_.count(format) != 0; }
  TestImage& host() { return host_; }

 private:
  qvrStatus Once(int32_t target, Format preferred, Format* interm, std::vector<int32_t>* road) {
    // A format that is already valid succeeds at once and adds nothing to the road.
    if (valid_.count(target)) return 0;
    // Created before the loop, so that Convert finds both buffers present and does not add to the
    // map while it is being walked.
    Buffer(target);
    for (auto& [format, buffer] : buffers_) {
      // Buffers can exist without holding a picture, so existence in the map is not enough to be a
      // source.
      if (!valid_.count(format) || format == target) continue;
      if (preferred && format != preferred) continue;
      // Sources are tried in ascending format value and the first success wins. A refused attempt
      // may have written `interm`, and a later refusal can replace it.
      if (Convert(format, target, interm) >= 0) {
        valid_.insert(target);
        if (road) road->push_back(format), road->push_back(target);
        return 0;
      }
    }
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }

  TestImage host_;
  int32_t width_, height_;
  std::map<int32_t, std::unique_ptr<TestImage>> buffers_;
  // Formats whose buffers hold the current picture. Once adds to it after a success, and nothing
  // but SetValid takes formats out.
  std::set<int32_t> valid_;
};

// What the conversion does for each source: the destinations it converts directly, and the
// format it names for every other one (0: none named).
struct Row {
  int32_t source;
  std::vector<int32_t> direct;
  int32_t otherwise;
};

// A colour stream (type 1), a stored depth shift and a depth scale of 1.
const Row kTable[] = {
    {kYUY2, {kNV12, kRGB32, kRGB24, kY8}, kNV12},
    {kNV12, {kYUY2, kY8}, kYUY2},
    {kRGB32, {kYUY2, kRGB24, kY8}, kYUY2},
    {kRGB24, {kYUY2, kRGB32, kY8}, kYUY2},
    {kY8, {kNV12, kRGB32, kRGB24, kY16}, kRGB32},
    {kY8R, {kNV12, kRGB32, kRGB24, kY16}, kRGB32},
    {kY16, {kY8, kY8R}, kY8},     // RGB32 only for infrared and the two side streams
    {kDEPTH, {kRGB32, kRAW}, 0},  // F32 goes through RAW while a scale is stored
    {kRAW, {kRGB32, kDEPTH, kF32}, kDEPTH},
    {kF32, {}, 0},
    {kUV, {}, 0},
    {kAUX16, {}, 0},
    {kAUX8, {}, 0},
};

// Runs 13 sources against the 12 other formats. A fresh Converter per pair keeps metadata and
// buffers of one pair from reaching the next.
TEST(ConversionTable, EveryPairConvertsOrNamesItsIntermediateOrGivesUp) {
  for (const Row& row : kTable) {
    for (int32_t d : kAll) {
      if (d == row.source) continue;
      SCOPED_TRACE(testing::Message() << std::hex << row.source << " -> " << d);
      Converter c(4, 2);
      // Both items are stored because they decide the depth rows: the shift serves DEPTH and RAW,
      // and the stored scale, even at 1, sends DEPTH to F32 through RAW.
      c.host().metadata.Put(QVR_METADATA_DEPTH_SHIFT, int32_t{5});
      c.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, 1.0f);
      // A marker no conversion names. Finding it unchanged proves that `interm` was not written,
      // which a start value of zero could not tell apart from writing "none".
      Format interm = static_cast<Format>(0x7777);
      const qvrStatus status = c.Convert(row.source, d, &interm);
      const bool direct = std::find(row.direct.begin(), row.direct.end(), d) != row.direct.end();
      int32_t named = row.otherwise;
      // The one pair that departs from its row's single `otherwise` value: DEPTH names nothing for
      // other formats but names RAW for F32.
      if (row.source == kDEPTH && d == kF32) named = kRAW;
      if (direct) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(interm, 0x7777);
      } else {
        EXPECT_EQ(status, QVR_STATUS_PARAM_UNSUPPORTED);
        EXPECT_EQ(interm, named ? named : 0x7777);
      }
    }
  }
}

TEST(ConversionTable, StreamTypeAndDepthScaleChangeTheirPairs) {
  // For these three stream types Y16 goes straight to RGB32, while stream type 2 below is sent
  // through Y8 like the colour stream in the table.
  for (int32_t stream : {4, 8, 16}) {
    Converter c(4, 2, stream);
    EXPECT_EQ(c.Convert(kY16, kRGB32, nullptr), 0) << stream;
  }
  Converter grey(4, 2, 2);
  Format interm = QVRImage::PIXEL_FORMAT_ANY;
  EXPECT_EQ(grey.Convert(kY16, kRGB32, &interm), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(interm, kY8);
  Converter depth(4, 2);
  interm = QVRImage::PIXEL_FORMAT_ANY;
  EXPECT_EQ(depth.Convert(kDEPTH, kF32, &interm), 0);  // no scale stored: straight to float
  EXPECT_EQ(interm, 0);
  interm = QVRImage::PIXEL_FORMAT_ANY;
  EXPECT_EQ(depth.Convert(kDEPTH, kY8, &interm), QVR_STATUS_PARAM_UNSUPPORTED);
  EXPECT_EQ(interm, 0);
}

// Fills every byte of a buffer's planes from a function of plane, row and byte.
template <class F>
void Fill(TestImage& image, F value) {
  // Walks the layout's width times bytesPerPixel, so padding at the end of a row is left alone.
  // Values are cut to their low byte.
  QVRImageService::PlaneInfo layout{};
  const int32_t planes = image.QueryPlaneInfo(&layout);
  for (int32_t p = 0; p < planes; ++p) {
    for (int32_t r = 0; r < layout.planes[p].height; ++r) {
      for (int32_t x = 0; x < layout.planes[p].width * layout.planes[p].bytesPerPixel; ++x) {
        image.Row(p, r)[x] = static_cast<uint8_t>(value(p, r, x));
      }
    }
  }
}
template <class T>
T At(TestImage& image, int32_t plane, int32_t row, int32_t element) {
  // Copied out with memcpy because the row is a byte pointer, and reading it as a T would break
  // alignment and aliasing rules. `element` counts whole T values, not bytes.
  T value;
  std::memcpy(&value, image.Row(plane, row) + element * sizeof(T), sizeof(T));
  return value;
}

TEST(ConversionValues, Yuy2ToRgbAndGreyAndNv12) {
  Converter c(4, 2);
  // Black, white and a mid grey pair per row, neutral chroma.
  Fill(c.Buffer(kYUY2), [](int, int r, int x) { return x % 2 ? 128 : (r ? 235 : 16); });
  ASSERT_EQ(c.Convert(kYUY2, kRGB32, nullptr), 0);
  ASSERT_EQ(c.Convert(kYUY2, kRGB24, nullptr), 0);
  ASSERT_EQ(c.Convert(kYUY2, kY8, nullptr), 0);
  ASSERT_EQ(c.Convert(kYUY2, kNV12, nullptr), 0);
  // Luma 16 in row 0 must come out near 0 and luma 235 in row 1 near 255. The limits of 2 and 253
  // leave room for rounding in the colour conversion.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(c.Buffer(kRGB32).Row(0, 0)[4 * x + 3], 255);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(c.Buffer(kRGB32).Row(0, 0)[4 * x + k], 2);
      EXPECT_GE(c.Buffer(kRGB32).Row(0, 1)[4 * x + k], 253);
      EXPECT_LE(c.Buffer(kRGB24).Row(0, 0)[3 * x + k], 2);
    }
    EXPECT_EQ(c.Buffer(kY8).Row(0, 1)[x], 235);
    EXPECT_EQ(c.Buffer(kNV12).Row(0, 0)[x], 16);
    EXPECT_EQ(c.Buffer(kNV12).Row(1, 0)[x], 128);
  }
}

TEST(ConversionValues, Rgb32AlphaIsOpaqueAcrossAVgaFrame) {
  Converter c(640, 480);
  Fill(c.Buffer(kYUY2), [](int, int r, int x) { return (r + x) & 0xFF; });
  // Clears the destination first, so an alpha of 255 can only have been written by the conversion.
  // The full frame covers long rows as well as the small widths used elsewhere.
  Fill(c.Buffer(kRGB32), [](int, int, int) { return 0; });
  ASSERT_EQ(c.Convert(kYUY2, kRGB32, nullptr), 0);
  for (int r = 0; r < 480; ++r) {
    for (int x = 0; x < 640; ++x) ASSERT_EQ(c.Buffer(kRGB32).Row(0, r)[4 * x + 3], 255);
  }
}

TEST(ConversionValues, Nv12ToYuy2AndY8) {
  Converter c(4, 3);
  // Luma and chroma rows get distinct ranges, so a byte taken from the wrong plane or row shows. A
  // second chroma row would start at 110, not 100.
  Fill(c.Buffer(kNV12), [](int p, int r, int x) { return p ? 100 + 10 * r + x : 20 * r + x; });
  ASSERT_EQ(c.Convert(kNV12, kYUY2, nullptr), 0);
  ASSERT_EQ(c.Convert(kNV12, kY8, nullptr), 0);
  const uint8_t row2[8] = {40, 100, 41, 101, 42, 102, 43, 103};  // odd last row: chroma row 0
  EXPECT_EQ(std::memcmp(c.Buffer(kYUY2).Row(0, 2), row2, 8), 0);
  EXPECT_EQ(c.Buffer(kY8).Row(0, 2)[3], 43);
}

TEST(ConversionValues, RgbToGreyUsesTheWeightsAndRgbToYuy2IsNeutralForGrey) {
  Converter c(2, 2);
  Fill(c.Buffer(kRGB24), [](int, int, int x) { return 10 * (x % 3 + 1); });  // B 10, G 20, R 30
  // Alpha is 7 while the colours are 100. A grey of exactly 100 shows that alpha has no part in
  // the weighting.
  Fill(c.Buffer(kRGB32), [](int, int, int x) { return x % 4 == 3 ? 7 : 100; });
  ASSERT_EQ(c.Convert(kRGB24, kY8, nullptr), 0);
  EXPECT_EQ(c.Buffer(kY8).Row(0, 1)[1], 22);  // 0.114 x 10 + 0.587 x 20 + 0.299 x 30 = 21.85
  ASSERT_EQ(c.Convert(kRGB32, kY8, nullptr), 0);
  EXPECT_EQ(c.Buffer(kY8).Row(0, 0)[0], 100);
  ASSERT_EQ(c.Convert(kRGB32, kYUY2, nullptr), 0);
  // Bytes 1 and 3 of a YUY2 pair are the chroma samples, and 128 is neutral for both.
  EXPECT_EQ(c.Buffer(kYUY2).Row(0, 0)[1], 128);
  EXPECT_EQ(c.Buffer(kYUY2).Row(0, 0)[3], 128);
  Fill(c.Buffer(kRGB24), [](int, int, int) { return 100; });
  ASSERT_EQ(c.Convert(kRGB24, kYUY2, nullptr), 0);
  EXPECT_EQ(c.Buffer(kYUY2).Row(0, 1)[1], 128);
  // Full-range 100 maps into the 16 to 235 luma range: 16 + 219 x 100 / 255 = 101.9, so 101, 102
  // and 103 pass.
  EXPECT_NEAR(c.Buffer(kYUY2).Row(0, 1)[0], 16 + 219 * 100 / 255.0, 1.5);
}

TEST(ConversionValues, Rgb24AndRgb32KeepBgrAndSetOrDropAlpha) {
  Converter c(3, 2);
  Fill(c.Buffer(kRGB24), [](int, int r, int x) { return 10 * r + x; });
  ASSERT_EQ(c.Convert(kRGB24, kRGB32, nullptr), 0);
  for (int x = 0; x < 3; ++x) {
    // Row 1 starts at 10 and a pixel has three bytes, so pixel 2 holds 16, 17 and 18, in unchanged
    // channel order.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.Buffer(kRGB32).Row(0, 1)[4 * x + k], 10 + 3 * x + k);
    EXPECT_EQ(c.Buffer(kRGB32).Row(0, 1)[4 * x + 3], 255);
  }
  Fill(c.Buffer(kRGB32), [](int, int r, int x) { return 50 + 10 * r + x; });
  ASSERT_EQ(c.Convert(kRGB32, kRGB24, nullptr), 0);
  EXPECT_EQ(c.Buffer(kRGB24).Row(0, 0)[3], 54);  // pixel 1's B: byte 4 of the source
}

TEST(ConversionValues, GreyWidensDuplicatesAndFillsNeutralChroma) {
  // The odd height of 481 gives 240 chroma rows, as the halving rounds down, while the luma plane
  // keeps all 481 rows.
  Converter c(4, 481);
  Fill(c.Buffer(kY8), [](int, int r, int x) { return (r * 4 + x) & 0xFF; });
  ASSERT_EQ(c.Convert(kY8, kNV12, nullptr), 0);
  ASSERT_EQ(c.Convert(kY8, kRGB32, nullptr), 0);
  ASSERT_EQ(c.Convert(kY8, kRGB24, nullptr), 0);
  ASSERT_EQ(c.Convert(kY8, kY16, nullptr), 0);
  QVRImageService::PlaneInfo layout{};
  c.Buffer(kNV12).QueryPlaneInfo(&layout);
  ASSERT_EQ(layout.planes[1].height, 240);
  for (int r = 0; r < 240; ++r) {
    for (int x = 0; x < 4; ++x) ASSERT_EQ(c.Buffer(kNV12).Row(1, r)[x], 128);
  }
  // The last luma row has no chroma row of its own but must still be copied: 480 x 4 + 3 = 1923,
  // whose low byte is 131.
  EXPECT_EQ(c.Buffer(kNV12).Row(0, 480)[3], (480 * 4 + 3) & 0xFF);
  const uint8_t grey = c.Buffer(kY8).Row(0, 7)[2];
  // From Y8 the fourth byte also takes the grey value, here 30, unlike the RGB24 and YUY2 sources,
  // which give an alpha of 255.
  const uint8_t rgba[4] = {grey, grey, grey, grey};
  EXPECT_EQ(std::memcmp(c.Buffer(kRGB32).Row(0, 7) + 8, rgba, 4), 0);
  EXPECT_EQ(std::memcmp(c.Buffer(kRGB24).Row(0, 7) + 6, rgba, 3), 0);
  // On the colour stream the value is widened unchanged; the infrared stream shifts it, as the
  // next test shows.
  EXPECT_EQ(At<uint16_t>(c.Buffer(kY16), 0, 7, 2), grey);
}

TEST(ConversionValues, InfraredShiftsBetweenEightAndSixteenBits) {
  Converter ir(4, 1, 4), colour(4, 1, 1);
  for (Converter* c : {&ir, &colour}) {
    Fill(c->Buffer(kY8), [](int, int, int x) { return 60 + x; });
    ASSERT_EQ(c->Convert(kY8, kY16, nullptr), 0);
    // Chosen to part the two behaviours. Infrared shifts right by 2 and keeps the low byte: 1023
    // gives 255, 1024 gives 256 and so 0, and 300 gives 75. Colour clamps at 255 and leaves 3 as
    // it is.
    const uint16_t y16[4] = {1023, 1024, 3, 300};
    std::memcpy(c->Buffer(kY16).Row(0, 0), y16, 8);
    ASSERT_EQ(c->Convert(kY16, kY8, nullptr), 0);
  }
  EXPECT_EQ(ir.Buffer(kY8).Row(0, 0)[0], 255);
  EXPECT_EQ(ir.Buffer(kY8).Row(0, 0)[1], 0);
  EXPECT_EQ(ir.Buffer(kY8).Row(0, 0)[3], 75);
  EXPECT_EQ(colour.Buffer(kY8).Row(0, 0)[0], 255);  // saturated
  EXPECT_EQ(colour.Buffer(kY8).Row(0, 0)[2], 3);
  // The widened samples were read back before the Y16 rows were overwritten.
  Converter again(4, 1, 4);
  Fill(again.Buffer(kY8), [](int, int, int x) { return 60 + x; });
  ASSERT_EQ(again.Convert(kY8, kY16, nullptr), 0);
  // Sample 1 is 61, and 61 shifted left by 2 is 244.
  EXPECT_EQ(At<uint16_t>(again.Buffer(kY16), 0, 0, 1), 244);
}

TEST(ConversionValues, DepthShiftAndScale) {
  Converter c(2, 1);
  // 0.03125 is 1/32, so with no depth shift stored the conversion derives a shift of 5: 3200
  // becomes 100 in DEPTH, and 100 becomes 3200 on the way back.
  c.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, 0.03125f);
  const uint16_t raw[2] = {3200, 0};
  std::memcpy(c.Buffer(kRAW).Row(0, 0), raw, 4);
  ASSERT_EQ(c.Convert(kRAW, kDEPTH, nullptr), 0);
  EXPECT_EQ(At<uint16_t>(c.Buffer(kDEPTH), 0, 0, 0), 100);
  // The float path multiplies by the scale itself, 3200 x 0.03125 = 100, so it agrees with the
  // shifted DEPTH value.
  ASSERT_EQ(c.Convert(kRAW, kF32, nullptr), 0);
  EXPECT_FLOAT_EQ(At<float>(c.Buffer(kF32), 0, 0, 0), 100.0f);
  const uint16_t unit[2] = {100, 7};
  std::memcpy(c.Buffer(kDEPTH).Row(0, 0), unit, 4);
  ASSERT_EQ(c.Convert(kDEPTH, kRAW, nullptr), 0);
  EXPECT_EQ(At<uint16_t>(c.Buffer(kRAW), 0, 0, 0), 3200);
  ASSERT_EQ(c.Convert(kDEPTH, kRGB32, nullptr), 0);
  EXPECT_EQ(c.Buffer(kRGB32).Row(0, 0)[3], 255);

  // With a scale of 1 the raw number must pass into the float unchanged.
  Converter unscaled(2, 1);
  unscaled.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, 1.0f);
  std::memcpy(unscaled.Buffer(kRAW).Row(0, 0), raw, 4);
  ASSERT_EQ(unscaled.Convert(kRAW, kF32, nullptr), 0);
  EXPECT_FLOAT_EQ(At<float>(unscaled.Buffer(kF32), 0, 0, 0), 3200.0f);
}

// Depth metadata of any value: a clear status and the destination unwritten.
struct DepthCase {
  const char* name;
  int32_t from, to;
  // Separate from the value, because a missing item and a stored zero are different cases with
  // different statuses.
  bool storeShift;
  int32_t shift;
  bool storeScale;
  float scale;
  qvrStatus status;
};

class DepthMetadataInput : public testing::TestWithParam<DepthCase> {};

// Source and destination are both filled before the call: the source is ordinary data, so the
// metadata is the sole cause of refusal, and the 0xEE pattern reveals any write.
TEST_P(DepthMetadataInput, FailsCleanly) {
  const DepthCase& c = GetParam();
  Converter conv(2, 1);
  if (c.storeShift) conv.host().metadata.Put(QVR_METADATA_DEPTH_SHIFT, c.shift);
  if (c.storeScale) conv.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, c.scale);
  Fill(conv.Buffer(c.from), [](int, int, int) { return 1; });
  Fill(conv.Buffer(c.to), [](int, int, int) { return 0xEE; });
  EXPECT_EQ(conv.Convert(c.from, c.to, nullptr), c.status);
  // Four bytes cover both pixels of a 16-bit destination and the first pixel of a float one.
  for (int x = 0; x < 2 * 2; ++x) EXPECT_EQ(conv.Buffer(c.to).Row(0, 0)[x], 0xEE);
}

// Missing metadata gives ITEM_UNAVAILABLE and unusable metadata gives -2. The shifts -1 and 16 sit
// just outside the 0 to 15 that suit 16-bit samples, and 0.3 is no power of two, so no shift can
// stand for it.
INSTANTIATE_TEST_SUITE_P(
    Values, DepthMetadataInput,
    testing::Values(DepthCase{"no_store_items", kRAW, kDEPTH, false, 0, false, 0,
                              QVR_STATUS_ITEM_UNAVAILABLE},
                    DepthCase{"no_scale_for_float", kRAW, kF32, false, 0, false, 0,
                              QVR_STATUS_ITEM_UNAVAILABLE},
                    DepthCase{"negative_shift", kRAW, kDEPTH, true, -1, false, 0, -2},
                    DepthCase{"shift_16", kDEPTH, kRAW, true, 16, false, 0, -2},
                    DepthCase{"shift_int_min", kDEPTH, kRAW, true, INT_MIN, false, 0, -2},
                    DepthCase{"scale_not_power_of_two", kRAW, kDEPTH, false, 0, true, 0.3f, -2},
                    DepthCase{"scale_nan", kRAW, kF32, false, 0, true, NAN, -2},
                    DepthCase{"scale_negative", kRAW, kF32, false, 0, true, -0.5f, -2},
                    DepthCase{"scale_zero", kRAW, kF32, false, 0, true, 0.0f, -2},
                    DepthCase{"scale_infinite", kRAW, kF32, false, 0, true, INFINITY, -2}),
    [](const testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(ConversionInput, DifferentSizesAreRefusedWithTheirCheck) {
  // Must exist before the conversions run, since the checks at the end read the messages recorded
  // during them.
  coretest::RecordingLogger log;
  TestImage host({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  // `b` differs from `a` in width alone and `t` in height alone, so each refusal can be tied to
  // its own check in the log.
  TestImage a({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0}), b({6, 2, QVRImage::PIXEL_FORMAT_Y8, 0}),
      t({4, 3, QVRImage::PIXEL_FORMAT_Y8, 0});
  QVRImage::ImageInfo ai = a.QueryInfo(), bi = b.QueryInfo(), ti = t.QueryInfo();
  EXPECT_EQ(host.CopySystemBuffer(&ai, &a.Data(), &bi, &b.Data(), nullptr), -2);
  EXPECT_EQ(host.CopySystemBuffer(&ai, &a.Data(), &ti, &t.Data(), nullptr), -2);
  EXPECT_EQ(host.CopySystemBuffer(nullptr, &a.Data(), &ti, &t.Data(), nullptr),
            QVR_STATUS_HANDLE_INVALID);
  EXPECT_TRUE(log.Has(40000, "failed on src_info->width == dst_info->width"));
  EXPECT_TRUE(log.Has(40000, "failed on src_info->height == dst_info->height"));
  EXPECT_TRUE(log.Has(2500, "ImageConvert Y8->Y8"));
}

TEST(ConversionInput, NullPlanesAndShortPitchesAreRefusedBeforeAnyWrite) {
  const std::pair<int32_t, int32_t> pairs[] = {{kYUY2, kNV12}, {kYUY2, kRGB32}, {kNV12, kYUY2},
                                               {kRGB24, kY8},  {kY8, kNV12},    {kY16, kY8},
                                               {kRAW, kDEPTH}, {kDEPTH, kRGB32}};
  for (const auto& [s, d] : pairs) {
    for (int variant = 0; variant < 4; ++variant) {
      SCOPED_TRACE(testing::Message() << std::hex << s << "->" << d << " variant " << variant);
      Converter c(8, 4, 4);
      // Without a shift the RAW to DEPTH pair could be refused for its metadata, and the plane and
      // pitch checks would go untested.
      c.host().metadata.Put(QVR_METADATA_DEPTH_SHIFT, int32_t{5});
      Fill(c.Buffer(d), [](int, int, int) { return 0xEE; });
      // Copies of the records, so spoiling a pointer or pitch does not disturb the buffers, which
      // are still read through Row below.
      QVRImage::ImageData src = c.Buffer(s).Data(), dst = c.Buffer(d).Data();
      // Spoiling the last plane is the harder case for NV12: a conversion that checked planes as
      // it went would already have written luma before it found the bad chroma plane.
      const int sl = s == kNV12 ? 1 : 0, dl = d == kNV12 ? 1 : 0;  // last plane
      switch (variant) {
        case 0:
          src.planes[sl] = nullptr;
          break;
        case 1:
          dst.planes[dl] = nullptr;
          break;
        case 2:
          // A row is at least 8 bytes wide here, so a pitch of 1 cannot hold it. The -1 in the
          // next variant checks that the size of a negative pitch is judged too, not just its
          // sign.
          src.pitches[sl] = 1;
          break;
        case 3:
          dst.pitches[dl] = -1;
          break;
      }
      QVRImage::ImageInfo si = c.Buffer(s).QueryInfo(), di = c.Buffer(d).QueryInfo();
      EXPECT_EQ(c.host().CopySystemBuffer(&si, &src, &di, &dst, nullptr), -2);
      for (int r = 0; r < 4; ++r) ASSERT_EQ(c.Buffer(d).Row(0, r)[0], 0xEE);
    }
  }
}

// A single row is the smallest height that passes allocation yet has no chroma row in NV12, so
// luma-only work succeeds while conversions that need chroma fail.
TEST(ConversionInput, PrimitiveFailuresFailTheConversion) {
  // YUY2 to NV12 needs two rows; the primitive refuses one.
  Converter c(8, 1);
  EXPECT_EQ(c.Convert(kYUY2, kNV12, nullptr), QVR_STATUS_PARAM_UNSUPPORTED);
  // NV12 to YUY2 of one row has no chroma row to read.
  EXPECT_EQ(c.Convert(kNV12, kYUY2, nullptr), QVR_STATUS_PARAM_UNSUPPORTED);
  // A one-row Y8 image has no chroma rows to fill: only the luma is copied.
  EXPECT_EQ(c.Convert(kY8, kNV12, nullptr), 0);
}

TEST(ConversionRotation, TurnsSameFormatsAndNamesTheUnrotatedFormatOtherwise) {
  TestImage host({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  // The rotation sits in the bits from 24 up, above the pixel format, so these two are Y8 with
  // different rotations.
  TestImage a({4, 2, static_cast<Format>(kY8 | (1 << 24)), 0});
  TestImage b({4, 2, static_cast<Format>(kY8 | (2 << 24)), 0});
  TestImage rgb({4, 2, static_cast<Format>(kRGB32 | (1 << 24)), 0});
  TestImage plain({4, 2, QVRImage::PIXEL_FORMAT_Y8, 0});
  QVRImage::ImageInfo ai = a.QueryInfo(), bi = b.QueryInfo(), ri = rgb.QueryInfo(),
                      pi = plain.QueryInfo();
  Format interm = QVRImage::PIXEL_FORMAT_ANY;
  // Two different rotations are not turned into each other directly. The unrotated format is
  // named, giving a road of two steps.
  EXPECT_EQ(host.CopySystemBuffer(&ai, &a.Data(), &bi, &b.Data(), &interm), -2);
  EXPECT_EQ(interm, kY8);
  interm = QVRImage::PIXEL_FORMAT_ANY;
  // Changing format and rotation at once is refused as well. Plain RGB32 is named, so the format
  // is converted first and the turn is made afterwards.
  EXPECT_EQ(host.CopySystemBuffer(&pi, &plain.Data(), &ri, &rgb.Data(), &interm), -2);
  EXPECT_EQ(interm, kRGB32);
  // Marks the bottom row 1 to 4, so its left end can be recognised after the turn.
  for (int x = 0; x < 4; ++x) plain.Row(0, 1)[x] = static_cast<uint8_t>(x + 1);
  EXPECT_EQ(host.CopySystemBuffer(&pi, &plain.Data(), &ai, &a.Data(), nullptr), 0);
  EXPECT_EQ(a.Row(0, 0)[0], 1);  // bottom-left to top-left
  // Same format without rotation, with source and destination the same memory, must still succeed.
  EXPECT_EQ(host.CopySystemBuffer(&pi, &plain.Data(), &pi, &plain.Data(), nullptr), 0);
}

// One road to check: the start and end formats, the stream type that steers the choice, and the
// hops expected on the way.
struct ChainCase {
  const char* name;
  int32_t from, to, stream;
  std::vector<int32_t> road;  // conversions made, as pairs
};

class Chains : public testing::TestWithParam<ChainCase> {};

TEST_P(Chains, GoThroughTheNamedIntermediates) {
  const ChainCase& c = GetParam();
  Converter conv(4, 2, c.stream);
  // The stored scale makes DEPTH to F32 go through RAW; without it the pair would be direct and
  // its road one hop long.
  conv.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, 0.03125f);
  // The second plane, present for NV12, gets neutral chroma, and the other bytes alternate between
  // 40 and 41.
  Fill(conv.Buffer(c.from), [](int p, int, int x) { return p ? 128 : 40 + (x & 1); });
  conv.SetValid(c.from);
  std::vector<int32_t> road;
  ASSERT_EQ(conv.Make(c.to, &road), 0);
  EXPECT_EQ(road, c.road);
  // Odd entries of the road are the hop targets. Intermediates must stay valid after the final
  // conversion, not just the format asked for.
  for (size_t i = 1; i < road.size(); i += 2) EXPECT_TRUE(conv.Valid(road[i]));
}

// For Y8 to YUY2, the first round names RGB32 and makes it, and the second converts RGB32 to YUY2.
// The Y16 case uses stream type 2 because types 4, 8 and 16 would convert directly.
INSTANTIATE_TEST_SUITE_P(
    Roads, Chains,
    testing::Values(ChainCase{"rgb24_nv12", kRGB24, kNV12, 1, {kRGB24, kYUY2, kYUY2, kNV12}},
                    ChainCase{"nv12_rgb32", kNV12, kRGB32, 1, {kNV12, kYUY2, kYUY2, kRGB32}},
                    ChainCase{"y16_rgb32", kY16, kRGB32, 2, {kY16, kY8, kY8, kRGB32}},
                    ChainCase{"y8_yuy2", kY8, kYUY2, 1, {kY8, kRGB32, kRGB32, kYUY2}},
                    ChainCase{"depth_f32", kDEPTH, kF32, 1, {kDEPTH, kRAW, kRAW, kF32}},
                    ChainCase{"raw_rgb32", kRAW, kRGB32, 1, {kRAW, kRGB32}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST(Chains, ScaledDepthReachesFloatThroughNativeValues) {
  Converter conv(2, 1);
  conv.host().metadata.Put(QVR_METADATA_DEPTH_SCALE, 0.03125f);
  const uint16_t depth[2] = {100, 1};
  conv.Buffer(kDEPTH);
  std::memcpy(conv.Buffer(kDEPTH).Row(0, 0), depth, 4);
  conv.SetValid(kDEPTH);
  // Two hops: 100 is shifted left by 5 to 3200 in RAW, then scaled by 1/32 back to 100.0. The RAW
  // value checked last shows that the intermediate was really used.
  ASSERT_EQ(conv.Make(kF32), 0);
  EXPECT_FLOAT_EQ(At<float>(conv.Buffer(kF32), 0, 0, 0), 100.0f);
  EXPECT_EQ(At<uint16_t>(conv.Buffer(kRAW), 0, 0, 0), 3200);
}

TEST(Chains, PairsWithoutARoadEndWithinThreeRounds) {
  Converter conv(4, 2);
  conv.SetValid(kYUY2);
  // YUY2 names NV12, and NV12 names YUY2 in turn. Both are valid by the second round, so nothing
  // new is made and the limit of three attempts is what ends the cycle.
  EXPECT_EQ(conv.Make(kY16), QVR_STATUS_PARAM_UNSUPPORTED);
  Converter depth(4, 2);
  depth.SetValid(kDEPTH);
  // DEPTH names no intermediate for Y8, so this one ends in the first round.
  EXPECT_EQ(depth.Make(kY8), QVR_STATUS_PARAM_UNSUPPORTED);
}

}  // namespace
