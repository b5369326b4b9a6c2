// The SDK logging module stand-in as a loader sees it: its export record by name and ordinal,
// its logger configured from a properties file, and many threads logging at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_logging_service.h"
#include "core/qvr_session_service.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/resources.h"
#include "platform/win32/strings.h"

namespace {

// Binary mode keeps line endings as they are on disk, so tests can compare exact bytes. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test loads the module, finds its export record by name and has createFunc make a logger. A
// failed assertion in SetUp skips the test body but still runs TearDown, which is why the pointers
// start null and are checked there.
class QvrlogModule : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(u"libqvrlog.dll");
    ASSERT_NE(module_, nullptr);
    record_ = reinterpret_cast<QVRSessionService::DLLExportTable*>(
        GetProcAddress(module_, "QVRDLLExportTable"));
    ASSERT_NE(record_, nullptr);
    QVRBase* instance = nullptr;
    record_->createFunc(nullptr, nullptr, nullptr, record_, QVRLoggingService::CUID, &instance);
    ASSERT_NE(instance, nullptr);
    logger_ = static_cast<QVRLoggingService*>(instance->QueryInstance(QVRLoggingService::CUID));
    ASSERT_NE(logger_, nullptr);
  }
  void TearDown() override {
    // The logger goes first because its code lives in the module, which FreeLibrary may unmap.
    if (logger_) logger_->Release();
    if (module_) FreeLibrary(module_);
  }

  // Writes a properties file in the system root and configures the logger from it.
  int ConfigureWith(const std::string& text) {
    const std::string path = platform::SystemRoot() + "/qvrlog.properties";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before Configure opens it.
    std::ofstream(path, std::ios::binary) << text;
    return logger_->Configure(QVRLoggingService::CONFIG_FILE, platform::Utf8ToUtf16(path).c_str(),
                              0);
  }

  std::string LogFile() const { return ReadFile(platform::SystemRoot() + "/logs/qvrlog.log"); }

  HMODULE module_ = nullptr;
  QVRSessionService::DLLExportTable* record_ = nullptr;
  QVRLoggingService* logger_ = nullptr;
};

// The pattern is %m with no %n, so messages are written back to back with no separator. The spaces
// around the first equals sign and the CRLF endings have to be accepted by the parser.
constexpr char kDefaultFile[] =
    "log4j.rootLogger = TRACE, QTR\r\n"
    "log4j.appender.QTR=org.apache.log4j.QTRAppender\r\n"
    "log4j.appender.QTR.layout=org.apache.log4j.PatternLayout\r\n"
    "log4j.appender.QTR.layout.ConversionPattern=%m\r\n";

TEST_F(QvrlogModule, RecordByNameAndOrdinalAnswersOnlyTheLoggingInterface) {
  EXPECT_EQ(record_->suid, QVRSessionService::kSuid);
  // Ordinal 1 and the exported name must lead to the same address.
  EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(1)), reinterpret_cast<FARPROC>(record_));
  // Starting from a non-null value proves that createFunc clears the output when it refuses an
  // interface, since a pointer left untouched would fail the check below.
  QVRBase* other = reinterpret_cast<QVRBase*>(1);
  EXPECT_NE(record_->createFunc(nullptr, nullptr, nullptr, record_, 0x1234, &other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(logger_->QueryInstance(0x1234), nullptr);
  EXPECT_EQ(logger_->QueryInstance(0), logger_);
}

TEST_F(QvrlogModule, DefaultFileRoutesTraceAndAboveAsBareMessagesToTheSystemRoot) {
  EXPECT_EQ(logger_->IsConfigured(), 0);
  // Before configuration even the highest level used here is off.
  EXPECT_EQ(logger_->IsLevelEnabled(qvrlog::kFatal), 0);
  ASSERT_EQ(ConfigureWith(kDefaultFile), 0);
  EXPECT_NE(logger_->IsConfigured(), 0);
  ASSERT_EQ(logger_->SetLoggerName(u"tssdk.TessaviewNox"), 0);
  EXPECT_EQ(logger_->GetLevel(), qvrlog::kTrace);
  EXPECT_EQ(logger_->IsLevelEnabled(qvrlog::kVerbose), 0);
  EXPECT_NE(logger_->IsLevelEnabled(qvrlog::kTrace), 0);
  logger_->Log(qvrlog::kVerbose, "dropped", "f", 1, "fn");
  // Log takes a finished message, not a format, so the %s must reach the file unchanged.
  logger_->Log(qvrlog::kTrace, "kept %s as is", "f", 2, "fn");
  logger_->LogW(qvrlog::kError, u"wide \u00e9", "f", 3, "fn");
  // The verbose message is missing because it ranks below TRACE. The other two run together, and
  // the wide character U+00E9 comes out as its two UTF-8 bytes, C3 A9. An exact match also
  // requires that the log was empty when the test began.
  EXPECT_EQ(LogFile(), "kept %s as iswide \xc3\xa9");
}

// An empty file, one without a root logger, a missing path and a different configuration kind with
// that same path must all return an error and leave the logger off.
TEST_F(QvrlogModule, FilesWithoutARootLoggerOrUnreadableStayUnconfigured) {
  EXPECT_NE(ConfigureWith(""), 0);
  EXPECT_NE(ConfigureWith("garbage\n=\n:::\n\x01\x02"), 0);
  EXPECT_NE(logger_->Configure(QVRLoggingService::CONFIG_FILE, u"/no/such/file", 0), 0);
  EXPECT_NE(logger_->Configure(1, u"/no/such/file", 0), 0);
  EXPECT_EQ(logger_->IsConfigured(), 0);
  EXPECT_EQ(logger_->IsLevelEnabled(qvrlog::kFatal), 0);
  // Logging while unconfigured has to be harmless, as callers may log before any setup has
  // succeeded.
  logger_->Log(qvrlog::kFatal, "nowhere", "f", 1, "fn");
}

// Eight threads write 200 lines each while also sending DEBUG messages, which the INFO root level
// must drop.
TEST_F(QvrlogModule, ManyThreadsLogAtOnce) {
  ASSERT_EQ(ConfigureWith("log4j.rootLogger=INFO, QTR\n"
                          "log4j.appender.QTR=org.apache.log4j.QTRAppender\n"
                          "log4j.appender.QTR.layout=org.apache.log4j.PatternLayout\n"
                          "log4j.appender.QTR.layout.ConversionPattern=%m%n\n"),
            0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < 200; ++i) {
        if (logger_->IsLevelEnabled(qvrlog::kInfo))
          logger_->Log(qvrlog::kInfo, "line", "f", i, "fn");
        logger_->LogW(qvrlog::kDebug, u"dropped", "f", i, "fn");
        (void)logger_->GetLevel();
      }
    });
  }
  // The log is read only after all threads have finished, otherwise the count could miss lines
  // still being written.
  for (auto& t : threads) t.join();
  const std::string text = LogFile();
  size_t lines = 0;
  // Each step moves 5 bytes, the length of the text just found, so no line is counted twice.
  for (size_t at = 0; (at = text.find("line\n", at)) != std::string::npos; at += 5) ++lines;
  EXPECT_EQ(lines, 1600u);
  // The count alone would miss stray bytes between whole lines. Requiring exactly 1600 * 5 = 8000
  // bytes rules out torn lines and leaked DEBUG text.
  EXPECT_EQ(text.size(), 1600u * 5);
}

}  // namespace
