// camsim_probe as the main job runs it: its answer to --help and to arguments it does not take,
// and what it finds of a camera served in this process.
#include <gtest/gtest.h>

#include <string>

#include "camsim/simulator.h"
#include "tests/support/test_support.h"

namespace {

tstest::CommandResult Probe(const std::string& args) {
  return tstest::RunCommand(std::string(CAMSIM_PROBE_EXECUTABLE) + " " + args);
}

TEST(CamsimProbe, HelpPrintsTheUsageAndSucceeds) {
  const tstest::CommandResult r = Probe("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("usage: camsim_probe"), std::string::npos) << r.output;
}

TEST(CamsimProbe, AnArgumentItDoesNotTakeIsNamed) {
  const tstest::CommandResult r = Probe("--cameras");
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("\"--cameras\""), std::string::npos) << r.output;
}

TEST(CamsimProbe, FindsTheCameraAndItsGvd) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  const tstest::CommandResult r = Probe("");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("3 interfaces"), std::string::npos) << r.output;
}

}  // namespace
