// A client's profile set: whether the camera can serve it, and the older library's stream profile
// it becomes.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/libnox_camera_zanto/profile_set_check.h"
#include "service/libnox_camera_zanto/stream_profile_conversion.h"
#include "tests/support/test_support.h"
#include "tests/service/capturing_logger.h"

namespace {

using nox::ProfileInfo;
using nox::ProfileSet;

// Feeds hand-built profile sets to IsValidProfileSet and JvDataDesc2TZANTOStreamProfile and
// compares the answers with tables of expected ones. A row's profiles come from Color, Depth and
// Ir, and Set joins them with the synced flag; the bad-input rows carry a finished ProfileSet
// instead. The two functions answer independently: the conversion fills a stream profile even for
// an empty set, which the check refuses, and it throws on a foreign format in a set that the check
// accepts. A new rule in one therefore needs its own rows there and leaves the other's table
// alone.
ProfileInfo Color(int fps, int width = 640, int height = 480,
                  QVRImage::PixelFormat format = QVRImage::PIXEL_FORMAT_YUY2) {
  return ProfileInfo(format, QVRCapture::STREAM_TYPE_COLOR, fps, width, height);
}
ProfileInfo Depth(int fps, int width = 640, int height = 480,
                  QVRImage::PixelFormat format = QVRImage::PIXEL_FORMAT_DEPTH) {
  return ProfileInfo(format, QVRCapture::STREAM_TYPE_DEPTH, fps, width, height);
}
// Shares Depth's default size, so Ir(60) pairs with Depth(60) without naming one. The format comes
// last, so a row that changes only the format has to repeat 640, 480 before it.
ProfileInfo Ir(int fps, int width = 640, int height = 480,
               QVRImage::PixelFormat format = QVRImage::PIXEL_FORMAT_Y8) {
  return ProfileInfo(format, QVRCapture::STREAM_TYPE_IR, fps, width, height);
}

ProfileSet Set(std::vector<ProfileInfo> profiles, bool synced) {
  ProfileSet set;
  set.synced = synced;
  // The union of stream types has to be gathered before the next line moves the vector away;
  // afterwards the loop would have nothing dependable to read.
  for (const auto& p : profiles) set.streams |= p.streamType;
  set.profiles = std::move(profiles);
  return set;
}

// Rate, width and height are all plain integers, so a swapped order would still compile and every
// table here would quietly describe other profiles. The test also pins what the short constructor
// leaves in preset and options.
TEST(ProfileInfoTest, FiveValueConstructorTakesTheRateBeforeTheSize) {
  const ProfileInfo p(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 60, 640, 240);
  EXPECT_EQ(p.fps, 60);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 240);
  EXPECT_EQ(p.preset, 15);
  EXPECT_EQ(p.options, 0);
}

struct CheckCase {
  const char* name;
  std::vector<ProfileInfo> profiles;
  bool synced;
  bool valid;
};

class IsValidProfileSetTest : public testing::TestWithParam<CheckCase> {};

TEST_P(IsValidProfileSetTest, AnswersAsTheCameraServes) {
  const CheckCase& c = GetParam();
  EXPECT_EQ(zanto::IsValidProfileSet(Set(c.profiles, c.synced)), c.valid);
}

// The rows pin these rules. A lone profile passes only unsynchronised. Colour and depth may differ
// in rate unless synchronised: 30 with 60 passes unsynchronised and fails synchronised. Depth and
// infrared must agree in rate, width and height even without synchronisation, and neither kind may
// fill a pair by itself, though two colour profiles may. With a repeated kind the first one is
// compared: depth 30, depth 60, infrared 30 passes, while depth 60, depth 30, infrared 30 fails.
// Four profiles are too many.
const CheckCase kChecks[] = {
    {"empty", {}, false, false},
    {"empty synchronised", {}, true, false},
    {"one alone", {Depth(30)}, false, true},
    {"one alone synchronised", {Color(30)}, true, false},
    {"colour and depth at other rates", {Color(30), Depth(60)}, false, true},
    {"colour and depth synchronised at one rate", {Color(60), Depth(60)}, true, true},
    {"colour and depth synchronised at other rates", {Color(30), Depth(60)}, true, false},
    {"depth before colour synchronised at one rate", {Depth(30), Color(30)}, true, true},
    {"two colour", {Color(30), Color(60)}, false, true},
    {"two colour synchronised", {Color(30), Color(30)}, true, false},
    {"colour and infrared synchronised", {Color(60), Ir(60)}, true, true},
    {"depth and infrared", {Depth(60), Ir(60)}, false, true},
    {"infrared before depth synchronised", {Ir(30), Depth(30)}, true, true},
    {"infrared at 300", {Depth(300), Ir(300)}, false, false},
    {"relative infrared",
     {Depth(60), Ir(60, 640, 480, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE)},
     false,
     false},
    {"infrared of another height", {Depth(60), Ir(60, 640, 240)}, false, false},
    {"infrared of another width", {Depth(60, 640, 240), Ir(60, 320, 240)}, false, false},
    {"infrared at another rate", {Depth(60), Ir(30)}, false, false},
    {"two depth", {Depth(60), Depth(60)}, false, false},
    {"two infrared", {Ir(60), Ir(60)}, false, false},
    {"all three", {Color(30), Depth(60), Ir(60)}, false, true},
    {"all three synchronised", {Color(60), Depth(60), Ir(60)}, true, true},
    {"all three synchronised colour at another rate", {Color(30), Depth(60), Ir(60)}, true, false},
    {"three colour", {Color(30), Color(30), Color(30)}, false, false},
    {"colour and two depth", {Color(30), Depth(30), Depth(30)}, false, false},
    {"the first depth counts", {Depth(30), Depth(60), Ir(30)}, false, true},
    {"only the second depth matches", {Depth(60), Depth(30), Ir(30)}, false, false},
    {"the first infrared counts", {Depth(30), Ir(30), Ir(300)}, false, true},
    {"the depth format is not looked at",
     {Depth(30, 640, 480, QVRImage::PIXEL_FORMAT_YUY2), Ir(30)},
     false,
     true},
    {"four", {Color(30), Depth(30), Ir(30), Ir(30)}, false, false},
};
INSTANTIATE_TEST_SUITE_P(Sets, IsValidProfileSetTest, testing::ValuesIn(kChecks),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The thirteen words of the library's stream profile that the conversion writes.
struct Words {
  // The zero defaults are themselves an expectation: an empty set must convert to exactly Words{}.
  // The test compares syncPerformance, uvMapEnabled, verticesEnabled and depthUnit with a literal
  // 0, so setting those here changes no outcome.
  int32_t streamType = 0, depthResolution = 0, colorResolution = 0, fps = 0, syncPerformance = 0,
          reserved = 0, depthFormat = 0, irEnabled = 0, uvMapEnabled = 0, verticesEnabled = 0,
          depthUnit = 0, colorFormat = 0;
};

struct ConversionCase {
  const char* name;
  std::vector<ProfileInfo> profiles;
  bool synced;
  Words words;
};

class ConversionTest : public testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, FillsTheLibraryProfile) {
  const ConversionCase& c = GetParam();
  const Zanto::TZANTOStreamProfile p =
      zanto::JvDataDesc2TZANTOStreamProfile(Set(c.profiles, c.synced));
  const Words& w = c.words;
  // The braces forbid narrowing, so an enum whose values might not fit 32 bits would fail to
  // compile here instead of being cut short.
  EXPECT_EQ(int32_t{p.streamType}, w.streamType);
  EXPECT_EQ(int32_t{p.depthResolution}, w.depthResolution);
  EXPECT_EQ(int32_t{p.colorResolution}, w.colorResolution);
  EXPECT_EQ(p.fps, w.fps);
  EXPECT_EQ(p.syncPerformance, 0);
  EXPECT_EQ(p.reserved, w.reserved);
  EXPECT_EQ(int32_t{p.depthFormat}, w.depthFormat);
  EXPECT_EQ(p.irEnabled, w.irEnabled);
  EXPECT_EQ(p.uvMapEnabled, 0);
  EXPECT_EQ(p.verticesEnabled, 0);
  EXPECT_EQ(p.depthUnit, 0);
  EXPECT_EQ(int32_t{p.colorFormat}, w.colorFormat);
  EXPECT_EQ(p.userContext, nullptr);
}

// Expected words for a set with colour only. The stream type and irEnabled keep their zeros, which
// is what sets these words apart from the depth side's.
Words ColorWords(int resolution, int fps, int colorFormat) {
  Words w;
  w.colorResolution = resolution;
  w.fps = fps;
  w.reserved = 1;
  w.colorFormat = colorFormat;
  return w;
}
// Expected words for depth or infrared, which share one resolution, one format and irEnabled.
// Plain depth is expected with irEnabled at 1 too.
Words DepthWords(int resolution, int fps, int depthFormat) {
  Words w;
  w.streamType = 1;
  w.depthResolution = resolution;
  w.fps = fps;
  w.reserved = 1;
  w.depthFormat = depthFormat;
  w.irEnabled = 1;
  return w;
}
// Adds the colour side to words made by DepthWords, for sets that hold both. The rate is not
// touched, so the one given to DepthWords must already be that of the last profile in the set.
Words With(Words w, int streamType, int colorResolution, int colorFormat) {
  w.streamType = streamType;
  w.colorResolution = colorResolution;
  w.colorFormat = colorFormat;
  return w;
}

// The pixel format, not the stream type, decides which side a profile fills: YUY2 marked as depth
// still gives colour words. Profiles are applied in order and later ones overwrite, so depth at 60
// followed by colour at 30 ends with rate 30 and stream type 0, yet keeps depth resolution 5.
// Stream type 2 is expected for the synchronised set with colour and depth; synchronised depth and
// infrared stay at 1. A size outside the list, such as 1280 x 800 or 0 x 0, becomes resolution 11
// and is not refused.
const ConversionCase kConversions[] = {
    {"empty", {}, false, Words{}},
    {"empty synchronised", {}, true, Words{}},
    {"yuy2", {Color(30, 1280, 720)}, false, ColorWords(9, 30, 1)},
    {"rgb32 as bgr32",
     {Color(60, 320, 180, QVRImage::PIXEL_FORMAT_RGB32)},
     false,
     ColorWords(1, 60, 5)},
    {"rgb24 as bgr24",
     {Color(30, 1920, 1080, QVRImage::PIXEL_FORMAT_RGB24)},
     false,
     ColorWords(10, 30, 4)},
    {"depth", {Depth(60)}, false, DepthWords(5, 60, 1)},
    {"y8 at 300 is high-rate intensity", {Ir(300)}, false, DepthWords(5, 300, 4)},
    {"y8 at 110 is z", {Ir(110, 640, 240)}, false, DepthWords(4, 110, 1)},
    {"relative infrared",
     {Ir(200, 640, 480, QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE)},
     false,
     DepthWords(5, 200, 8)},
    {"size the library does not list", {Color(30, 1280, 800)}, false, ColorWords(11, 30, 1)},
    {"zero size", {Depth(30, 0, 0)}, false, DepthWords(11, 30, 1)},
    {"stream type is not looked at",
     {ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_DEPTH, 30, 424, 240)},
     false,
     ColorWords(3, 30, 1)},
    {"colour then depth takes the last type",
     {Color(30, 960, 540), Depth(60)},
     false,
     With(DepthWords(5, 60, 1), 1, 8, 1)},
    {"depth then colour takes the last type",
     {Depth(60), Color(30, 848, 480)},
     false,
     With(DepthWords(5, 30, 1), 0, 7, 1)},
    {"all three synchronised",
     {Color(30, 640, 360), Depth(30), Ir(30)},
     true,
     With(DepthWords(5, 30, 1), 2, 6, 1)},
    {"depth and infrared synchronised without colour",
     {Depth(60, 640, 240), Ir(60, 640, 240)},
     true,
     DepthWords(4, 60, 1)},
    {"a later depth-side profile overwrites",
     {Depth(60), Ir(300, 320, 240)},
     false,
     DepthWords(2, 300, 4)},
};
INSTANTIATE_TEST_SUITE_P(Sets, ConversionTest, testing::ValuesIn(kConversions),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

struct WrongFormatCase {
  const char* name;
  int32_t format;
};

class WrongFormatTest : public testing::TestWithParam<WrongFormatCase> {};

TEST_P(WrongFormatTest, RefusedWithWrongFormat) {
  const auto format = static_cast<QVRImage::PixelFormat>(GetParam().format);
  // The second round puts a convertible depth profile first, so the refusal must also come when
  // part of the result has already been filled.
  for (const bool afterGoodOne : {false, true}) {
    std::vector<ProfileInfo> profiles;
    if (afterGoodOne) profiles.push_back(Depth(30));
    profiles.push_back(ProfileInfo(format, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480));
    // Made anew in each round and before the conversion runs, so that exactly one record is
    // expected below, not a running total.
    tstest::CapturingLogger log;
    try {
      zanto::JvDataDesc2TZANTOStreamProfile(Set(profiles, false));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Wrong format");
    }
    // The refused format reaches the SDK log first, as an error.
    const auto records = log.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, 40000);
    EXPECT_EQ(records[0].message, "Wrong format: " + std::to_string(GetParam().format));
  }
}

// Being a depth format is not enough: these two depth formats are refused although
// PIXEL_FORMAT_DEPTH converts. The logged number is signed decimal, so 0x20001 must appear as
// 131073 and the negative row as -1.
const WrongFormatCase kWrongFormats[] = {
    {"any", 0},
    {"depth raw", 0x20001},
    {"depth f32", 0x20002},
    {"between colour ones", 0x10001},
    {"negative", -1},
    {"largest", 0x7FFFFFFF},
};
INSTANTIATE_TEST_SUITE_P(Formats, WrongFormatTest, testing::ValuesIn(kWrongFormats),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// What a client may send beyond the camera's own profiles: an answer from the check, and from the
// conversion either a stream profile or "Wrong format", never anything else.
struct BadInputCase {
  const char* name;
  ProfileSet set;
  bool valid;
  bool wrongFormat;
};

// Leaves synced and streams as ProfileSet itself initialises them, since only the number of
// profiles matters to these rows.
ProfileSet Many(size_t count) {
  ProfileSet set;
  set.profiles.assign(count, Depth(30));
  return set;
}
// Both profiles carry the same extreme rate, width and height, so the depth and infrared
// comparison still finds them equal and the set counts as valid, synchronised or not. The
// conversion must get through them without throwing.
ProfileSet Extremes(bool synced) {
  ProfileSet set = Set({ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH,
                                    INT32_MIN, INT32_MIN, INT32_MAX),
                        ProfileInfo(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR,
                                    INT32_MIN, INT32_MIN, INT32_MAX, -1)},
                       synced);
  // Replaces the union computed by Set with all bits set, a value that the listed profiles do not
  // add up to.
  set.streams = -1;
  return set;
}
// The formats are ordinary and only the stream types are foreign. The check goes by type and
// refuses the set, while the conversion goes by format and still succeeds.
ProfileSet Typeless() {
  return Set({ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2, static_cast<QVRCapture::StreamType>(0), 30,
                          640, 480),
              ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH,
                          static_cast<QVRCapture::StreamType>(0x7FFFFFFF), 30, 640, 480)},
             true);
}
// Depth and infrared match and the colour profile has their rate, so the check accepts the set
// without minding the colour format. The conversion meets that format last, after two good
// profiles, and must still throw.
ProfileSet ForeignLast() {
  return Set({Depth(30), Ir(30),
              ProfileInfo(static_cast<QVRImage::PixelFormat>(0x12345678),
                          QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480)},
             true);
}

class BadInputTest : public testing::TestWithParam<BadInputCase> {};

TEST_P(BadInputTest, AnsweredOrRefusedAsWrongFormat) {
  const BadInputCase& c = GetParam();
  EXPECT_EQ(zanto::IsValidProfileSet(c.set), c.valid);
  try {
    zanto::JvDataDesc2TZANTOStreamProfile(c.set);
    // Reached only when the conversion returns, so a row that expects a refusal fails here. An
    // exception of another type is not caught below and fails the test through GoogleTest.
    EXPECT_FALSE(c.wrongFormat);
  } catch (const std::invalid_argument& e) {
    EXPECT_TRUE(c.wrongFormat);
    EXPECT_STREQ(e.what(), "Wrong format");
  }
}

const BadInputCase kBadInputs[] = {
    {"a thousand profiles", Many(1000), false, false},
    {"four identical profiles", Many(4), false, false},
    {"extreme sizes and rates", Extremes(false), true, false},
    {"extreme sizes and rates synchronised", Extremes(true), true, false},
    {"profiles without a stream type", Typeless(), false, false},
    {"a foreign format after a valid pair", ForeignLast(), true, true},
};
INSTANTIATE_TEST_SUITE_P(Sets, BadInputTest, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
