// How log sites reach the current logger, and the built-in loggers on their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/modules.h"
#include "core/logging/log_utils.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/test_support.h"

namespace {

int g_formatted = 0;
// Has a side effect, so g_formatted tells how often a log macro evaluated its arguments.
int Counted() { return ++g_formatted; }

TEST(LogSites, DisabledLevelFormatsNothingAndNeverCallsLog) {
  tstest::CapturingLogger capture(qvrlog::kWarn);
  g_formatted = 0;
  // The level is tested before the arguments are evaluated, so Counted() does not run at a
  // disabled level. Callers must therefore not put needed side effects into log arguments.
  TSSDK_LOG(qvrlog::kInfo, "count %d", Counted());
  TSSDK_LOG_TEXT(qvrlog::kDebug, std::string("text"));
  EXPECT_EQ(g_formatted, 0);
  EXPECT_TRUE(capture.Records().empty());
  TSSDK_LOG(qvrlog::kWarn, "count %d", Counted());
  EXPECT_EQ(g_formatted, 1);
  ASSERT_EQ(capture.Records().size(), 1u);
}

TEST(LogSites, MessagesCarryLevelFilePositionAndSignature) {
  tstest::CapturingLogger capture;
  // The log statement has to stay on the very next line, or the recorded position no longer
  // matches.
  const int line = __LINE__ + 1;
  TSSDK_LOG(qvrlog::kError, "%s=%d", "value", -7);
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, qvrlog::kError);
  EXPECT_EQ(records[0].message, "value=-7");
  EXPECT_EQ(records[0].file, __FILE__);
  EXPECT_EQ(records[0].line, line);
  // The test framework puts the body into a method named TestBody. It is searched for rather than
  // compared whole, because compilers spell signatures differently.
  EXPECT_NE(records[0].function.find("TestBody"), std::string::npos);
}

struct CutCase {
  const char* name;
  size_t length;
  size_t logged;
};
// 1022 is the longest text kept whole; at 1023 one character is lost and at 5000 the first 1022
// remain.
const CutCase kCuts[] = {{"empty", 0, 0},
                         {"1021", 1021, 1021},
                         {"1022", 1022, 1022},
                         {"1023", 1023, 1022},
                         {"5000", 5000, 1022}};

class LogCut : public testing::TestWithParam<CutCase> {};

// One text goes through three routes, formatted, std::string and C string, and all three records
// must be cut at the same place.
TEST_P(LogCut, FormattedAndPlainTextsKeepAtMost1022Characters) {
  tstest::CapturingLogger capture;
  const std::string text(GetParam().length, 'y');
  TSSDK_LOG(qvrlog::kInfo, "%s", text.c_str());
  TSSDK_LOG_TEXT(qvrlog::kInfo, text);
  TSSDK_LOG_TEXT(qvrlog::kInfo, text.c_str());
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) EXPECT_EQ(record.message, std::string(GetParam().logged, 'y'));
}

INSTANTIATE_TEST_SUITE_P(Lengths, LogCut, testing::ValuesIn(kCuts),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(LogSites, ReadyMadeTextIsNeverAFormat) {
  tstest::CapturingLogger capture;
  // Were this used as a format, %s and %d would read arguments that do not exist and %n would
  // write through one. The doubled percent sign must also stay doubled.
  TSSDK_LOG_TEXT(qvrlog::kInfo, std::string("a %s b %d c %n %%"));
  // A null pointer still produces a record, with an empty message.
  TSSDK_LOG_TEXT(qvrlog::kInfo, static_cast<const char*>(nullptr));
  const auto records = capture.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "a %s b %d c %n %%");
  EXPECT_EQ(records[1].message, "");
}

TEST(EmptyLogger, AnswersConfiguredAndDiscardsEverything) {
  tssdk::EmptyLogger empty;
  EXPECT_EQ(empty.SetLoggerName(u"x"), 0);
  EXPECT_EQ(empty.Configure(2, u"p", 1), 0);
  EXPECT_EQ(empty.IsConfigured(), 1);
  // Setting a level succeeds but has no effect: each level tried below stays disabled and GetLevel
  // still answers 0.
  EXPECT_EQ(empty.SetLevel(qvrlog::kVerbose), 0);
  for (int level : {INT32_MIN, 0, qvrlog::kVerbose, qvrlog::kFatal, INT32_MAX}) {
    EXPECT_EQ(empty.IsLevelEnabled(level), 0) << level;
  }
  EXPECT_EQ(empty.GetLevel(), 0);
  empty.Log(qvrlog::kFatal, "m", "f", 1, "fn");
  empty.LogW(qvrlog::kFatal, u"m", "f", 1, "fn");
  EXPECT_EQ(empty.QueryInstance(0x3870DB28), &empty);
  EXPECT_EQ(empty.QueryInstance(0x3870DB29), &empty);
  EXPECT_EQ(empty.QueryInstance(0), &empty);
  // One above an accepted id, so the accepted ids do not form an open-ended range.
  EXPECT_EQ(empty.QueryInstance(0x3870DB2A), nullptr);
  EXPECT_EQ(empty.QueryInstance(-1), nullptr);
}

TEST(LoggerDebugView, ThresholdIsASignedComparisonAndSettable) {
  // The threshold is negative to tell signed from unsigned comparison: as unsigned, -5 would be
  // 4294967291 and level 0 would count as below it. The object is made with new and ended through
  // Release.
  auto* view = new tssdk::LoggerDebugView(-5);
  EXPECT_EQ(view->IsLevelEnabled(-5), 1);
  EXPECT_EQ(view->IsLevelEnabled(-6), 0);
  EXPECT_EQ(view->IsLevelEnabled(INT32_MIN), 0);
  EXPECT_EQ(view->IsLevelEnabled(0), 1);
  EXPECT_EQ(view->SetLevel(qvrlog::kError), 0);
  EXPECT_EQ(view->GetLevel(), qvrlog::kError);
  EXPECT_EQ(view->IsLevelEnabled(qvrlog::kWarn), 0);
  EXPECT_EQ(view->IsConfigured(), 1);
  EXPECT_EQ(view->QueryInstance(QVRLoggingService::CUID), view);
  view->Release();
}

// Many threads log at once through the debugger output (to a discarded stderr) and the empty
// logger; each logger formats on its caller's stack.
TEST(BuiltInLoggers, ManyThreadsLogAtOnce) {
  // Keeps a duplicate of stderr so that it can be put back once the threads are done.
  const int saved = ::dup(2);
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  ::dup2(null, 2);
  tssdk::LoggerDebugView* view = new tssdk::LoggerDebugView(qvrlog::kDebug);
  tssdk::EmptyLogger empty;
  std::atomic<int> enabled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use the debugger logger and even ones the empty logger, four of each. The
      // empty logger reports no level enabled, so only 4 * 300 = 1200 checks can succeed.
      QVRLoggingService* logger = t % 2 ? static_cast<QVRLoggingService*>(view) : &empty;
      for (int i = 0; i < 300; ++i) {
        if (logger->IsLevelEnabled(qvrlog::kInfo)) ++enabled;
        logger->Log(qvrlog::kInfo, "message", "file", i, "fn");
        logger->LogW(qvrlog::kError, u"wide", "file", i, "fn");
        logger->Log(qvrlog::kVerbose, "dropped", "file", i, "fn");
      }
    });
  }
  // Joined before the view is released and stderr restored, since the threads use both, along with
  // locals captured by reference.
  for (auto& thread : threads) thread.join();
  view->Release();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null);
  EXPECT_EQ(enabled.load(), 4 * 300);
}

// Records, at its Release, what the holder being destroyed has current and whether the module
// is still loaded.
class ReleaseWitness : public tssdk::EmptyLogger {
 public:
  // The results go into variables owned by the test, because this object is gone by the time they
  // are read.
  ReleaseWitness(tssdk::LogUtil& holder, bool& emptyCurrent, bool& moduleLoaded)
      : holder_(holder), emptyCurrent_(emptyCurrent), moduleLoaded_(moduleLoaded) {}
  void Release() override {
    emptyCurrent_ = holder_.logger == &holder_.emptyLogger;
    moduleLoaded_ = GetModuleHandleW(u"libqvrlog.dll") != nullptr;
    // The object deletes itself, so it must be made with new and not touched after Release.
    delete this;
  }

 private:
  tssdk::LogUtil& holder_;
  bool& emptyCurrent_;
  bool& moduleLoaded_;
};

TEST(LogHolder, DestructionMakesTheEmptyLoggerCurrentReleasesAndThenUnloads) {
  bool emptyCurrent = false, moduleLoaded = false;
  {
    tssdk::LogUtil holder;  // this root has no logging configuration: the empty logger
    ASSERT_EQ(holder.logger, &holder.emptyLogger);
    // Loaded and stored by hand, since this root gives the holder no module of its own. The
    // destructor then has a real module to unload and a real logger to release.
    holder.module = LoadLibraryW(u"libqvrlog.dll");
    ASSERT_NE(holder.module, nullptr);
    holder.logger = new ReleaseWitness(holder, emptyCurrent, moduleLoaded);
  }
  // Both are read after the inner scope, when the holder is gone. They are true only if the empty
  // logger was made current before Release and the module was unloaded after it.
  EXPECT_TRUE(emptyCurrent);
  EXPECT_TRUE(moduleLoaded);
}

TEST(LogHolder, CurrentLoggerOfThisProcessIsTheEmptyOne) {
  // This test program's root has no logging configuration and no collector.
  EXPECT_EQ(tssdk::g_logUtil.logger, &tssdk::g_logUtil.emptyLogger);
  EXPECT_EQ(tssdk::g_logUtil.module, nullptr);
}

}  // namespace
