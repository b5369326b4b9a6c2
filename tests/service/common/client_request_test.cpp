// A client's request: the text the admission log prints, the equivalence of two profiles, the
// stream mask of a profile list and the COM flag's adaptiveness.
#include "service/common/client_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using nox::ProfileInfo;

// The frame rate comes before the size, as in the ProfileInfo constructor, so Colour(30, 640, 480)
// is a 640 by 480 profile at 30 frames per second.
ProfileInfo Colour(int32_t fps, int32_t width, int32_t height, int32_t options = 0) {
  return ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, fps, width, height,
                     options);
}

// The three size and rate numbers differ from each other, so a swapped pair of constructor
// arguments fails here. The preset is not an argument: 15 has to come from the constructor itself.
TEST(ProfileInfo, ConstructorTakesFrameRateBeforeTheSizeAndSetsThePreset) {
  const ProfileInfo p(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 60, 640, 400, 0x30000);
  EXPECT_EQ(p.format, QVRImage::PIXEL_FORMAT_Y8);
  EXPECT_EQ(p.streamType, QVRCapture::STREAM_TYPE_IR);
  EXPECT_EQ(p.fps, 60);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 400);
  EXPECT_EQ(p.preset, 15);
  EXPECT_EQ(p.options, 0x30000);
}

// One request and the exact text it must print. The name becomes part of the test's name, so it
// must stay unique within the table.
struct TextCase {
  const char* name;
  nox::StreamStartParameters request;
  std::string text;
};

// Leaves adaptiveness and priority as StreamStartParameters sets them.
nox::StreamStartParameters Request(uint64_t clientId, bool synced,
                                   std::vector<ProfileInfo> profiles) {
  nox::StreamStartParameters r;
  r.clientId = clientId;
  r.profileSet.synced = synced;
  // The mask has to be taken before the next line moves the profiles away; afterwards the
  // parameter's content is unspecified and the mask could come out as 0.
  r.profileSet.streams = nox::StreamMaskOf(profiles);
  r.profileSet.profiles = std::move(profiles);
  return r;
}

// Works on its own copy of the request and changes only fields the text must leave out, so the
// last row expects the same text as the plain colour VGA row.
nox::StreamStartParameters WithEverythingUnprinted(nox::StreamStartParameters r) {
  r.adaptiveness = nox::AdaptivenessType::Adaptive;
  r.priority = nox::kClientPriorityBridge;
  for (ProfileInfo& p : r.profileSet.profiles) {
    p.preset = 99;
    p.options = -1;
  }
  // Disagrees with the single colour profile, whose own mask would be 1, so a text that drew on
  // the mask would show it.
  r.profileSet.streams = 0x7F;
  return r;
}

// The text gives height before width, the reverse of the constructor, and ends every line with a
// newline, the last one included. Formats print as decimal numbers: YUY2 is 65536 and Y8 is 65540.
// The rows are built during static initialization, so Request and StreamMaskOf run before main.
const TextCase kTexts[] = {
    {"no profiles gives two lines", Request(7, false, {}), "ClientId: 7\nSynced: false\n"},
    {"colour VGA at 30 for client 42", Request(42, false, {Colour(30, 640, 480)}),
     "ClientId: 42\nSynced: false\nPixelFormat: 65536\n\tFPS: 30\n\tHeight: 480\n\tWidth: 640\n"},
    {"synced depth and infrared in the client's order",
     Request(
         1, true,
         {ProfileInfo(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 15, 320, 240),
          ProfileInfo(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 60, 640, 400)}),
     "ClientId: 1\nSynced: true\n"
     "PixelFormat: " +
         std::to_string(static_cast<int32_t>(QVRImage::PIXEL_FORMAT_DEPTH)) +
         "\n\tFPS: 15\n\tHeight: 240\n\tWidth: 320\n"
         "PixelFormat: 65540\n\tFPS: 60\n\tHeight: 400\n\tWidth: 640\n"},
    {"client id 2 to the 63 is unsigned", Request(uint64_t{1} << 63, false, {}),
     "ClientId: 9223372036854775808\nSynced: false\n"},
    {"largest client id", Request(UINT64_MAX, false, {}),
     "ClientId: 18446744073709551615\nSynced: false\n"},
    {"numbers are signed",
     Request(3, false,
             {ProfileInfo(static_cast<QVRImage::PixelFormat>(-2), QVRCapture::STREAM_TYPE_COLOR, -1,
                          -640, -480)}),
     "ClientId: 3\nSynced: false\nPixelFormat: -2\n\tFPS: -1\n\tHeight: -480\n\tWidth: -640\n"},
    {"adaptiveness priority streams preset and options are not printed",
     WithEverythingUnprinted(Request(42, false, {Colour(30, 640, 480)})),
     "ClientId: 42\nSynced: false\nPixelFormat: 65536\n\tFPS: 30\n\tHeight: 480\n\tWidth: 640\n"},
};

class RequestText : public testing::TestWithParam<TextCase> {};

// Compares the whole string, so an extra field, a changed order or a lost final newline all fail.
TEST_P(RequestText, IsTheAdmissionLogsForm) {
  EXPECT_EQ(GetParam().request.ToString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestText, testing::ValuesIn(kTexts),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The change is a plain function pointer, so the lambdas in the table cannot capture anything;
// each edits the copy of the base profile it is handed.
struct EquivalenceCase {
  const char* name;
  void (*change)(ProfileInfo&);
  bool equivalent;
};

// Options count only in their upper 16 bits. From the base 0x20005, flipping 0xFFFF gives 0x2FFFA,
// whose upper half is still 2, so the profiles match; flipping 0x10000 gives 0x30005, and they do
// not. Replaced values must differ from the base, or a row would compare two identical profiles.
const EquivalenceCase kEquivalences[] = {
    {"identical", [](ProfileInfo&) {}, true},
    {"preset differs", [](ProfileInfo& p) { p.preset = 30; }, true},
    {"low option bit differs", [](ProfileInfo& p) { p.options ^= 0x1; }, true},
    {"all low option bits differ", [](ProfileInfo& p) { p.options ^= 0xFFFF; }, true},
    {"option bit 16 differs", [](ProfileInfo& p) { p.options ^= 0x10000; }, false},
    {"option bit 31 differs", [](ProfileInfo& p) { p.options ^= INT32_MIN; }, false},
    {"width differs", [](ProfileInfo& p) { p.width = 1280; }, false},
    {"height differs", [](ProfileInfo& p) { p.height = 720; }, false},
    {"fps differs", [](ProfileInfo& p) { p.fps = 15; }, false},
    {"format differs", [](ProfileInfo& p) { p.format = QVRImage::PIXEL_FORMAT_RGB32; }, false},
    {"stream type differs", [](ProfileInfo& p) { p.streamType = QVRCapture::STREAM_TYPE_DEPTH; },
     false},
};

class ProfileEquivalence : public testing::TestWithParam<EquivalenceCase> {};

// Asks in both directions, because a comparison that treated its arguments differently could pass
// in one of them.
TEST_P(ProfileEquivalence, ComparesTheStreamsFacts) {
  const ProfileInfo a = Colour(30, 640, 480, 0x20005);
  ProfileInfo b = a;
  GetParam().change(b);
  EXPECT_EQ(nox::IsEquivalent(a, b), GetParam().equivalent);
  EXPECT_EQ(nox::IsEquivalent(b, a), GetParam().equivalent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileEquivalence, testing::ValuesIn(kEquivalences),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(StreamMask, IsTheOrOfTheProfilesTypes) {
  const ProfileInfo depth(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640,
                          480);
  const ProfileInfo ir(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480);
  // Colour is 1, depth 2 and infrared 4, so depth with infrared gives 6. The row with depth twice
  // tells an OR from a sum: it must stay 2, where adding would give 4.
  const struct {
    std::vector<ProfileInfo> profiles;
    int32_t mask;
  } cases[] = {
      {{}, 0},
      {{Colour(30, 640, 480)}, 1},
      {{depth, ir}, 6},
      {{Colour(30, 640, 480), depth, ir}, 7},
      {{depth, depth}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(nox::StreamMaskOf(c.profiles), c.mask);
}

// The values 5 and -1 rule out a test for exactly 1 or for positive numbers. The flag's own value
// is not kept: 5 becomes Adaptive, which casts back to 1.
TEST(Adaptiveness, AnyNonZeroComFlagIsAdaptive) {
  const struct {
    int32_t flag;
    nox::AdaptivenessType type;
  } cases[] = {
      {0, nox::AdaptivenessType::Normal},
      {1, nox::AdaptivenessType::Adaptive},
      {5, nox::AdaptivenessType::Adaptive},
      {-1, nox::AdaptivenessType::Adaptive},
  };
  for (const auto& c : cases) EXPECT_EQ(nox::AdaptivenessFromFlag(c.flag), c.type) << c.flag;
  EXPECT_EQ(static_cast<int32_t>(nox::AdaptivenessType::Adaptive), 1);
}

}  // namespace
