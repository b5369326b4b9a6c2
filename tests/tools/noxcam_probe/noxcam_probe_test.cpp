// noxcam_probe, the service's camera binding over ZANTO_DLL as the main job runs it: in a process
// of its own against camsim in another, it finds, opens and reads the generation-1.0 camera and
// streams each set, and says so; without the camera it fails; it answers --help.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/camsim_process.h"
#include "tests/support/test_support.h"

namespace {

class NoxcamProbe : public testing::Test {
 protected:
  void SetUp() override {
    camsim = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
  }
  // Cameras are kept in the system root: the next test starts without this one's.
  void TearDown() override {
    for (const std::string& id : added) tstest::RunCamsim(CAMSIM_EXECUTABLE, "remove " + id);
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }
  void Add(const std::string& productId) {
    added.push_back(tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, productId));
  }
  static tstest::CommandResult Probe(const std::string& args = "") {
    return tstest::RunCommand(std::string("timeout 120 ") + NOXCAM_PROBE + args);
  }
  std::unique_ptr<tstest::ChildProcess> camsim;
  std::vector<std::string> added;
};

TEST_F(NoxcamProbe, RunsTheScenarioOnAGeneration10Camera) {
  Add("0A66");
  const tstest::CommandResult probe = Probe(" --frames 8");
  EXPECT_EQ(probe.code, 0) << probe.output;
  const char* lines[] = {
      "AllCamerasExist: yes, panel 4",
      "camera: Kolva(R) Tessaview(TM) 3D Camera, firmware ",
      "property colour brightness: 0 (range -64 to 64, step 1, default 0, auto no)\n",
      "property depth unit: 31.25\n",
      "SetProperty colour brightness -63: read back -63",
      "IRLEM: set 1, read 1; set 0, read 0\n",
      "calibration: 476 bytes (476 read)",
      "stream (Depth,IR): 8 frames of Depth 640x480 + IR 640x480, 0 failed",
      "stream (Color): 8 frames of Color 640x480, 0 failed",
      "stream (Color,Depth,IR): 8 frames of Color 640x480 + Depth 640x480 + IR 640x480, 0 failed",
      "frames in the probe's buffers 8; buffers announced 50, handed out 50, given back 50\n",
      "\ndone\n",
  };
  for (const char* line : lines) {
    EXPECT_NE(probe.output.find(line), std::string::npos) << line << "\n" << probe.output;
  }
}

TEST_F(NoxcamProbe, FailsWithoutACameraOfItsGeneration) {
  Add("0AA3");
  const tstest::CommandResult probe = Probe();
  EXPECT_EQ(probe.code, 1) << probe.output;
  EXPECT_NE(probe.output.find("AllCamerasExist: not all"), std::string::npos) << probe.output;
}

TEST_F(NoxcamProbe, AnswersHelpAndRefusesBadArguments) {
  struct Case {
    const char* args;
    int code;
  };
  const Case cases[] = {{" --help", 0},   {" --bogus", 2},       {" --frames 0", 2},
                        {" --frames", 2}, {" --frames 1001", 2}, {" --frames 5x", 2}};
  for (const Case& c : cases) {
    const tstest::CommandResult r = tstest::RunCommand(std::string(NOXCAM_PROBE) + c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.output;
  }
}

}  // namespace
