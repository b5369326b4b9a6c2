// camsim_probe as the main job runs it: its answer to --help and to arguments it does not take,
// and what it finds of a camera served in this process.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "camsim/simulator.h"

namespace {

struct Result {
  int code;
  std::string output;  // standard output and standard error
};

Result Probe(const std::string& args) {
  const std::string cmd = std::string(CAMSIM_PROBE_EXECUTABLE) + " " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) r.output += buf.data();
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(CamsimProbe, HelpPrintsTheUsageAndSucceeds) {
  const Result r = Probe("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("usage: camsim_probe"), std::string::npos) << r.output;
}

TEST(CamsimProbe, AnArgumentItDoesNotTakeIsNamed) {
  const Result r = Probe("--cameras");
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("\"--cameras\""), std::string::npos) << r.output;
}

TEST(CamsimProbe, FindsTheCameraAndItsGvd) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  const Result r = Probe("");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("3 interfaces"), std::string::npos) << r.output;
}

}  // namespace
