// The tool log under a fixed clock: the folder and file name, the line form with and without a
// source position, the scope trace, and the ways opening fails. Each test is a process of its own,
// so each has a fresh process-wide log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/paths.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/tool_log.h"

namespace {

// Each byte becomes one UTF-16 unit with no decoding, so this holds for ASCII paths only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ToolLogFile : public testing::Test {
 protected:
  void SetUp() override {
    // The expected file name and lines spell out clock times, so the zone is pinned first; tzset
    // makes the C library take up the new TZ value.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2024-01-01 05:52:44.007
    clock.Advance(((5 * 60 + 52) * 60 + 44) * 1000ull + 7);
  }
  tstest::TestClockScope clock;
  const std::string root = platform::SystemRoot();
};

TEST_F(ToolLogFile, MakesTheMissingFoldersAndNamesTheFileByTheTime) {
  const int level = 1;
  ASSERT_EQ(ToolLog::Instance().Open(level, Wide(root + "/new/deeper").c_str()), 0);
  const std::string file = root + "/new/deeper/FlashtoolLogDir/2024-01-01-05_52_44_007_Log.log";
  ASSERT_TRUE(std::filesystem::exists(file));
  // The path is cut to engine.cpp at a backslash here and at a slash in the next call, so both
  // separators must be understood.
  ToolLog::Instance().Log(50, "an error", "C:\\src\\tool\\engine.cpp", 223, "int Engine::Run()");
  // A full second moves 44 to 45 and leaves the milliseconds at 7, which tells the later lines
  // apart from the first.
  clock.Advance(1000);
  ToolLog::Instance().Log(1, "two\nlines", "/src/tool/engine.cpp", 7, "f");
  { ToolScopeTrace trace("void Scope()"); }
  ToolLog::Instance().Write(0, "below the threshold");
  // The file is read while the log is still open, so the lines must have reached it by now. Times
  // in a line are not zero-padded (5:52:44:7), unlike those in the file name (05_52_44_007).
  EXPECT_EQ(ReadAll(file),
            "2024-1-1 5:52:44:7 engine.cpp\t int Engine::Run():223\tan error\n"
            "2024-1-1 5:52:45:7 engine.cpp\t f:7\ttwo\nlines\n"
            "2024-1-1 5:52:45:7 void Scope() Entered\n"
            "2024-1-1 5:52:45:7 void Scope() Completed\n");
}

TEST_F(ToolLogFile, StaysClosedAtLevel1000) {
  const int closed = 1000;
  // Open reports success at this level although it opens nothing and makes no folder, so callers
  // cannot take 0 to mean that a file exists.
  ASSERT_EQ(ToolLog::Instance().Open(closed, Wide(root + "/quiet").c_str()), 0);
  ToolLog::Instance().Log(50, "dropped", "f.cpp", 1, "f");
  EXPECT_FALSE(ToolLog::Instance().IsOpen());
  EXPECT_FALSE(std::filesystem::exists(root + "/quiet"));
}

TEST_F(ToolLogFile, ARelativeFolderWithoutItsParentFails) {
  const int level = 1;
  testing::internal::CaptureStdout();
  // Missing parents are not made for this relative path, in contrast to the absolute path of the
  // first test; the result is -2 and a message on stdout.
  EXPECT_EQ(ToolLog::Instance().Open(level, u"missing\\parent"), -2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Log Failure: One or more intermediate directories of log do not exist\n");
  EXPECT_FALSE(ToolLog::Instance().IsOpen());
}

TEST_F(ToolLogFile, AFolderThatCannotTakeTheFileLeavesTheLogClosed) {
  const int level = 1;
  std::filesystem::create_directories(root + "/locked/FlashtoolLogDir");
  // A folder where the file's name is taken by a folder: the stream cannot open it.
  std::filesystem::create_directories(root +
                                      "/locked/FlashtoolLogDir/2024-01-01-05_52_44_007_Log.log");
  EXPECT_EQ(ToolLog::Instance().Open(level, Wide(root + "/locked").c_str()), -1);
  EXPECT_FALSE(ToolLog::Instance().IsOpen());
}

// The second Open returns 0 but ignores its folder: the lines keep going to the file under /one,
// filtered by the new level 50, so a level 1 line is dropped and a level 50 line passes.
TEST_F(ToolLogFile, ASecondOpenOnlyChangesTheLevel) {
  int level = 1;
  ASSERT_EQ(ToolLog::Instance().Open(level, Wide(root + "/one").c_str()), 0);
  level = 50;
  ASSERT_EQ(ToolLog::Instance().Open(level, Wide(root + "/two").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(root + "/two"));
  ToolLog::Instance().Write(1, "dropped");
  ToolLog::Instance().Write(50, "kept");
  EXPECT_EQ(ReadAll(root + "/one/FlashtoolLogDir/2024-01-01-05_52_44_007_Log.log"),
            "2024-1-1 5:52:44:7 kept\n");
}

}  // namespace
