// The library log: its dated file, line layout, directory moves and the level scale.
// With AddressSanitizer, GCC 12 warns that std::regex's own std::function members may be used
// uninitialised: a false positive inside libstdc++, so it is off for this file in that build.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <log4cxx/fileappender.h>
#include <log4cxx/logmanager.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/base/text_conversion.h"
#include "platform/win32/paths.h"

using namespace Zanto;
namespace fs = std::filesystem;

namespace {

// Runs LogService against real files and the real log4cxx state. Each test works in a directory
// named after it, triggers file creation through a level, directory or stop call, then finds the
// log by its dated name and reads it back. The service and the log4cxx loggers are shared by the
// whole process, so the fixture tears both down after each test. The path, file name and claiming
// helpers are also tested directly.
const std::regex kDatedName(R"(\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2}_\d{3}_Log\.log)");

class LogServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(platform::SystemRoot()) / "cwd" / info->name();
    // The name of a parameterised test contains a slash, as in ActiveLevelMapsOntoLog4cxx/DEBUG,
    // so more than one directory level may have to be made.
    fs::create_directories(dir_);
    // Until a log directory is set, the service writes to the current directory, so this keeps the
    // files of one test away from the next.
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // Leave log4cxx as a new process would find it.
    LogService::DestroyInstance();
    // Destroying the service leaves its file appender on the logger. Without this reset the next
    // test would find that appender, and any level set on the logger, still in place.
    log4cxx::LogManager::resetConfiguration();
  }

  static std::vector<fs::path> LogFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    // A missing directory counts as one without logs; directory_iterator would throw on it.
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      // The whole name has to match, so a file with a number before _Log.log, such as one ending
      // in _2_Log.log, is not listed.
      if (std::regex_match(entry.path().filename().string(), kDatedName))
        files.push_back(entry.path());
    }
    return files;
  }
  // The appender still has the file open when tests read it, so the checks count on each line
  // being flushed as it is written. A file that cannot be opened reads as empty text.
  static std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static log4cxx::LoggerPtr Logger() { return LogService::Instance().GetLogger(); }

  fs::path dir_;
};

// A new service starts at level Info but inactive, so that level is only a stored value until
// StartLogging is called.
TEST_F(LogServiceTest, ProcessWideServiceUsesTheLibraryLogger) {
  EXPECT_EQ(Logger()->getName(), "ZANTO_DLL");
  EXPECT_EQ(&LogService::Instance(), &LogService::Instance());
  EXPECT_EQ(LogService::Instance().GetLevel(), LogLevel_Info);
  EXPECT_FALSE(LogService::Instance().IsActive());
}

TEST_F(LogServiceTest, FirstLevelCreatesTheDatedFileInTheCurrentDirectory) {
  LogService& log = LogService::Instance();
  EXPECT_FALSE(log.HasFileAppender());
  EXPECT_EQ(log.SetLogLevel(LogLevel_Error), zantoSuccess);
  EXPECT_TRUE(log.HasFileAppender());
  EXPECT_EQ(LogFiles(dir_).size(), 1u);
  // Inactive: the level is stored, the logger keeps what log4cxx gave it.
  EXPECT_EQ(log.GetLevel(), LogLevel_Error);
  // A null level in log4cxx means that the logger inherits the level of its parent.
  EXPECT_EQ(Logger()->getLevel(), nullptr);
}

TEST_F(LogServiceTest, LinesFollowTheLibraryLayout) {
  LogService& log = LogService::Instance();
  // Started first, so that SetLogLevel changes the log4cxx logger and not just the stored level.
  log.StartLogging();
  log.SetLogLevel(LogLevel_Debug);
  // The log statement has to stay on the very next line, because the expected layout contains this
  // number.
  const int line = __LINE__ + 1;
  ZLOG_DEBUG("layout check " << 42 << " " << zantoFailure);
  const auto files = LogFiles(dir_);
  ASSERT_EQ(files.size(), 1u);
  const std::string text = Read(files[0]);
  const std::regex layout(
      R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} DEBUG \S+ \[[^\]]*\] \(log_service_test\.cpp:)" +
      std::to_string(line) + R"(, TestBody\) - layout check 42 zantoFailure\n)");
  EXPECT_TRUE(std::regex_search(text, layout)) << text;
}

// The two flags say which probe lines must reach the file: from WARN upwards the info line is
// dropped, and only OFF drops the fatal line too.
struct LevelCase {
  TLogLevel level;
  const char* log4cxxLevel;
  bool infoWritten;
  bool fatalWritten;
};

class LogLevelTest : public LogServiceTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevelTest, ActiveLevelMapsOntoLog4cxx) {
  LogService& log = LogService::Instance();
  log.StartLogging();
  EXPECT_EQ(log.SetLogLevel(GetParam().level), zantoSuccess);
  ASSERT_NE(Logger()->getLevel(), nullptr);
  EXPECT_EQ(Logger()->getLevel()->toString(), GetParam().log4cxxLevel);
  ZLOG_INFO("info line");
  ZLOG_FATAL("fatal line");
  const auto files = LogFiles(dir_);
  // The file is made for OFF as well; it just receives neither line.
  ASSERT_EQ(files.size(), 1u);
  const std::string text = Read(files[0]);
  EXPECT_EQ(text.find("info line") != std::string::npos, GetParam().infoWritten);
  EXPECT_EQ(text.find("fatal line") != std::string::npos, GetParam().fatalWritten);
}

INSTANTIATE_TEST_SUITE_P(Scale, LogLevelTest,
                         testing::Values(LevelCase{LogLevel_Debug, "DEBUG", true, true},
                                         LevelCase{LogLevel_Info, "INFO", true, true},
                                         LevelCase{LogLevel_Warning, "WARN", false, true},
                                         LevelCase{LogLevel_Error, "ERROR", false, true},
                                         LevelCase{LogLevel_Fatal, "FATAL", false, true},
                                         LevelCase{LogLevel_Off, "OFF", false, false}),
                         [](const testing::TestParamInfo<LevelCase>& info) {
                           // This name becomes the last part of the test name and so of the test's
                           // directory, which keeps the files of the cases apart.
                           return std::string(info.param.log4cxxLevel);
                         });

// Value 7 is accepted and GetLevel returns it, but the logger has no matching level and keeps
// WARN. After such a call the stored level and the applied one differ.
TEST_F(LogServiceTest, LevelOutsideTheScaleIsStoredButNotApplied) {
  LogService& log = LogService::Instance();
  log.StartLogging();
  log.SetLogLevel(LogLevel_Warning);
  EXPECT_EQ(log.SetLogLevel(static_cast<TLogLevel>(7)), zantoSuccess);
  EXPECT_EQ(log.GetLevel(), 7);
  EXPECT_EQ(Logger()->getLevel()->toString(), "WARN");
}

TEST_F(LogServiceTest, StopThenStartStaysOff) {
  LogService& log = LogService::Instance();
  EXPECT_EQ(log.StopLogging(), zantoSuccess);
  // Stopping a service without a file still makes the (empty) file.
  EXPECT_EQ(LogFiles(dir_).size(), 1u);
  EXPECT_FALSE(log.IsActive());
  EXPECT_EQ(log.StartLogging(), zantoSuccess);
  // Starting again makes the service active but does not bring back a level. The logger stays OFF
  // until the next SetLogLevel.
  EXPECT_EQ(Logger()->getLevel()->toString(), "OFF");
  log.SetLogLevel(LogLevel_Debug);
  EXPECT_EQ(Logger()->getLevel()->toString(), "DEBUG");
}

// The null check has to come before the file is made, since a refused call must leave nothing on
// disk.
TEST_F(LogServiceTest, NullDirectoryIsRefusedAndCreatesNoFile) {
  EXPECT_EQ(LogService::Instance().SetLogDirectory(nullptr), zantoNullArgument);
  EXPECT_FALSE(LogService::Instance().HasFileAppender());
  EXPECT_TRUE(LogFiles(dir_).empty());
}

TEST_F(LogServiceTest, FileMovesWithItsContentAndLaterLinesFollow) {
  const fs::path d = dir_ / "D";
  const fs::path e = dir_ / "E";
  fs::create_directories(d);
  fs::create_directories(e);
  LogService& log = LogService::Instance();
  log.StartLogging();
  // There is no file yet, so this call makes it in D straight away, and the SetLogLevel that
  // follows must not add one in the current directory.
  ASSERT_EQ(log.SetLogDirectory(Utf8ToWide(d.string()).c_str()), zantoSuccess);
  log.SetLogLevel(LogLevel_Info);
  ZLOG_INFO("first line");
  const auto inD = LogFiles(d);
  ASSERT_EQ(inD.size(), 1u);
  EXPECT_TRUE(LogFiles(dir_).empty());

  // Now a file exists, so changing the directory moves it along with the line already written, and
  // logging goes on in the moved file.
  ASSERT_EQ(log.SetLogDirectory(Utf8ToWide(e.string()).c_str()), zantoSuccess);
  ZLOG_INFO("second line");
  EXPECT_TRUE(LogFiles(d).empty());
  const auto inE = LogFiles(e);
  ASSERT_EQ(inE.size(), 1u);
  EXPECT_EQ(inE[0].filename(), inD[0].filename());
  const std::string text = Read(inE[0]);
  const size_t first = text.find("first line");
  ASSERT_NE(first, std::string::npos);
  // The search starts at the first line, which shows that the second was appended after it and
  // that the move did not start an empty file.
  EXPECT_NE(text.find("second line", first), std::string::npos);
}

// A path with a drive letter is mapped below the system root: the drive C: becomes the folder C
// there, and the backslashes become directory levels.
TEST_F(LogServiceTest, WindowsFolderOfTheSystemLivesUnderTheSystemRoot) {
  const fs::path target = fs::path(platform::SystemRoot()) / "C" / "Kolva" / "Zanto" / "DLL";
  fs::create_directories(target);
  LogService& log = LogService::Instance();
  log.SetLogLevel(LogLevel_Info);
  ASSERT_EQ(LogFiles(dir_).size(), 1u);
  EXPECT_EQ(log.SetLogDirectory(u"C:\\Kolva\\Zanto\\DLL"), zantoSuccess);
  EXPECT_TRUE(LogFiles(dir_).empty());
  EXPECT_EQ(LogFiles(target).size(), 1u);
}

// 1000 units of directory are already too long before a separator and a file name are added. The
// refusal is checked twice, first without a file, where none may appear, and then with one, which
// must stay where it is.
TEST_F(LogServiceTest, PathThatDoesNotFitIsRefusedAndChangesNothing) {
  const std::u16string longDir(1000, u'x');
  LogService& log = LogService::Instance();
  EXPECT_EQ(log.SetLogDirectory(longDir.c_str()), zantoWrongArgument);
  EXPECT_FALSE(log.HasFileAppender());
  log.SetLogLevel(LogLevel_Info);
  const auto files = LogFiles(dir_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(log.SetLogDirectory(longDir.c_str()), zantoWrongArgument);
  EXPECT_EQ(LogFiles(dir_), files);
}

TEST_F(LogServiceTest, CombinePathInsertsOneSeparatorAndStaysInItsBuffer) {
  EXPECT_EQ(CombinePath(u"", u"f.log"), u"f.log");
  EXPECT_EQ(CombinePath(u"C:\\Dir", u"f.log"), u"C:\\Dir\\f.log");
  EXPECT_EQ(CombinePath(u"C:\\Dir\\", u"f.log"), u"C:\\Dir\\f.log");
  EXPECT_EQ(CombinePath(u".", u"f.log"), u".\\f.log");
  // 999 units and the terminator fit; one more does not.
  EXPECT_EQ(CombinePath(std::u16string(993, u'd'), u"f.log").size(), 999u);
  // 994 + 1 + 5 = 1000 leaves no room for the terminator, and the empty result is how the caller
  // learns of it.
  EXPECT_TRUE(CombinePath(std::u16string(994, u'd'), u"f.log").empty());
}

TEST_F(LogServiceTest, FileNamePatternGivesTheLocalTime) {
  EXPECT_TRUE(std::regex_match(FormatLogFileName(kLogFileNamePattern), kDatedName));
  // A text without a date pattern comes back unchanged.
  EXPECT_EQ(FormatLogFileName("plain.log"), "plain.log");
}

// The dated name a file made at `t` gets (local time, as the pattern gives it).
std::string DatedNameAt(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Only the part within the second is kept: 1700000000123 ms leaves 123, which the name shows as
  // _123_.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
  char name[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The zero-padded fields
  // make a name of 31 characters, well within the buffer.
  std::snprintf(name, sizeof name, "%04d-%02d-%02d_%02d_%02d_%02d_%03d_Log.log",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms.count()));
  return name;
}

TEST_F(LogServiceTest, AFileOfTheSameMillisecondFromAnotherProcessIsLeftToIt) {
  // Another process started in this very millisecond (whichever it turns out to be) and made its
  // file first.
  const auto now = std::chrono::system_clock::now();
  std::vector<fs::path> others;
  // Takes 3010 names, from 10 ms before now to 2999 ms after it. The service must pick its name
  // inside that span, and writing these files already uses up part of it.
  for (int ms = -10; ms < 3000; ++ms) {
    others.push_back(dir_ / DatedNameAt(now + std::chrono::milliseconds(ms)));
    std::ofstream(others.back()) << "the other process\n";
  }
  LogService& log = LogService::Instance();
  ASSERT_EQ(log.SetLogDirectory(u""), zantoSuccess);
  ZLOG_ERROR("this process");
  // Each of the other files must still hold exactly its one line: neither emptied nor appended to.
  for (const fs::path& other : others) ASSERT_EQ(Read(other), "the other process\n") << other;
  // The number goes in before _Log.log, and the first one used is 2.
  const std::regex suffixed(R"(\d{4}-\d{2}-\d{2}_\d{2}_\d{2}_\d{2}_\d{3}_2_Log\.log)");
  std::vector<fs::path> mine;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (std::regex_match(entry.path().filename().string(), suffixed)) mine.push_back(entry.path());
  }
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_NE(Read(mine[0]).find("this process"), std::string::npos);
}

// Claiming has to create the file, because that is how the next call sees the name as taken. Three
// calls with one name give the plain name, then _2 and _3.
TEST_F(LogServiceTest, ClaimingATakenNameTakesTheNextSuffix) {
  const std::string first = (dir_ / "2024-01-01_00_00_00_000_Log.log").string();
  EXPECT_EQ(ClaimLogFile(first), first);
  EXPECT_EQ(ClaimLogFile(first), (dir_ / "2024-01-01_00_00_00_000_2_Log.log").string());
  EXPECT_EQ(ClaimLogFile(first), (dir_ / "2024-01-01_00_00_00_000_3_Log.log").string());
  const std::string nowhere = (dir_ / "no/such/dir/2024-01-01_00_00_00_000_Log.log").string();
  // In a directory that does not exist no file can be made, so the name is returned as it was
  // instead of trying further numbers.
  EXPECT_EQ(ClaimLogFile(nowhere), nowhere);
}

// The file appender belongs to the log4cxx logger and survives the service. A new service must
// recognise it, or the next SetLogLevel would make a second file. The active state is not carried
// over.
TEST_F(LogServiceTest, ServiceMadeAgainFindsTheFileStillAttached) {
  LogService::Instance().SetLogLevel(LogLevel_Info);
  ASSERT_EQ(LogFiles(dir_).size(), 1u);
  LogService::DestroyInstance();
  LogService& again = LogService::Instance();
  EXPECT_TRUE(again.HasFileAppender());
  EXPECT_FALSE(again.IsActive());
  again.SetLogLevel(LogLevel_Info);
  EXPECT_EQ(LogFiles(dir_).size(), 1u);
}

// Both services work on the one log4cxx logger named FwLogDir. A file made through the first is
// therefore seen by the second, and a move through the second moves that same file.
TEST_F(LogServiceTest, ServicesOfOneNameShareTheirFile) {
  LogService first(u"FwLogDir");
  LogService second(u"FwLogDir");
  first.SetLogLevel(LogLevel_Info);
  EXPECT_TRUE(second.HasFileAppender());
  const fs::path moved = dir_ / "fw";
  fs::create_directories(moved);
  second.SetLogDirectory(Utf8ToWide(moved.string()).c_str());
  EXPECT_EQ(LogFiles(moved).size(), 1u);
  EXPECT_TRUE(LogFiles(dir_).empty());
  // The library logger is a different one and has no file.
  EXPECT_FALSE(LogService::Instance().HasFileAppender());
}

TEST_F(LogServiceTest, ConfiguredFileAppenderGetsItsDatedNameAndTheStartupBlock) {
  // The configuration has to be in the current directory before the first Instance() call, because
  // it is read when the service is made.
  std::ofstream(dir_ / "Log4cxxConfig.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<log4j:configuration xmlns:log4j="http://jakarta.apache.org/log4j/">
  <appender name="Configured" class="org.apache.log4j.FileAppender">
    <param name="File" value="%d{yyyy-MM-dd_HH_mm_ss_SSS}_Log.log"/>
    <param name="Append" value="true"/>
    <layout class="org.apache.log4j.PatternLayout">
      <param name="ConversionPattern" value="%p %m%n"/>
    </layout>
  </appender>
  <root>
    <priority value="debug"/>
    <appender-ref ref="Configured"/>
  </root>
</log4j:configuration>
)";
  LogService::Instance();
  const auto files = LogFiles(dir_);
  ASSERT_EQ(files.size(), 1u);
  // log4cxx takes the File value literally, so the service has to replace the pattern with a real
  // date. No file named after the raw pattern may be left behind.
  EXPECT_FALSE(fs::exists(dir_ / "%d{yyyy-MM-dd_HH_mm_ss_SSS}_Log.log"));
  const std::string text = Read(files[0]);
  // COM is initialised before the configuration is read, so that line reaches no appender.
  EXPECT_EQ(text.find("CoInitialize was called"), std::string::npos);
  // The configured layout %p %m%n writes the level, a space, the message and a line end, which is
  // why each expected line starts with INFO.
  EXPECT_NE(text.find("INFO DLL Revision: 2.15.25.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INFO Configuration: Release\n"), std::string::npos);
  EXPECT_NE(text.find("INFO Platform: Win32\n"), std::string::npos);
  EXPECT_NE(text.find("INFO Level: Not-Set\n"), std::string::npos);
  EXPECT_NE(text.find("INFO FileAppender Configured = \n"), std::string::npos);
  EXPECT_NE(text.find("INFO \tConversionPattern = \"%p %m%n\"\n"), std::string::npos);
  EXPECT_NE(text.find("INFO -----------------------------------\n"), std::string::npos);
}

// With no configuration file, making the service must not attach anything to the root logger, and
// the start-up lines alone must not create a log file.
TEST_F(LogServiceTest, WithoutConfigurationStartupLinesReachNoAppender) {
  LogService::Instance();
  EXPECT_TRUE(LogFiles(dir_).empty());
  EXPECT_TRUE(log4cxx::Logger::getRootLogger()->getAllAppenders().empty());
}

}  // namespace
