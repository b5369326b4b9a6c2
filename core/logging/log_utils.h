// The process-wide SDK-style logger: the log holder tssdk::LogUtil picks, once, at static
// initialisation, the debugger-output logger, the SDK logging module's logger or the empty
// logger, and every log site reads its current logger without a lock.
//
// Log sites use the macros below: the level test comes first; a message is then formatted
// printf-style (or copied, when it is already complete text) into a 1024-byte stack buffer, cut
// to at most 1022 characters, and passed to Log with the file, the line and the signature text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "core/qvr_logging_service.h"
#include "platform/win32/types.h"

namespace tssdk {

constexpr int kLogBufferSize = 1024;

// The logger that discards everything.
class EmptyLogger : public QVRBaseImpl<QVRLoggingService> {
 public:
  int SetLoggerName(const char16_t*) override { return 0; }
  int Configure(int, const char16_t*, int) override { return 0; }
  int IsConfigured() override { return 1; }
  int SetLevel(int) override { return 0; }
  int IsLevelEnabled(int) override { return 0; }
  int GetLevel() override { return 0; }
  void Log(int, const char*, const char*, int, const char*) override {}
  void LogW(int, const char16_t*, const char*, int, const char*) override {}
  void ScopeBegin(int, const char*) override {}
  void ScopeEnd(int, const char*) override {}
};

// Writes to the debugger output: "<file>: <line>: <message>\n", cut to 1022 characters.
class LoggerDebugView : public QVRBaseImpl<QVRLoggingService> {
 public:
  explicit LoggerDebugView(int threshold) : threshold_(threshold) {}
  int SetLoggerName(const char16_t*) override { return 0; }
  int Configure(int, const char16_t*, int) override { return 0; }
  int IsConfigured() override { return 1; }
  // Only before other threads log: the threshold is read without a lock.
  int SetLevel(int level) override {
    threshold_ = level;
    return 0;
  }
  int IsLevelEnabled(int level) override { return level >= threshold_; }
  int GetLevel() override { return threshold_; }
  void Log(int level, const char* message, const char* file, int line,
           const char* function) override;
  void LogW(int level, const char16_t* message, const char* file, int line,
            const char* function) override;
  void ScopeBegin(int, const char*) override {}
  void ScopeEnd(int, const char*) override {}

 private:
  int threshold_;
};

// Error entries in the event log, under the executable's name.
class LoggerEventHandler {
 public:
  LoggerEventHandler();
  virtual ~LoggerEventHandler();
  LoggerEventHandler(const LoggerEventHandler&) = delete;
  LoggerEventHandler& operator=(const LoggerEventHandler&) = delete;
  bool ReportError(const char16_t* text);

 private:
  HANDLE source_ = nullptr;
};

class LogUtil {
 public:
  LogUtil();
  ~LogUtil();
  LogUtil(const LogUtil&) = delete;
  LogUtil& operator=(const LogUtil&) = delete;

  // Chooses and sets up the current logger; a name replaces the module base name.
  void Init(const char16_t* moduleName);

  // Never null once construction is over; read directly by every log site.
  QVRLoggingService* logger = nullptr;
  EmptyLogger emptyLogger;
  HMODULE module = nullptr;
  LoggerEventHandler eventHandler;
};

// The process-wide holder.
extern LogUtil g_logUtil;

// The properties path Init writes when nothing is configured: the temporary folder's
// "tssdk_logs\" subfolder.
std::u16string GetTempLogFolder();
// Writes the default properties file; 0, or -3 when it could not (also when its folder is a
// link or is not owned by this process's user, or the file itself is a link).
int WriteDefaultLogConfig(const std::u16string& path);

namespace detail {
// Copies `text` as plain text, cut to 1022 characters.
inline void CopyPlain(char (&buffer)[kLogBufferSize], const char* text, size_t length) {
  const size_t n = length < kLogBufferSize - 2 ? length : kLogBufferSize - 2;
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}
inline void CopyPlain(char (&buffer)[kLogBufferSize], const std::string& text) {
  CopyPlain(buffer, text.data(), text.size());
}
inline void CopyPlain(char (&buffer)[kLogBufferSize], const char* text) {
  CopyPlain(buffer, text ? text : "", text ? std::strlen(text) : 0);
}
}  // namespace detail

}  // namespace tssdk

// A printf-style message from a literal format, at the given source position.
#define TSSDK_LOG_AT(level, file, line, function, ...)                           \
  do {                                                                           \
    if (::tssdk::g_logUtil.logger->IsLevelEnabled(level)) {                      \
      char tssdkBuffer_[::tssdk::kLogBufferSize];                                \
      tssdkBuffer_[::tssdk::kLogBufferSize - 1] = 0;                             \
      std::snprintf(tssdkBuffer_, ::tssdk::kLogBufferSize - 1, __VA_ARGS__);     \
      ::tssdk::g_logUtil.logger->Log(level, tssdkBuffer_, file, line, function); \
    }                                                                            \
  } while (0)
#define TSSDK_LOG(level, ...) \
  TSSDK_LOG_AT(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

// Complete text (std::string or C string), never used as a format.
#define TSSDK_LOG_TEXT_AT(level, file, line, function, text)                     \
  do {                                                                           \
    if (::tssdk::g_logUtil.logger->IsLevelEnabled(level)) {                      \
      char tssdkBuffer_[::tssdk::kLogBufferSize];                                \
      tssdkBuffer_[::tssdk::kLogBufferSize - 1] = 0;                             \
      ::tssdk::detail::CopyPlain(tssdkBuffer_, text);                            \
      ::tssdk::g_logUtil.logger->Log(level, tssdkBuffer_, file, line, function); \
    }                                                                            \
  } while (0)
#define TSSDK_LOG_TEXT(level, text) \
  TSSDK_LOG_TEXT_AT(level, __FILE__, __LINE__, __PRETTY_FUNCTION__, text)
