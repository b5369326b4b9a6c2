// The projection object's calibration: before any load, the serialized record and its older
// form, the focal-length properties, and the projection file with its folders and its refusals.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/hwlib/streams/projection/projection_fixture.h"

using namespace Zanto;
namespace fs = std::filesystem;

namespace projtest {
namespace {

// Loads calibrations into a projection, from a record in memory or from a file, then reads them
// back as bytes, parameters or derived values. Several tests use a ramp, start + i, because 112
// different values show a shifted or swapped position that equal ones would hide. The file tests
// share a fixture that gives each test a folder of its own, removed at the end. Where a load or
// save is refused, some tests also check what must stay as it was: the loaded set, or the file on
// disk.
std::vector<float> Ramp(float start) {
  std::vector<float> p(112);
  for (int i = 0; i < 112; ++i) p[i] = start + i;
  return p;
}

// Two kinds of refusal are pinned here: the size and property queries answer zantoFailure, the
// mapping calls zantoNotInitialized. The depth conversion has no status to return and gives 0.
TEST(ProjectionCalibration, BeforeAnyLoadEveryOperationRefuses) {
  Projection p(0);
  // No size can be -7, so finding it again shows that the failed call left its output alone.
  int size = -7;
  EXPECT_EQ(zantoFailure, p.GetProjectionSize(size));
  EXPECT_EQ(-7, size);
  float value = 0;
  EXPECT_EQ(zantoFailure, p.QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  EXPECT_EQ(0.0f, p.ConvertDepth_Uint16ToMM(65535));
  std::vector<uint16_t> depth(640 * 480, 1);
  std::vector<float> out(640 * 480 * 3);
  EXPECT_EQ(zantoNotInitialized, p.ComputeDepthToColorMap(depth.data(), out.data(), true));
  EXPECT_EQ(zantoNotInitialized,
            p.ProjectImageToRealWorld(640, 480, depth.data(), out.data(),
                                      CoordinatSystemDirection_0, MirroredCamera_None));
  Point3DF32 in{1, 1, 100};
  Point2DF32 uv{};
  EXPECT_EQ(zantoNotInitialized,
            p.MapDepthToColorCoordinates(1, &in, &uv, true, MirroredCamera_None));
  EXPECT_FALSE(p.IsCalibrationAvailable());
}

TEST(ProjectionCalibration, ARecordWithTheMarkerComesBackByteForByteButItsCount) {
  Projection p(0);
  const std::vector<float> params = Ramp(0.25f);
  std::vector<unsigned char> in = Record(params.data(), 640, 480, 1280, 720);
  in[16] = 99;  // the count is ignored on reading
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(in.data()));
  EXPECT_TRUE(p.IsCalibrationAvailable());
  int size = 0;
  ASSERT_EQ(zantoSuccess, p.GetProjectionSize(size));
  EXPECT_EQ(476, size);
  // The fill makes a field that the call leaves unwritten show up in the comparison.
  std::vector<unsigned char> out(476, 0xEE);
  ASSERT_EQ(zantoSuccess, p.GetSerializedProjectionData(size, out.data()));
  // The count comes back as 112 whatever was read. Patching one byte is enough: the count is a
  // little-endian integer at byte 16, and 112 fits in its low byte with the other three already 0.
  in[16] = 112;
  EXPECT_EQ(in, out);
}

// Importers read the colour size through this accessor, never at a member offset.
TEST(ProjectionCalibration, TheColourSizeFollowsTheStreamHandlerAndEveryLoad) {
  Projection p(0);
  int width = 0, height = 0;
  p.ColorImageSize(width, height);
  EXPECT_EQ(1920, width);
  EXPECT_EQ(1080, height);
  p.SetColorImageSize(640, 480);
  p.ColorImageSize(width, height);
  EXPECT_EQ(640, width);
  EXPECT_EQ(480, height);
  const std::vector<float> params = Ramp(0.5f);
  // The depth size differs from the colour size, so mixing up the two pairs would show. The colour
  // size of the record replaces the 640 x 480 set just before.
  std::vector<unsigned char> in = Record(params.data(), 320, 240, 1280, 720);
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(in.data()));
  p.ColorImageSize(width, height);
  EXPECT_EQ(1280, width);
  EXPECT_EQ(720, height);
}

TEST(ProjectionCalibration, TheOlderRecordLoadsAndComesBackWithTheMarkerAndVersionZero) {
  Projection p(0);
  // 20 bytes of sizes and count, then 82 floats: 20 + 82 * 4 = 348. The first table value, 1.5,
  // lies at byte 20, where the newer record has its marker.
  std::vector<unsigned char> in(348, 0);
  const int32_t sizes[5] = {640, 480, 640, 480, 82};
  std::memcpy(in.data(), sizes, sizeof(sizes));
  float table[calibration::kDoubleTableValues];
  for (int i = 0; i < calibration::kDoubleTableValues; ++i) table[i] = 1.5f + i;
  std::memcpy(in.data() + 20, table, sizeof(table));
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(in.data()));

  TCalibrationParameters expected{};
  // The expected set comes from the library's own conversion, so this checks that the load applies
  // it to the right bytes, not that its arithmetic is right.
  calibration::ConvertToCalibrationParameters(table, &expected);
  std::vector<unsigned char> out(476);
  int size = 0;
  // size goes in as 0 and the whole record still comes out, so it does not limit what is written:
  // the buffer must hold 476 bytes whatever its value.
  ASSERT_EQ(zantoSuccess, p.GetSerializedProjectionData(size, out.data()));
  projection::SerializedProjection r;
  std::memcpy(&r, out.data(), sizeof(r));
  EXPECT_EQ(640, r.colorWidth);
  EXPECT_EQ(480, r.colorHeight);
  EXPECT_EQ(0xCAFECAFEu, r.calibration.marker);
  EXPECT_EQ(0, r.calibration.formWord);
  EXPECT_EQ(0, r.calibration.version);
  EXPECT_EQ(0, std::memcmp(&expected, &r.calibration.params, sizeof(expected)));
}

TEST(ProjectionCalibration, FocalLengthsInPixelsFromTheDepthSize) {
  Projection p(0);
  std::vector<float> params(112, 0.0f);
  params[1] = 1.2f;   // fx
  params[5] = -1.5f;  // fy: the magnitude counts
  // The record is a temporary that dies at the end of this statement, so the projection has to
  // copy it during the call for the queries below to work.
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(Record(params.data()).data()));
  float value = 0;
  ASSERT_EQ(zantoSuccess, p.QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, value));
  // Half the image size times the normalised focal length: 1.2 * 640 / 2 = 384, and below 1.5 *
  // 480 / 2 = 360.
  EXPECT_FLOAT_EQ(384.0f, value);
  ASSERT_EQ(zantoSuccess, p.QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_Y, value));
  EXPECT_FLOAT_EQ(360.0f, value);
  EXPECT_EQ(zantoNotImplemented, p.QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, value));
}

TEST(ProjectionCalibration, DepthCodesToMillimetres) {
  Projection p(0);
  std::vector<float> params(112, 0.0f);
  // Parameter 0 is the distance in millimetres of the largest code: 65535 gives 4000, so one code
  // is about 0.061 mm.
  params[0] = 4000.0f;
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(Record(params.data()).data()));
  EXPECT_FLOAT_EQ(4000.0f, p.ConvertDepth_Uint16ToMM(65535));
  EXPECT_FLOAT_EQ(0.0f, p.ConvertDepth_Uint16ToMM(0));
}

TEST(ProjectionCalibration, ANullRecordIsRefused) {
  Projection p(0);
  EXPECT_EQ(zantoWrongArgument, p.SetSerializedProjectionData(nullptr));
  EXPECT_FALSE(p.IsValid());
}

// --- The projection file ------------------------------------------------------------------------

class ProjectionFile : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time apart. Removing the folder first
  // clears what an aborted run under the same name may have left.
  void SetUp() override {
    // A parameterised test's name holds a '/': one folder per test, so the tear-down removes it.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = fs::path(::testing::TempDir()) /
          ("projection_file_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  static std::vector<unsigned char> Read(const fs::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
  }
  static void Write(const fs::path& f, const std::vector<unsigned char>& bytes) {
    std::ofstream out(f, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir;
};

TEST_F(ProjectionFile, SavingCreatesTheMissingFoldersAndTheFileLoadsBack) {
  Projection p(0);
  const std::vector<float> params = Ramp(3.0f);
  ASSERT_EQ(zantoSuccess, p.SetSerializedProjectionData(Record(params.data()).data()));
  const fs::path file = dir / "a" / "b" / "calibration.bin";
  ASSERT_EQ(zantoSuccess, p.SaveProjectionToFile(file.string()));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  ASSERT_EQ(476u, fs::file_size(file));

  // A second object, so that equal parameters can only have come from the file. 448 is 112 floats
  // of 4 bytes.
  Projection q(1);
  ASSERT_EQ(zantoSuccess, q.SetProjectionFromFile(file.string()));
  EXPECT_EQ(0, std::memcmp(params.data(), q.CurrentParams().p, 448));
  EXPECT_TRUE(q.IsCalibrationAvailable());
}

TEST_F(ProjectionFile, BackslashesSeparateTheFoldersToo) {
  Projection p(0);
  LoadRig(p);
  std::string path = dir.string() + "\\x\\y\\p.bin";
  // The separators of the temporary folder are turned as well, so the save has to split the path
  // at backslashes alone. The check then looks for the file under the ordinary path.
  for (char& c : path)
    if (c == '/') c = '\\';
  ASSERT_EQ(zantoSuccess, p.SaveProjectionToFile(path));
  EXPECT_TRUE(fs::exists(dir / "x" / "y" / "p.bin"));
}

TEST_F(ProjectionFile, AFolderWithADotEndsTheFolderCreation) {
  Projection p(0);
  LoadRig(p);
  // Creation stops at the component with the dot, so neither it nor the folder below it is made,
  // and the file has nowhere to go.
  EXPECT_EQ(zantoFailure, p.SaveProjectionToFile((dir / "v1.2" / "c" / "p.bin").string()));
  EXPECT_FALSE(fs::exists(dir / "v1.2"));
}

TEST_F(ProjectionFile, AComponentLongerThanTheFolderBoundIsRefusedNotCut) {
  Projection p(0);
  LoadRig(p);
  const std::string longName(600, 'f');
  EXPECT_EQ(zantoFailure, p.SaveProjectionToFile((dir / longName / "p.bin").string()));
  // Here the added components are short and the folder path as a whole is long: it grows by 7
  // characters at a time until it has at least 520.
  std::string deep = dir.string();
  while (deep.size() < 520) deep += "/deeper";
  EXPECT_EQ(zantoFailure, p.SaveProjectionToFile(deep + "/p.bin"));
}

TEST_F(ProjectionFile, SavingWithoutCalibrationLeavesAnExistingFileAlone) {
  const fs::path file = dir / "p.bin";
  Write(file, std::vector<unsigned char>(476, 0x5A));
  Projection p(0);
  // The refusal has to come before the file is opened for writing, since a truncating open would
  // already have emptied it.
  EXPECT_EQ(zantoFailure, p.SaveProjectionToFile(file.string()));
  EXPECT_EQ(std::vector<unsigned char>(476, 0x5A), Read(file));
}

struct BadFile {
  // Becomes the end of the test's name, so it must be unique in the list and hold only characters
  // googletest accepts there.
  const char* name;
  std::vector<unsigned char> bytes;
};

class ProjectionFileRefusal : public ProjectionFile,
                              public ::testing::WithParamInterface<BadFile> {};

TEST_P(ProjectionFileRefusal, IsRefusedAndTheCalibrationStays) {
  Projection p(0);
  // Gives the test something to lose: a bad file must be turned down before any of the current set
  // is overwritten.
  LoadRig(p);
  const fs::path file = dir / "bad.bin";
  Write(file, GetParam().bytes);
  EXPECT_EQ(zantoFailure, p.SetProjectionFromFile(file.string()));
  EXPECT_EQ(0, std::memcmp(RigParams(), p.CurrentParams().p, 448));
}

// Marker and length are those of a complete record, so the refusal cannot be put down to a short
// file or a missing marker.
std::vector<unsigned char> WithFirstByteZero() {
  std::vector<float> params(112, 1.0f);
  // A depth width of 1280 (0x500) starts the file with a zero byte.
  return Record(params.data(), 1280, 720);
}

// 347 bytes is one less than the older record needs. The 0x40 fill keeps the first byte from being
// zero, so that case does not overlap with the one before it.
INSTANTIATE_TEST_SUITE_P(
    Files, ProjectionFileRefusal,
    ::testing::Values(BadFile{"Empty", {}}, BadFile{"FirstByteZero", WithFirstByteZero()},
                      BadFile{"ShorterThanTheOlderRecord", std::vector<unsigned char>(347, 0x40)}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return std::string(info.param.name); });

TEST_F(ProjectionFile, AMissingFileIsRefused) {
  Projection p(0);
  EXPECT_EQ(zantoFailure, p.SetProjectionFromFile((dir / "none.bin").string()));
}

TEST_F(ProjectionFile, AShortFileIsReadZeroFilled) {
  Projection p(0);
  const std::vector<float> params = Ramp(1.0f);
  std::vector<unsigned char> bytes = Record(params.data());
  // 400 bytes are more than the 348 of the older record, so the file is not too short to load. The
  // parameters start at byte 28, which leaves (400 - 28) / 4 = 93 whole values, 0 to 92.
  bytes.resize(400);  // the parameters stop at byte 400: value 93 on
  const fs::path file = dir / "short.bin";
  Write(file, bytes);
  ASSERT_EQ(zantoSuccess, p.SetProjectionFromFile(file.string()));
  const TCalibrationParameters loaded = p.CurrentParams();
  EXPECT_EQ(params[92], loaded.p[92]);
  for (int i = 93; i < 112; ++i) EXPECT_EQ(0.0f, loaded.p[i]) << i;
}

}  // namespace
}  // namespace projtest
