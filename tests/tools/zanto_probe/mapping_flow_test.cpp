// The probe's mapping flow against an in-process camsim: depth with infrared, UV map and
// vertices beside colour arrive, the calibration loads from the camera, most of the scene lands
// in the colour image, and the four pictures are written.
#include "tools/zanto_probe/mapping_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "camsim/simulator.h"

namespace {

TEST(ZantoProbeMapping, StreamsMapsAndPicturesTheSimulatedCamera) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("mapping_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  zanto_probe::MappingOptions options;
  options.frames = 4;
  options.pictureFolder = folder.string();
  std::ostringstream out, err;
  zanto_probe::MappingSummary summary;
  ASSERT_EQ(0, zanto_probe::RunMapping(options, out, err, &summary)) << err.str() << out.str();
  EXPECT_TRUE(summary.calibration);
  EXPECT_GE(summary.depthFrames, 4u);
  EXPECT_GE(summary.colorFrames, 1u);
  EXPECT_GT(summary.measuredShare, 0.99);
  EXPECT_GT(summary.mappedShare, 0.5);
  EXPECT_GT(summary.centreDepthMm, 0);
  EXPECT_FLOAT_EQ(summary.centreDepthMm, summary.centreVertex[2]);
  EXPECT_EQ(4, summary.pictures);
  for (const char* name : {"depth.png", "infrared.png", "colour.png", "colour_on_depth.png"})
    EXPECT_GT(std::filesystem::file_size(folder / name), 1000u) << name;
  std::filesystem::remove_all(folder);
}

}  // namespace
