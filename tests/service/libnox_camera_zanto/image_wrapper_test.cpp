// A delivered frame of the older library described to the pipeline: which images, their formats,
// sizes, pitches and offsets, the buffer and the data offset; and the enumerators it refuses.
#include "service/libnox_camera_zanto/image_wrapper.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Builds frame records by hand, wraps each in zanto::ImageWrapper and compares the description it
// gives with literal values or pointer differences. The fixture owns the record, its two blocks
// and the library object, and Frame() fills the record from a compact FrameCase just before the
// wrapper is constructed. Fixed frames check the description in detail, while parameterised suites
// derived from the same fixture vary the profile, the resolution and the refused enumerators. The
// refusals surface as exceptions from the constructor, so those cases query nothing.
constexpr int64_t kColorTime = 1111;
// Differs from kColorTime so that an image stamped from the wrong block is noticed.
constexpr int64_t kDepthTime = 2222;

// A frame record over two external blocks laid out as the library lays them: a 16-byte header,
// then the images.
struct FrameCase {
  const char* name;
  // The profile enumerators are plain integers here, so a row can hold values outside the
  // enumerations, such as -1 or 11; Frame() casts them.
  int32_t streamType;
  int32_t colorResolution, colorFormat, depthResolution, depthFormat, irEnabled;
  uint32_t colorBytes, depthBytes, irBytes;
};

// Keeps the record and its blocks as members so that they outlive the wrapper, a local of the test
// body that is given pointers to them.
class ImageWrapperTest : public testing::Test {
 protected:
  // Runs once for each suite on this fixture, derived ones included. They share the one static
  // pointer, so each suite has to delete its library object before the next creates another.
  static void SetUpTestSuite() { library_ = new Zanto::CZANTO_DLL; }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }

  // Returns a reference to the single member record, so a second call in the same test would
  // change the frame under an existing wrapper. The byte counts may exceed the real arrays, since
  // the tests compare sizes and addresses and read no pixels.
  Zanto::TZANTOStreamWrapper& Frame(const FrameCase& c) {
    // Clears what an earlier fill left, so fields not set below are zero.
    frame_ = Zanto::TZANTOStreamWrapper{};
    frame_.profile.streamType = static_cast<Zanto::TStreamType>(c.streamType);
    frame_.profile.colorResolution = static_cast<Zanto::TSurfaceResolution>(c.colorResolution);
    frame_.profile.colorFormat = static_cast<Zanto::TColorFormat>(c.colorFormat);
    frame_.profile.depthResolution = static_cast<Zanto::TSurfaceResolution>(c.depthResolution);
    frame_.profile.depthFormat = static_cast<Zanto::TDepthFormat>(c.depthFormat);
    frame_.profile.irEnabled = c.irEnabled;
    frame_.colorImageSize = c.colorBytes;
    frame_.depthImageSize = c.depthBytes;
    frame_.irImageSize = c.irBytes;
    frame_.colorBlock = colorBlock_;
    frame_.colorImage = colorBlock_ + 16;
    frame_.depthBlock = depthBlock_;
    frame_.depthImage = depthBlock_ + 16;
    // The infrared image sits 1000 bytes after the depth image whatever size the case declares,
    // which shows that its offset comes from the pointers and not from depthImageSize.
    frame_.irImage = depthBlock_ + 16 + 1000;
    frame_.colorTimeStamp = kColorTime;
    frame_.depthTimeStamp = kDepthTime;
    return frame_;
  }

  static Zanto::CZANTO_DLL* library_;
  int handle_ = -1;  // no stream of the library: the give-back is refused, which is ignored
  Zanto::TZANTOStreamWrapper frame_{};
  unsigned char colorBlock_[64] = {};
  unsigned char depthBlock_[2048] = {};
};
Zanto::CZANTO_DLL* ImageWrapperTest::library_ = nullptr;

TEST_F(ImageWrapperTest, ColourFrameIsOneImageAtOffsetZero) {
  zanto::ImageWrapper w(&Frame({"", 0, 9, 4, 0, 0, 0, 1280 * 720 * 3, 0, 0}), library_, &handle_);
  const auto images = w.QueryImageInfos();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].timeStamp, kColorTime);
  EXPECT_EQ(images[0].streamType, QVRCapture::STREAM_TYPE_COLOR);
  EXPECT_EQ(images[0].format, QVRImage::PIXEL_FORMAT_RGB24);
  EXPECT_EQ(images[0].width, 1280);
  EXPECT_EQ(images[0].height, 720);
  // The pitch is the image's byte count divided by its height: 1280 * 720 * 3 / 720 = 3840.
  EXPECT_EQ(images[0].pitch, 1280 * 3);
  EXPECT_EQ(images[0].offset, 0);
  EXPECT_EQ(w.QueryStreamTypes(), 1);
  EXPECT_EQ(w.QueryBuffer(), colorBlock_);
  EXPECT_EQ(w.QueryDataOffset(), 16);
}

// Depth and infrared share one block, one resolution and one time stamp, but each pitch comes from
// its own byte count: 614400 / 480 = 1280 and 307200 / 480 = 640.
TEST_F(ImageWrapperTest, DepthOnlyZWithInfraredIsTwoImagesFromTheDepthImage) {
  zanto::ImageWrapper w(&Frame({"", 1, 0, 0, 5, 1, 1, 0, 640 * 480 * 2, 640 * 480}), library_,
                        &handle_);
  const auto images = w.QueryImageInfos();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].streamType, QVRCapture::STREAM_TYPE_DEPTH);
  EXPECT_EQ(images[0].format, QVRImage::PIXEL_FORMAT_DEPTH_RAW);
  EXPECT_EQ(images[0].pitch, 1280);
  EXPECT_EQ(images[0].offset, 0);
  EXPECT_EQ(images[0].timeStamp, kDepthTime);
  EXPECT_EQ(images[1].streamType, QVRCapture::STREAM_TYPE_IR);
  EXPECT_EQ(images[1].format, QVRImage::PIXEL_FORMAT_Y8);
  EXPECT_EQ(images[1].width, 640);
  EXPECT_EQ(images[1].height, 480);
  EXPECT_EQ(images[1].pitch, 640);
  EXPECT_EQ(images[1].offset, frame_.irImage - frame_.depthImage);
  EXPECT_EQ(images[1].timeStamp, kDepthTime);
  // The mask joins the stream types of the images, here depth 2 and infrared 4.
  EXPECT_EQ(w.QueryStreamTypes(), 6);
  EXPECT_EQ(w.QueryBuffer(), depthBlock_);
  EXPECT_EQ(w.QueryDataOffset(), 16);
}

// Colour and depth lie in separate blocks, yet a single buffer and data offset are reported, so
// the depth and infrared offsets are distances from the colour image.
TEST_F(ImageWrapperTest, SynchronisedFrameCountsFromTheColourImage) {
  zanto::ImageWrapper w(&Frame({"", 2, 5, 1, 5, 1, 1, 640 * 480 * 2, 640 * 480 * 2, 640 * 480}),
                        library_, &handle_);
  const auto images = w.QueryImageInfos();
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].streamType, QVRCapture::STREAM_TYPE_COLOR);
  EXPECT_EQ(images[0].format, QVRImage::PIXEL_FORMAT_YUY2);
  EXPECT_EQ(images[0].offset, 0);
  EXPECT_EQ(images[1].streamType, QVRCapture::STREAM_TYPE_DEPTH);
  EXPECT_EQ(images[1].offset, frame_.depthImage - frame_.colorImage);
  EXPECT_EQ(images[2].streamType, QVRCapture::STREAM_TYPE_IR);
  EXPECT_EQ(images[2].offset, frame_.irImage - frame_.colorImage);
  EXPECT_EQ(w.QueryStreamTypes(), 7);
  EXPECT_EQ(w.QueryBuffer(), colorBlock_);
  EXPECT_EQ(w.QueryDataOffset(), frame_.colorImage - frame_.colorBlock);
}

// Frames that differ only in their profile: the images' types and formats and the mask.
struct ShapeCase {
  FrameCase frame;
  std::vector<std::pair<int32_t, int32_t>> images;  // stream type, pixel format
  // Stream types of the listed images ORed together; 0 when there are none.
  int mask;
};

class ImageWrapperShapeTest : public ImageWrapperTest,
                              public testing::WithParamInterface<ShapeCase> {};

TEST_P(ImageWrapperShapeTest, DescribesTheImagesPresent) {
  const ShapeCase& c = GetParam();
  zanto::ImageWrapper w(&Frame(c.frame), library_, &handle_);
  const auto images = w.QueryImageInfos();
  // Must be fatal, because the loop indexes both lists by the same position.
  ASSERT_EQ(images.size(), c.images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].streamType, c.images[i].first) << i;
    EXPECT_EQ(images[i].format, c.images[i].second) << i;
  }
  EXPECT_EQ(w.QueryStreamTypes(), c.mask);
}

// An infrared flag of exactly 1 adds an infrared image to depth format 1; a flag of 2 does not.
// Depth formats 4 and 8 turn the depth image itself into the one infrared image, so the flag adds
// nothing there. An unknown stream type gives an empty list and mask 0 without throwing.
const ShapeCase kShapes[] = {
    {{"bgr32 colour", 0, 1, 5, 0, 0, 0, 320 * 180 * 4, 0, 0}, {{1, 0x10002}}, 1},
    {{"z without infrared", 1, 0, 0, 4, 1, 0, 0, 640 * 240 * 2, 0}, {{2, 0x20001}}, 2},
    {{"relative infrared ignores the flag", 1, 0, 0, 5, 8, 1, 0, 640 * 480, 640 * 480},
     {{4, 0x80000}},
     4},
    {{"high-rate intensity", 1, 0, 0, 5, 4, 1, 0, 640 * 480, 640 * 480}, {{4, 0x10004}}, 4},
    {{"synchronised without infrared", 2, 10, 1, 5, 1, 0, 1920 * 1080 * 2, 640 * 480 * 2, 0},
     {{1, 0x10000}, {2, 0x20001}},
     3},
    {{"synchronised relative infrared", 2, 5, 4, 5, 8, 1, 640 * 480 * 3, 640 * 480, 0},
     {{1, 0x10003}, {4, 0x80000}},
     5},
    {{"infrared flag other than 1", 1, 0, 0, 5, 1, 2, 0, 640 * 480 * 2, 640 * 480},
     {{2, 0x20001}},
     2},
    {{"unknown stream type", 3, 5, 1, 5, 1, 1, 1, 1, 1}, {}, 0},
    {{"negative stream type", -1, 5, 1, 5, 1, 1, 1, 1, 1}, {}, 0},
};
INSTANTIATE_TEST_SUITE_P(Frames, ImageWrapperShapeTest, testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           return tstest::ReadableName(info.param.frame.name);
                         });

// 239 is the largest remainder for a height of 240: 153839 / 240 is just under 641 and must give
// 640.
TEST_F(ImageWrapperTest, PitchRoundsDown) {
  zanto::ImageWrapper w(&Frame({"", 0, 2, 1, 0, 0, 0, 320 * 240 * 2 + 239, 0, 0}), library_,
                        &handle_);
  EXPECT_EQ(w.QueryImageInfos()[0].pitch, 640);
}

// The remaining fields are valid, so the null buffer and zero offset come from the stream type
// alone.
TEST_F(ImageWrapperTest, UnknownStreamTypeLeavesNoBuffer) {
  zanto::ImageWrapper w(&Frame({"", 7, 5, 1, 5, 1, 1, 1, 1, 1}), library_, &handle_);
  EXPECT_EQ(w.QueryBuffer(), nullptr);
  EXPECT_EQ(w.QueryDataOffset(), 0);
}

// Changing and emptying the returned list must not reach the wrapper, so the second query still
// finds one image 1280 wide.
TEST_F(ImageWrapperTest, ImageInfosAreACopy) {
  zanto::ImageWrapper w(&Frame({"", 0, 9, 1, 0, 0, 0, 1280 * 720 * 2, 0, 0}), library_, &handle_);
  auto images = w.QueryImageInfos();
  images[0].width = 1;
  images.clear();
  ASSERT_EQ(w.QueryImageInfos().size(), 1u);
  EXPECT_EQ(w.QueryImageInfos()[0].width, 1280);
}

// Every resolution of the table, through a colour frame.
struct ResolutionCase {
  int32_t resolution, width, height;
};
class ImageWrapperResolutionTest : public ImageWrapperTest,
                                   public testing::WithParamInterface<ResolutionCase> {};

TEST_P(ImageWrapperResolutionTest, GivesTheSize) {
  const ResolutionCase& c = GetParam();
  // The byte count is made from the expected size at two bytes a pixel, so a wrong height would
  // also spoil the pitch: for 424 by 240, 203520 / 240 = 848. The cast is needed because brace
  // initialisation refuses a narrowing int.
  zanto::ImageWrapper w(&Frame({"", 0, c.resolution, 1, 0, 0, 0,
                                static_cast<uint32_t>(c.width * c.height * 2), 0, 0}),
                        library_, &handle_);
  const auto images = w.QueryImageInfos();
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, c.width);
  EXPECT_EQ(images[0].height, c.height);
  EXPECT_EQ(images[0].pitch, c.width * 2);
}

// Covers values 1 to 10; their neighbours 0 and 11 are among the refusals.
const ResolutionCase kResolutions[] = {
    {1, 320, 180}, {2, 320, 240}, {3, 424, 240}, {4, 640, 240},  {5, 640, 480},
    {6, 640, 360}, {7, 848, 480}, {8, 960, 540}, {9, 1280, 720}, {10, 1920, 1080},
};
INSTANTIATE_TEST_SUITE_P(Table, ImageWrapperResolutionTest, testing::ValuesIn(kResolutions),
                         [](const auto& info) {
                           return "Res" + std::to_string(info.param.resolution);
                         });

// Enumerators outside the tables: the constructor throws with the refusing function's location.
struct RefusalCase {
  FrameCase frame;
  const char* text;
};
class ImageWrapperRefusalTest : public ImageWrapperTest,
                                public testing::WithParamInterface<RefusalCase> {};

TEST_P(ImageWrapperRefusalTest, ThrowsInvalidArgument) {
  try {
    zanto::ImageWrapper w(&Frame(GetParam().frame), library_, &handle_);
    // Reached when the constructor accepts the frame; without it such a case would pass unnoticed.
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().text);
  }
}

// The whole text is compared, and it names the argument type, so a colour refusal cannot be
// mistaken for a depth one.
constexpr const char* kColorFormatText =
    "QVRImage::PixelFormat <unnamed>::GetPixelFormat(Zanto::TColorFormat) @ \"ImageWrapper\"(14) "
    ": cFormat not supported";
constexpr const char* kDepthFormatText =
    "QVRImage::PixelFormat <unnamed>::GetPixelFormat(Zanto::TDepthFormat) @ \"ImageWrapper\"(26) "
    ": cFormat not supported";
constexpr const char* kWidthText =
    "int <unnamed>::GetWidth(Zanto::TSurfaceResolution) @ \"ImageWrapper\"(45) : resolution";

// Each row breaks one value, except the one with both colour format and resolution 0, which pins
// the order: the format text must win. In the synchronised row the colour side is valid, so the
// refusal has to come from the depth format.
const RefusalCase kRefusals[] = {
    {{"colour resolution none", 0, 0, 1, 0, 0, 0, 100, 0, 0}, kWidthText},
    {{"colour resolution count", 0, 11, 1, 0, 0, 0, 100, 0, 0}, kWidthText},
    {{"colour resolution negative", 0, -3, 1, 0, 0, 0, 100, 0, 0}, kWidthText},
    {{"depth resolution count", 1, 0, 0, 11, 1, 0, 0, 100, 0}, kWidthText},
    {{"colour format none", 0, 5, 0, 0, 0, 0, 100, 0, 0}, kColorFormatText},
    {{"colour format rgb24", 0, 5, 2, 0, 0, 0, 100, 0, 0}, kColorFormatText},
    {{"colour format rgb32", 0, 5, 3, 0, 0, 0, 100, 0, 0}, kColorFormatText},
    {{"colour format inverted raw16", 0, 5, 6, 0, 0, 0, 100, 0, 0}, kColorFormatText},
    {{"format checked before the size", 0, 0, 0, 0, 0, 0, 100, 0, 0}, kColorFormatText},
    {{"depth format r", 1, 0, 0, 5, 2, 0, 0, 100, 0}, kDepthFormatText},
    {{"depth format none", 1, 0, 0, 5, 0, 0, 0, 100, 0}, kDepthFormatText},
    {{"depth format raw16", 1, 0, 0, 5, 5030, 0, 0, 100, 0}, kDepthFormatText},
    {{"synchronised bad depth side", 2, 5, 1, 5, 2, 0, 100, 100, 0}, kDepthFormatText},
};
INSTANTIATE_TEST_SUITE_P(Enumerators, ImageWrapperRefusalTest, testing::ValuesIn(kRefusals),
                         [](const auto& info) {
                           return tstest::ReadableName(info.param.frame.name);
                         });

}  // namespace
