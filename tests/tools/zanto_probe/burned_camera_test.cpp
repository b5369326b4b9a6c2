// zanto_probe's flows against an in-process camsim camera whose stored state the firmware tool's
// burn left behind: a generation-1.0 camera at firmware 3.7.1.0 that keeps its generation-1.0
// calibration table, which the library then reads as a later generation's. The UV map it
// computes holds NaN; the probe opens, streams and closes the camera twice as zanto_probe does,
// and its pictures leave those pixels unmapped rather than look them up in the colour image.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "camsim/simulator.h"
#include "tools/zanto_probe/mapping_flow.h"
#include "tools/zanto_probe/probe_flow.h"

namespace {

TEST(ZantoProbeBurnedCamera, IsProbedStreamedAndPictured) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0A66);
  std::string error;
  ASSERT_TRUE(sim.model().SetState(camera, "firmware_version", "3.7.1.0", &error)) << error;
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("burned_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);

  zanto_probe::Options probe;
  probe.streamMs = 200;
  // The frames asked for are waited for by count: a busy machine or a sanitizer slows them.
  probe.graceMs = 60000;
  std::ostringstream out, err;
  ASSERT_EQ(0, zanto_probe::Run(probe, out, err)) << err.str() << out.str();
  ASSERT_NE(std::string::npos, out.str().find("Firmware 3.7.1.0")) << out.str();
  ASSERT_NE(std::string::npos, out.str().find("Camera closed")) << out.str();

  zanto_probe::MappingOptions options;
  options.frames = 4;
  options.pictureFolder = folder.string();
  zanto_probe::MappingSummary summary;
  ASSERT_EQ(0, zanto_probe::RunMapping(options, out, err, &summary)) << err.str() << out.str();
  EXPECT_GE(summary.depthFrames, 4u);
  EXPECT_EQ(4, summary.pictures);
  for (const char* name : {"depth.png", "infrared.png", "colour.png", "colour_on_depth.png"})
    EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
  std::filesystem::remove_all(folder);
}

}  // namespace
