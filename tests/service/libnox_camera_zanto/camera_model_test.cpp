// The M410 model tables: the stream profiles on Windows 7 and on later versions, and the SDK to
// hardware property map.
#include "service/libnox_camera_zanto/camera_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// {format, stream type, width, height, fps}
using Row = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t>;

// Preset and options are the same for every profile, so they are checked here and left out of Row.
// These checks don't stop the test; the row is still added after a mismatch.
std::vector<Row> Rows(const std::vector<nox::ProfileInfo>& profiles) {
  std::vector<Row> rows;
  for (const auto& p : profiles) {
    EXPECT_EQ(p.preset, 15);
    EXPECT_EQ(p.options, 0);
    rows.emplace_back(p.format, p.streamType, p.width, p.height, p.fps);
  }
  return rows;
}

// The build number stays 0, so the expected tables depend on major and minor alone.
OSVERSIONINFOW Version(DWORD major, DWORD minor) {
  OSVERSIONINFOW v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  return v;
}

// Builds the colour part in table order: 3 formats of 2 + 7 rows give 27 before Windows 8, and 3
// of 2 + 14 give 48 on later versions.
std::vector<Row> Colour(bool later) {
  const std::vector<std::pair<int, int>> small = {{960, 540}, {848, 480}, {640, 480}, {640, 360},
                                                  {424, 240}, {320, 240}, {320, 180}};
  std::vector<Row> rows;
  // The order is not numeric and matters, since the rows are compared as vectors, position by
  // position.
  for (int32_t format : {0x10000, 0x10003, 0x10002}) {
    rows.emplace_back(format, 1, 1920, 1080, 30);
    rows.emplace_back(format, 1, 1280, 720, 30);
    // The two large sizes run at 30 only. The small ones run at 60 everywhere, and later versions
    // list all seven at 30 ahead of them.
    for (int fps : later ? std::vector<int>{30, 60} : std::vector<int>{60}) {
      for (auto [w, h] : small) rows.emplace_back(format, 1, w, h, fps);
    }
  }
  return rows;
}

// Colour rows come first, then depth, then infrared: 48 + 15 = 63 for later versions, 27 + 5 = 32
// otherwise.
std::vector<Row> Expected(bool later) {
  std::vector<Row> rows = Colour(later);
  const std::vector<Row> rest =
      later ? std::vector<Row>{{0x20000, 2, 640, 480, 30},  {0x20000, 2, 640, 240, 30},
                               {0x20000, 2, 640, 480, 60},  {0x20000, 2, 640, 240, 60},
                               {0x20000, 2, 640, 240, 110}, {0x10004, 4, 640, 480, 30},
                               {0x10004, 4, 640, 240, 30},  {0x10004, 4, 640, 480, 60},
                               {0x10004, 4, 640, 240, 60},  {0x10004, 4, 640, 240, 110},
                               {0x10004, 4, 640, 480, 300}, {0x80000, 4, 640, 480, 200},
                               {0x80000, 4, 640, 480, 100}, {0x80000, 4, 640, 480, 60},
                               {0x80000, 4, 640, 480, 30}}
            : std::vector<Row>{{0x20000, 2, 640, 480, 60},
                               {0x20000, 2, 640, 240, 110},
                               {0x10004, 4, 640, 240, 110},
                               {0x10004, 4, 640, 480, 300},
                               {0x80000, 4, 640, 480, 200}};
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

struct VersionCase {
  const char* name;
  DWORD major, minor;
  bool later;
  size_t count;
};
class StreamProfilesTest : public testing::TestWithParam<VersionCase> {};

TEST_P(StreamProfilesTest, TableOfTheVersion) {
  const VersionCase& c = GetParam();
  const OSVERSIONINFOW v = Version(c.major, c.minor);
  EXPECT_EQ(zanto::IsLaterThanWindows7(v), c.later);
  const std::vector<Row> rows = Rows(zanto::M410StreamProfiles(v));
  // The count is a literal from the case, so a slip in Expected that the table happened to share
  // would still show.
  EXPECT_EQ(rows.size(), c.count);
  EXPECT_EQ(rows, Expected(c.later));
}

// 6.1 and 6.2 sit on either side of the boundary. 10.0 and 7.0 have a minor below 1, so they fail
// if minor is compared without regard to major.
const VersionCase kVersions[] = {
    {"windows 7", 6, 1, false, 32},
    {"vista", 6, 0, false, 32},
    {"xp", 5, 1, false, 32},
    {"windows 8", 6, 2, true, 63},
    {"windows 8 1", 6, 3, true, 63},
    {"windows 10", 10, 0, true, 63},
    {"major 7 minor 0", 7, 0, true, 63},
};
// GoogleTest allows only letters, digits and underscores in these suffixes, and they must be
// unique, hence the conversion of names with spaces.
INSTANTIATE_TEST_SUITE_P(Versions, StreamProfilesTest, testing::ValuesIn(kVersions),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

bool HasRelativeIrAt(const std::vector<nox::ProfileInfo>& profiles, int fps) {
  return std::any_of(profiles.begin(), profiles.end(), [fps](const nox::ProfileInfo& p) {
    return p.format == QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE && p.fps == fps;
  });
}

// The table of the running system: 63 profiles on the stand-in's Windows 10, 32 once the system
// root reports Windows 7, where the relative infrared runs at 200 frames per second only.
TEST(StreamProfilesOfTheSystemTest, FollowsTheReportedVersion) {
  // Held as a copy taken before the reported version changes, so both tables can be compared
  // below.
  const auto later = zanto::M410StreamProfiles();
  EXPECT_EQ(later.size(), 63u);
  ASSERT_TRUE(platform::SetReportedWindowsVersion({6, 1, 7601}));
  const auto seven = zanto::M410StreamProfiles();
  EXPECT_EQ(seven.size(), 32u);
  // 200 is missing from this list because both tables have it.
  for (int fps : {100, 60, 30}) {
    EXPECT_TRUE(HasRelativeIrAt(later, fps)) << fps;
    EXPECT_FALSE(HasRelativeIrAt(seven, fps)) << fps;
  }
  // Without this check, a table with no relative infrared at all would pass the loop above.
  EXPECT_TRUE(HasRelativeIrAt(seven, 200));
}

TEST(StreamTypesTest, ColourDepthInfrared) {
  EXPECT_EQ(zanto::M410StreamTypes(),
            (std::vector<QVRCapture::StreamType>{QVRCapture::STREAM_TYPE_COLOR,
                                                 QVRCapture::STREAM_TYPE_DEPTH,
                                                 QVRCapture::STREAM_TYPE_IR}));
}

// Zero can mark a missing entry because no mapped id in the cases is 0.
struct PropertyCase {
  uint32_t sdk;
  int32_t hardware;  // 0: no entry
};
class PropertyMapTest : public testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyMapTest, MapsTheSdkId) {
  const auto& map = zanto::M410PropertyMap();
  const auto it = map.find(GetParam().sdk);
  if (GetParam().hardware == 0) {
    EXPECT_EQ(it, map.end());
  } else {
    // Must be fatal: the next line dereferences the iterator.
    ASSERT_NE(it, map.end());
    EXPECT_EQ(static_cast<int32_t>(it->second), GetParam().hardware);
  }
}

// The 32 rows with a hardware id, together with the size check of 32 below, pin the whole map: an
// extra entry anywhere would break the count.
const PropertyCase kProperties[] = {
    {1, 1},
    {2, 2},
    {3, 3},
    {4, 4},
    {5, 5},
    {6, 6},
    {7, 7},
    {8, 8},
    {9, 9},
    {10, 10},
    {11, 11},
    {12, 234},
    {202, 5013},
    {205, 236},
    {1000, 207},
    {1001, 208},
    {1006, 230},
    {1007, 231},
    {1008, 213},
    {1009, 214},
    {2000, 215},
    {2001, 216},
    {2002, 217},
    {2003, 218},
    {2006, 232},
    {2007, 233},
    {2008, 221},
    {2009, 222},
    {0x10000, 5004},
    {0x10001, 5005},
    {0x10003, 5009},
    {0x10004, 5007},
    // Without an entry: the depth unit, the low-confidence value, mirror-like neighbours, the
    // ids between the pairs and the service-level IR property.
    {0, 0},
    {13, 0},
    {201, 0},
    {203, 0},
    {204, 0},
    {1002, 0},
    {1010, 0},
    {2004, 0},
    {2010, 0},
    {0x10002, 0},
    {0x10005, 0},
    {0x4004000, 0},
};
// Names use the decimal id, so 0x10000 runs as Sdk65536, and an id may appear only once in the
// table.
INSTANTIATE_TEST_SUITE_P(Ids, PropertyMapTest, testing::ValuesIn(kProperties),
                         [](const auto& info) { return "Sdk" + std::to_string(info.param.sdk); });

TEST(PropertyMapTest, HasThirtyTwoEntriesAndIsOneMap) {
  EXPECT_EQ(zanto::M410PropertyMap().size(), 32u);
  // Equal addresses show that calls return one shared map and don't build a new one each time.
  EXPECT_EQ(&zanto::M410PropertyMap(), &zanto::M410PropertyMap());
}

}  // namespace
