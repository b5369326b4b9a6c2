// A logger that records what reaches it, put in place of the process-wide holder's current
// logger for the scope of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/strings.h"
#include "core/logging/log_utils.h"

namespace tstest {

// Holds copies of the strings, so a record stays valid after the logging call returns and its
// buffers are gone.
struct LogRecord {
  int level;
  std::string message;
  std::string file;
  int line;
  std::string function;
};

class CapturingLogger : public QVRBaseImpl<QVRLoggingService> {
 public:
  // Remembers the current logger and takes its place. Scopes must nest: the destructor puts back
  // whatever was current here, so an outer logger has to outlive an inner one.
  explicit CapturingLogger(int threshold = qvrlog::kVerbose) : threshold_(threshold) {
    previous_ = tssdk::g_logUtil.logger;
    tssdk::g_logUtil.logger = this;
  }
  ~CapturingLogger() override { tssdk::g_logUtil.logger = previous_; }
  CapturingLogger(const CapturingLogger&) = delete;
  CapturingLogger& operator=(const CapturingLogger&) = delete;

  // Not through Release: the test owns the logger.
  void Release() override {}

  int SetLoggerName(const char16_t*) override { return 0; }
  int Configure(int, const char16_t*, int) override { return 0; }
  int IsConfigured() override { return 1; }
  int SetLevel(int level) override {
    threshold_ = level;
    return 0;
  }
  // The threshold only answers this question; Log itself records what it is given at any level.
  int IsLevelEnabled(int level) override { return level >= threshold_; }
  int GetLevel() override { return threshold_; }
  void Log(int level, const char* message, const char* file, int line,
           const char* function) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back(
        {level, message ? message : "", file ? file : "", line, function ? function : ""});
  }
  void LogW(int level, const char16_t* message, const char* file, int line,
            const char* function) override {
    // The converted string is a temporary that lives until Log returns, and Log copies it. The
    // call is virtual, so an override of Log sees wide messages too.
    Log(level, message ? platform::Utf16ToUtf8(message).c_str() : nullptr, file, line, function);
  }
  void ScopeBegin(int, const char*) override {}
  void ScopeEnd(int, const char*) override {}

  // Returns a copy taken under the lock, so a test can walk it while other threads go on logging.
  std::vector<LogRecord> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  QVRLoggingService* previous_;
  int threshold_;
  std::mutex mutex_;
  std::vector<LogRecord> records_;
};

}  // namespace tstest
