// zanto_probe's command line: --help and arguments it does not take.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct Result {
  int code;
  std::string output;  // standard output and standard error
};

Result ZantoProbe(const std::string& args) {
  const std::string cmd = std::string(ZANTO_PROBE_EXECUTABLE) + " " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf;
  while (std::fgets(buf.data(), buf.size(), p)) r.output += buf.data();
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ZantoProbeUsage, HelpPrintsTheUsageAndSucceeds) {
  const Result r = ZantoProbe("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("usage: zanto_probe"), std::string::npos) << r.output;
}

TEST(ZantoProbeUsage, AnArgumentItDoesNotTakeIsNamed) {
  const Result r = ZantoProbe("--stream-ms 5");
  EXPECT_EQ(r.code, 2) << r.output;
  EXPECT_NE(r.output.find("\"--stream-ms\""), std::string::npos) << r.output;
}

}  // namespace
