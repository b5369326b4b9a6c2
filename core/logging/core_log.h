// Log lines and trace scopes of the SDK core (the session library and the core's services),
// through the process-wide SDK logger (core/logging/log_utils.h). The level is asked first;
// nothing is formatted for a level that is off.
#pragma once

#include <string>

#include "core/logging/log_utils.h"
#include "core/qvr_base.h"

class QVRLoggingService;

namespace qvrcore {

bool LogEnabled(int level);
// Formats printf-style into at most 1023 characters and writes it through the wide operation,
// with `source` in place of the file name.
void LogWide(int level, const char* source, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// UTF-16 to narrow text for log lines and trace names: UTF-8, cut to at most maxLength bytes on
// a character boundary; null gives "".
std::string Narrow(const char16_t* text, size_t maxLength = 1023);

// A named trace scope at one level: opened when the level is enabled, closed on every exit
// path with the same level and name, on the logger it was opened on.
class TraceScope {
 public:
  TraceScope(int level, const char* name);
  ~TraceScope();
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  static constexpr size_t kMaxName = 259;

 private:
  QVRLoggingService* logger_ = nullptr;  // the logger the scope was opened on
  int level_;
  char name_[kMaxName + 1];
};

}  // namespace qvrcore

// The core's services: the wide form, named by a source of their own.
#define QVRCORE_LOG(level, source, ...)                                              \
  do {                                                                               \
    if (::qvrcore::LogEnabled(level)) {                                              \
      ::qvrcore::LogWide(level, source, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__); \
    }                                                                                \
  } while (0)

// A failed check: "failed on <expression>" at the error level.
#define QVRCORE_CHECK_FAILED(source, expression) \
  QVRCORE_LOG(40000, source, "failed on %s", expression)

// The session library: the narrow form, at the file and line of the log site.
#define QVR_LOG(level, ...) TSSDK_LOG(level, __VA_ARGS__)
// A failed check of the session library, named by its expression.
#define QVR_FAILED_ON(expression) TSSDK_LOG(qvrlog::kError, "failed on %s", expression)
