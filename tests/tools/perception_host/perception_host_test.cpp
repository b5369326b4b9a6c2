/*
 * Runs the perception host as a child process and judges it by its exit status and printed text.
 * The first test goes through the command line errors, the second through a full session with the
 * fake component: activate, start, receive, save a picture, stop, close. Runs of 0 seconds are
 * enough, because the component publishes its three frames inside Start. The expected numbers
 * repeat that component's constants, so the two must be changed together.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace {

// Runs the program (every run here lasts 0 s; `timeout` is the hang guard) and gives its output
// and status.
std::string RunHost(const std::string& args, int* status) {
  // On a hang, timeout ends the program and gives status 124, which none of the tests expects.
  tstest::CommandResult r =
      tstest::RunCommand("timeout 60 " + std::string(PERCEPTION_HOST) + " " + args);
  *status = r.code;
  return r.output;
}

TEST(PerceptionHostTest, UsageErrorsAndHelp) {
  struct Case {
    const char* args;
    int status;
    const char* text;
  } cases[] = {
      {"--help", 0, "usage: perception_host"},
      {"", 2, "--component is required"},
      {"--component", 2, "needs a value"},
      {"--component x --seconds -1", 2, "--seconds takes"},
      {"--component x --seconds 1x", 2, "--seconds takes"},
      {"--bogus", 2, "unknown option --bogus"},
      {"--component /nonexistent.so", 1, "load /nonexistent.so: 0x8007007E"},
  };
  // Status 2 marks a usage error. Status 1 means that the arguments were good but the work failed,
  // as with 0x8007007E, the code for a module that was not found.
  for (const auto& c : cases) {
    int status = -1;
    std::string out = RunHost(c.args, &status);
    EXPECT_EQ(status, c.status) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.args << "\n" << out;
  }
}

TEST(PerceptionHostTest, PrintsProvidersFramesAndWritesAPicture) {
  const std::string png = testing::TempDir() + "perception_host_frame.png";
  // Removes a picture left by an earlier run, so finding the file below proves that this run wrote
  // it.
  std::remove(png.c_str());
  int status = -1;
  std::string out =
      RunHost(std::string("--component ") + FAKE_COMPONENT + " --face-auth --png " + png, &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* line : {
           "activation: 0x00000000",
           "face authentication: 0x00000000, accepted",
           "start fake-ir: 0x00000000",
           "UpdateAvailabilityForProvider fake-ir available",
           "providers: 1",
           "provider fake-ir: kind Infrared, profile format 62 alpha 2 4x2 duration 166667 (60 "
           "fps)",
           "frames: 3",
           "stamp spacing (100 ns): min 166667, mean 166667, max 166667",
           "last frame: fake-ir format 62 4x2 duration 166667",
           "written",
           "stop fake-ir: 0x00000000",
           "face authentication stopped: 0x00000000",
           "close: 0x00000000",
           "can unload: S_OK",
       })
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char magic[4] = {};
  EXPECT_EQ(std::fread(magic, 1, 4, f), 4u);
  std::fclose(f);
  // A PNG begins with the byte 0x89 and then the letters PNG, so P is at index 1.
  EXPECT_EQ(magic[1], 'P');

  // The library loads but refuses the class name: 0x80040111 is CLASS_E_CLASSNOTAVAILABLE from its
  // DllGetActivationFactory.
  out = RunHost(std::string("--component ") + FAKE_COMPONENT + " --class Other.Class", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("activation: 0x80040111"), std::string::npos) << out;
}

}  // namespace
