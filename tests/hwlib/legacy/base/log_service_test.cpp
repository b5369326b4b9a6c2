// The file log (its folder and file name, its line form, its levels, switching on and off) and
// the configuration file's keys with their defaults and fallbacks.
// With AddressSanitizer, GCC 12 warns that std::regex's own std::function members may be used
// uninitialised: a false positive inside libstdc++, so it is off for this file in that build.
#if defined(__SANITIZE_ADDRESS__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "hwlib/legacy/base/config_keys.h"
#include "hwlib/legacy/base/log_service.h"
#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace Zanto;

namespace {

// Drives the log service and the configuration reader through real files: a test writes a
// configuration or sets a level and directory, then looks at the folders and text left on disk.
// Paths are given in Windows form and pass through TranslatePath before the standard library opens
// them. LogService is one shared instance that takes up the configuration when it is first
// obtained, so a configuration must be written before Instance() is called. FileLog deletes that
// instance after each test. The key tests use a ConfigReader of their own and leave the log
// service out.
void WriteConfig(const std::string& body) {
  const fs::path file = platform::TranslatePath(std::string_view(kConfigFilePath));
  fs::create_directories(file.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement and
  // a reader opened next sees all of it. It would not create a missing folder, hence the call
  // above.
  std::ofstream(file) << "<?xml version=\"1.0\"?>\n<config>\n" << body << "</config>\n";
}

// A file that cannot be opened gives an empty string rather than an error.
std::string Contents(const std::string& windowsName) {
  std::ifstream in(platform::TranslatePath(std::string_view(windowsName)));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of the test's own system root, in Windows form.
std::string Dir(const std::string& name) { return "C:\\logs\\" + name; }
// The service adds ZANTOLogDir below the directory it is given, so this is the folder whose
// existence shows that logging really started there.
fs::path LogFolder(const std::string& name) {
  return platform::TranslatePath(std::string_view(Dir(name) + "\\ZANTOLogDir"));
}

class FileLog : public ::testing::Test {
 protected:
  // The level and the open file live in the shared instance; left in place, they would carry over
  // into the next test, and a configuration written there would come too late to be read.
  void TearDown() override { LogService::DeleteInstance(); }
};

TEST_F(FileLog, WithoutConfigurationNothingIsCreated) {
  LogService& log = LogService::Instance();
  EXPECT_EQ(LogLevel_Off, log.Level());
  EXPECT_FALSE(log.Active());
  // Off is a valid level, so the call succeeds, but the directory passed with it is not created.
  EXPECT_EQ(zantoSuccess, log.SetLogLevel(LogLevel_Off, Dir("a")));
  EXPECT_FALSE(fs::exists(LogFolder("a")));
  EXPECT_FALSE(fs::exists(platform::TranslatePath(std::string_view("C:\\Kolva"))));
}

TEST_F(FileLog, NameAndLineForm) {
  LogService& log = LogService::Instance();
  ASSERT_EQ(zantoSuccess, log.SetLogLevel(LogLevel_Debug, Dir("a")));
  const std::string name = log.FileName();
  // The name is in Windows form. Its time has dashes up to the hour and underscores after it,
  // since a colon is not allowed in a Windows file name, and ends in three digits.
  EXPECT_TRUE(std::regex_match(
      name,
      std::regex(R"(C:\\logs\\a\\ZANTOLogDir\\\d{4}-\d\d-\d\d-\d\d_\d\d_\d\d_\d{3}_Log\.log)")))
      << name;
  log.Write(LogLevel_Debug, "first");
  log.Write(LogLevel_Debug, "ends in newline\n");
  ZANTO_FAILURE_LINE("Manager");
  const std::string text = Contents(name);
  const std::string thread = std::to_string(GetCurrentThreadId());
  // Within a line the time is written with colons and a comma before the last three digits. The
  // thread number can be taken here because the lines were written on this same thread.
  const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[T)" + thread + R"(\] )";
  // regex_match has to consume the whole text, so an extra or missing line fails. Write adds its
  // own newline even when the message ends in one, which is why the second entry is followed by an
  // empty line. The number after the module name is left open.
  EXPECT_TRUE(
      std::regex_match(text, std::regex(stamp + "first\n" + stamp + "ends in newline\n\n" + stamp +
                                        R"(Manager:\d+ - Failure at this line\.\n)")))
      << text;
}

// A higher level lets less through: failure lines still appear at 50 and are gone at 100.
struct LevelCase {
  int level;
  bool failureLineWritten;
};

// FileLog already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FileLogLevel : public FileLog, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(FileLogLevel, FailureLinesUpToError) {
  LogService& log = LogService::Instance();
  ASSERT_EQ(zantoSuccess, log.SetLogLevel(GetParam().level, Dir("a")));
  ZANTO_FAILURE_LINE("ZANTO_DLL");
  log.Write(LogLevel_Debug, "debug line");
  const std::string text = Contents(log.FileName());
  EXPECT_EQ(GetParam().failureLineWritten, text.find("Failure at this line") != std::string::npos);
  // The debug line is expected at LogLevel_Debug alone, so the levels above it that still write
  // failure lines must drop it.
  EXPECT_EQ(GetParam().level == LogLevel_Debug, text.find("debug line") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Levels, FileLogLevel,
                         ::testing::Values(LevelCase{1, true}, LevelCase{5, true},
                                           LevelCase{10, true}, LevelCase{50, true},
                                           LevelCase{100, false}),
                         [](const auto& info) {
                           return "Level" + std::to_string(info.param.level);
                         });

TEST_F(FileLog, SecondLevelChangesOnlyTheLevelAndDirectoryChangeStartsANewFile) {
  LogService& log = LogService::Instance();
  ASSERT_EQ(zantoSuccess, log.SetLogLevel(10, Dir("a")));
  const std::string first = log.FileName();
  // While a file is open, a further SetLogLevel takes over the level and ignores the directory, so
  // folder b never appears.
  ASSERT_EQ(zantoSuccess, log.SetLogLevel(50, Dir("b")));
  EXPECT_EQ(first, log.FileName());
  EXPECT_EQ(50, log.Level());
  EXPECT_FALSE(fs::exists(LogFolder("b")));
  // Changing the directory does take effect while logging is on. The missing parents deep and er
  // are created too, and the level of 50 is kept.
  ASSERT_EQ(zantoSuccess, log.SetLogDirectory(Dir("deep\\er\\still")));
  EXPECT_TRUE(fs::exists(LogFolder("deep\\er\\still")));
  EXPECT_EQ(50, log.Level());
  EXPECT_EQ(zantoSuccess, log.StopLogging());
  EXPECT_EQ(LogLevel_Off, log.Level());
  EXPECT_FALSE(log.Active());
  // After StopLogging a new directory is accepted, but it does not switch logging on again.
  EXPECT_EQ(zantoSuccess, log.SetLogDirectory(Dir("c")));
  EXPECT_FALSE(log.Active());
}

TEST_F(FileLog, FolderThatCannotBeMadeIsReported) {
  // Capturing must start before the call that prints. The text is compared whole, newline
  // included, so any other output would fail the test as well.
  testing::internal::CaptureStdout();
  EXPECT_EQ(zantoFailure, LogService::Instance().SetLogLevel(LogLevel_Debug, "missing\\parent"));
  EXPECT_EQ("Log Failure: One or more intermediate directories of log do not exist\n",
            testing::internal::GetCapturedStdout());
  EXPECT_FALSE(LogService::Instance().Active());
}

struct EnableCase {
  const char* name;
  const char* text;
  bool enabled;
};

class ConfiguredLog : public FileLog, public ::testing::WithParamInterface<EnableCase> {};

TEST_P(ConfiguredLog, EnableInAnyCase) {
  // The file has to be on disk before Instance() below, because no later call in this test would
  // make the service read it.
  WriteConfig(std::string("<Logger><Enable>") + GetParam().text + "</Enable><Path>" + Dir("cfg") +
              "</Path></Logger>\n");
  LogService& log = LogService::Instance();
  EXPECT_EQ(GetParam().enabled, log.Active());
  // With logging disabled, the configured path is not created either.
  EXPECT_EQ(GetParam().enabled, fs::exists(LogFolder("cfg")));
  if (GetParam().enabled) {
    // The configuration names no level; enabling it is enough to get Debug.
    EXPECT_EQ(LogLevel_Debug, log.Level());
  }
}

// Only the word true switches the log on, in whatever case; other affirmative texts such as yes or
// 1 leave it off.
INSTANTIATE_TEST_SUITE_P(Texts, ConfiguredLog,
                         ::testing::Values(EnableCase{"upper case", "TRUE", true},
                                           EnableCase{"lower case", "true", true},
                                           EnableCase{"mixed case", "tRuE", true},
                                           EnableCase{"false", "FALSE", false},
                                           EnableCase{"another word", "yes", false},
                                           EnableCase{"a number", "1", false}),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// One key: the text in the file (null: no such element) and the value read.
struct KeyCase {
  const char* name;
  const char* text;
  // A double serves keys of different types in one table; 12345678901 is too large for 32 bits but
  // is held exactly.
  double expected;
};

class ConfigKeys : public ::testing::TestWithParam<KeyCase> {};

// The key descriptors are of different types and cannot share one list, so each group is searched
// in turn and read through its own ReadOr. An unknown name records a failure and returns 0, so a
// misspelt case cannot pass unnoticed.
double ReadKey(const ConfigReader& reader, const std::string& name) {
  for (const auto& key : kAcpiSignalKeys) {
    if (name == key.key) return ReadOr(reader, key);
  }
  for (const auto* key : {&kCoeffDptA, &kCoeffClrA, &kCoeffClrB}) {
    if (name == key->key) return ReadOr(reader, *key);
  }
  for (const auto* key : {&kCoeffDptB, &kCoeffClrC}) {
    if (name == key->key) return static_cast<double>(ReadOr(reader, *key));
  }
  ADD_FAILURE() << "no key " << name;
  return 0;
}

TEST_P(ConfigKeys, ValueOrDefault) {
  // The section follows from the start of the name: CoeffDptA_float goes to RGBSyncCoeff,
  // PowerOn_A to AcpiSignals.
  const std::string section =
      std::string(GetParam().name).find("Coeff") == 0 ? "RGBSyncCoeff" : "AcpiSignals";
  std::string body = "<" + section + ">";
  // Without a text the section is written empty, so the key is missing while the file itself still
  // loads.
  if (GetParam().text) {
    body +=
        "<" + std::string(GetParam().name) + ">" + GetParam().text + "</" + GetParam().name + ">";
  }
  WriteConfig(body + "</" + section + ">\n");
  ConfigReader reader;
  // A reader that did not load finds no keys, so the cases expecting a default would prove
  // nothing; hence the test stops here.
  ASSERT_TRUE(reader.Load());
  EXPECT_FLOAT_EQ(static_cast<float>(GetParam().expected),
                  static_cast<float>(ReadKey(reader, GetParam().name)));
}

// A number is read from the start of the text and what follows is ignored, so 45ms gives 45. Text
// that does not begin with a number (ms45) or a value too large for the key's type (99999999999,
// 1e99) gives the default, here 50, 30 and 0.05. The 100NS keys accept values beyond 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Keys, ConfigKeys,
    ::testing::Values(
        KeyCase{"EnterDfuMode_A", nullptr, 30}, KeyCase{"EnterDfuMode_B", nullptr, 250},
        KeyCase{"ResetCamera_A", nullptr, 30}, KeyCase{"ResetCamera_B", nullptr, 250},
        KeyCase{"ResetCamera_C", nullptr, 50}, KeyCase{"ExitDfuMode_A", nullptr, 250},
        KeyCase{"ExitDfuMode_B", nullptr, 70}, KeyCase{"PowerOff_A", nullptr, 70},
        KeyCase{"PowerOn_A", nullptr, 70}, KeyCase{"CoeffDptA_float", nullptr, 0.5},
        KeyCase{"CoeffDptB_100NS", nullptr, 0}, KeyCase{"CoeffClrA_float", nullptr, 0.05},
        KeyCase{"CoeffClrB_float", nullptr, 0}, KeyCase{"CoeffClrC_100NS", nullptr, 0},
        KeyCase{"PowerOn_A", "45", 45}, KeyCase{"PowerOff_A", "45ms", 45},
        KeyCase{"ResetCamera_C", "ms45", 50}, KeyCase{"ResetCamera_A", "99999999999", 30},
        KeyCase{"CoeffDptA_float", "0.75", 0.75}, KeyCase{"CoeffClrA_float", "1e99", 0.05},
        KeyCase{"CoeffDptB_100NS", "12345678901", 12345678901.0},
        KeyCase{"CoeffClrC_100NS", "x", 0}),
    [](const auto& info) {
      // The text is part of the test name because some keys occur more than once and names within
      // a suite must be unique.
      return tstest::ReadableName(std::string(info.param.name) + " " +
                                  (info.param.text ? info.param.text : "missing"));
    });

TEST(ConfigReaderTest, KeysAreExactFirstSectionWinsAndNoFileFails) {
  // This part needs the configuration file to be absent, so it comes before WriteConfig. A failed
  // look-up leaves the caller's string as it was.
  ConfigReader missing;
  EXPECT_FALSE(missing.Load());
  std::string text = "kept";
  EXPECT_FALSE(missing.GetString("Logger", "Path", text));
  EXPECT_EQ("kept", text);
  // The lower-case path comes first, so a comparison that ignored case would return lower; the
  // second Path and the second Logger section would show up if a later entry won.
  WriteConfig(
      "<Logger><path>lower</path><Path>first</Path><Path>second</Path></Logger>"
      "<Logger><Path>other section</Path></Logger>\n");
  ConfigReader reader;
  ASSERT_TRUE(reader.Load());
  EXPECT_EQ("first", ReadOr(reader, kLoggerPath));
  EXPECT_FALSE(reader.GetString("Nothing", "Path", text));
}

}  // namespace
