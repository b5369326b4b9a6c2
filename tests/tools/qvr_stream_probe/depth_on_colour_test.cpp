// The main job's two pictures of the depth frame on the colour pixels, of one still moment of
// camsim's scene: the SDK application's (qvr_stream_probe, through the camera module's
// projection, the camera served by TessaviewNox) and the service's projection probe's
// (nox_projection_probe, on the camera through the older library) are the same picture.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/service/daemon_over_camsim.h"

namespace {

struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

Grey ReadGrey(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Grey grey;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return grey;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return grey;
  grey.width = static_cast<int>(image.width);
  grey.height = static_cast<int>(image.height);
  grey.pixels = std::move(pixels);
  return grey;
}

class DepthOnColour : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    // One moment of the ball's orbit for both pictures, and the camera at the temperatures it was
    // calibrated at: the thermal model then moves no focal length, whichever process reads the
    // calibration when.
    for (const char* state :
         {"video.scene_time_us 1000000", "fw.mems_temp 4250", "fw.ir_temp 35"}) {
      ASSERT_EQ(tstest::RunCamsim(CAMSIM_EXECUTABLE, std::string("state cam0 ") + state).code, 0);
    }
  }
  void TearDown() override { daemon_.TearDownAll(); }
  tstest::DaemonOverCamsim daemon_;
};

TEST_F(DepthOnColour, TheApplicationsPictureIsTheServicesPicture) {
  const std::string root = std::getenv("TESSAVIEW_ROOT");
  // The service's projection over the camera itself, before the service holds it.
  const tstest::CommandResult service =
      tstest::RunCommand(std::string("timeout 120 ") + NOX_PROJECTION_PROBE);
  ASSERT_EQ(service.code, 0) << service.output;
  daemon_.Register();
  ASSERT_FALSE(HasFatalFailure());
  const std::string folder = root + "/sdk_app";
  ASSERT_EQ(tstest::RunCommand("mkdir -p '" + folder + "'").code, 0);
  // The proxy/stub library registered first, as the installer does: the probe uses that.
  const tstest::CommandResult app = tstest::RunCommand(
      std::string("timeout 120 ") + QVR_STREAM_PROBE + " --ms 300 --streams 3 --png '" + folder +
      "' --ps '" + TS_PS_LIBRARY + "'");
  ASSERT_EQ(app.code, 0) << app.output;
  EXPECT_NE(app.output.find("depth on colour: picture " + folder + "/sdk_app_depth_on_colour.png"),
            std::string::npos)
      << app.output;

  const Grey expected = ReadGrey(root + "/service_depth_on_colour.png");
  const Grey got = ReadGrey(folder + "/sdk_app_depth_on_colour.png");
  ASSERT_GT(expected.width, 0);
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  size_t differing = 0, covered = 0;
  for (size_t i = 0; i < got.pixels.size(); ++i) {
    differing += std::abs(got.pixels[i] - expected.pixels[i]) > 1;
    covered += expected.pixels[i] != 0;
  }
  // The same frame through the same calibration: the same pixels, but for the rounding of the
  // grey and what another processor level's rounding may move (at most 1 %).
  EXPECT_LE(differing, got.pixels.size() / 100) << differing << " of " << got.pixels.size();
  EXPECT_GT(covered, got.pixels.size() / 4);
}

}  // namespace
