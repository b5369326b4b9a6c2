// The probe's pictures: both aligned images written as PNG files of the right sizes, and the
// frames it cannot take refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "service/libnox_camera_zanto/projection.h"
#include "tools/nox_projection_probe/projection_probe.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace projtest {
namespace {

namespace fs = std::filesystem;

// Width and height from a PNG file's IHDR chunk.
std::pair<int, int> PngSize(const fs::path& path) {
  // A PNG starts with an 8-byte signature, then the chunk's 4-byte length and 4-byte type. Width
  // is therefore at offset 16 and height at 20, both big-endian, and 24 bytes are enough.
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> head(24);
  in.read(reinterpret_cast<char*>(head.data()), 24);
  auto be = [&](int at) {
    return head[at] << 24 | head[at + 1] << 16 | head[at + 2] << 8 | head[at + 3];
  };
  return {be(16), be(20)};
}

class ProjectionProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder, which
    // TearDown deletes.
    folder_ = fs::temp_directory_path() / ("projection_probe_" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    // The calibration is for 80x60 depth and 192x108 colour. The frames in the tests must match
    // these sizes to be aligned.
    bytes_ = Serialized(Block(SimpleParams(), 80, 60, 192, 108), 0);
    QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes_.size()));
    ASSERT_EQ(0, projection_->SetProfile(&profile, bytes_.data()));
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<zanto::Projection> projection_ =
      std::make_unique<zanto::Projection>(zanto::ProbeSession());
  fs::path folder_;
  std::vector<unsigned char> bytes_;
};

TEST_F(ProjectionProbe, WritesBothAlignedImages) {
  // The pitches below are in bytes: 80 pixels of 2 bytes give 160 for depth, and 192 pixels of 2
  // bytes give 384 for YUY2.
  std::vector<uint16_t> depth(80 * 60, 600);
  std::vector<uint8_t> yuy2(192 * 108 * 2, 128);
  const zanto::ProbeFrame d{80, 60, QVRImage::PIXEL_FORMAT_DEPTH, 160,
                            reinterpret_cast<const uint8_t*>(depth.data())};
  const zanto::ProbeFrame c{192, 108, QVRImage::PIXEL_FORMAT_YUY2, 384, yuy2.data()};
  ASSERT_EQ(0, zanto::WriteAlignedProbeImages(*projection_, d, c, folder_.string()));
  // An aligned image takes the size of the picture it is laid on: colour on depth is 80x60, depth
  // on colour 192x108.
  EXPECT_EQ(std::make_pair(80, 60), PngSize(folder_ / "service_colour_on_depth.png"));
  EXPECT_EQ(std::make_pair(192, 108), PngSize(folder_ / "service_depth_on_colour.png"));
}

TEST_F(ProjectionProbe, RefusesWhatItCannotTake) {
  std::vector<uint16_t> depth(80 * 60, 600);
  std::vector<uint8_t> rgb(192 * 108 * 3);
  const zanto::ProbeFrame d{80, 60, QVRImage::PIXEL_FORMAT_DEPTH, 160,
                            reinterpret_cast<const uint8_t*>(depth.data())};
  const zanto::ProbeFrame c{192, 108, QVRImage::PIXEL_FORMAT_RGB24, 576, rgb.data()};
  // A colour frame in the depth frame's place is refused by its format.
  EXPECT_EQ(-2, zanto::WriteAlignedProbeImages(*projection_, c, c, folder_.string()));
  // A row of 192 RGB24 pixels needs 576 bytes, so a pitch of 100 cannot be right.
  const zanto::ProbeFrame shortPitch{192, 108, QVRImage::PIXEL_FORMAT_RGB24, 100, rgb.data()};
  EXPECT_EQ(-2, zanto::WriteAlignedProbeImages(*projection_, d, shortPitch, folder_.string()));
  // The frames are good here; the folder does not exist and is not created, so writing the picture
  // is what fails.
  EXPECT_EQ(-401,
            zanto::WriteAlignedProbeImages(*projection_, d, c, (folder_ / "missing").string()));
  // A depth frame of another size than the calibration's: no aligned image.
  const zanto::ProbeFrame small{40, 30, QVRImage::PIXEL_FORMAT_DEPTH, 80,
                                reinterpret_cast<const uint8_t*>(depth.data())};
  // Format and pitch agree with each other (40 * 2 = 80), so the frame gets past the -2 checks and
  // fails only at the alignment.
  EXPECT_EQ(-101, zanto::WriteAlignedProbeImages(*projection_, small, c, folder_.string()));
}

}  // namespace
}  // namespace projtest
