// zanto_probe's command line: --help and arguments it does not take.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

tstest::CommandResult ZantoProbe(const std::string& args) {
  return tstest::RunCommand(std::string(ZANTO_PROBE_EXECUTABLE) + " " + args);
}

TEST(ZantoProbeUsage, HelpPrintsTheUsageAndSucceeds) {
  const tstest::CommandResult r = ZantoProbe("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("usage: zanto_probe"), std::string::npos) << r.output;
}

TEST(ZantoProbeUsage, AnArgumentItDoesNotTakeIsNamed) {
  const tstest::CommandResult r = ZantoProbe("--stream-ms 5");
  EXPECT_EQ(r.code, 2) << r.output;
  // The quotes are part of the search, so a usage text that merely mentions the option would not
  // pass: the message has to name the refused argument, and the status of 2 alone is not enough.
  EXPECT_NE(r.output.find("\"--stream-ms\""), std::string::npos) << r.output;
}

}  // namespace
