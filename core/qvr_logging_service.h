// The SDK's logging interface. Levels: higher is more severe; a message is written when its
// level is at least the threshold (FATAL 50000, ERROR 40000, WARN 30000, INFO 20000,
// DEBUG 10000, TRACE 5000, VERBOSE 2500).
#pragma once

#include "core/qvr_base.h"

class QVRLoggingService : public QVRBase {
 public:
  static constexpr int CUID = 0x3870DB28;
  // Also answered by the built-in loggers; nothing asks for it.
  static constexpr int CUID2 = 0x3870DB29;

  // Source kinds of Configure: only kind 2, a properties file, is used.
  static constexpr int CONFIG_FILE = 2;

  virtual int SetLoggerName(const char16_t* name) = 0;
  virtual int Configure(int sourceKind, const char16_t* path, int watchDelay) = 0;
  virtual int IsConfigured() = 0;
  virtual int SetLevel(int level) = 0;
  virtual int IsLevelEnabled(int level) = 0;
  virtual int GetLevel() = 0;
  virtual void Log(int level, const char* message, const char* file, int line,
                   const char* function) = 0;
  virtual void LogW(int level, const char16_t* message, const char* file, int line,
                    const char* function) = 0;
  // Open and close a named trace scope, in pairs with the same level and name; the built-in
  // loggers do nothing in them.
  virtual void ScopeBegin(int level, const char* name) = 0;
  virtual void ScopeEnd(int level, const char* name) = 0;

 protected:
  ~QVRLoggingService() = default;
};

namespace qvrlog {
constexpr int kFatal = 50000;
constexpr int kError = 40000;
constexpr int kWarn = 30000;
constexpr int kInfo = 20000;
constexpr int kDebug = 10000;
constexpr int kTrace = 5000;
constexpr int kVerbose = 2500;
}  // namespace qvrlog
