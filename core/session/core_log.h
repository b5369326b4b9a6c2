// Logging of the session library through the process-wide SDK logger. The level test comes first
// so nothing is composed for a level that is not written.
#pragma once

#include <string>

#include "platform/win32/strings.h"
#include "service/common/log_utils.h"

#define QVR_LOG(level, ...) TSSDK_LOG(level, __VA_ARGS__)
// A failed check, named by its expression.
#define QVR_FAILED_ON(expression) TSSDK_LOG(qvrlog::kError, "failed on %s", expression)

namespace qvrsession {

inline std::string Narrow(const char16_t* text) {
  return text ? platform::Utf16ToUtf8(text) : std::string();
}

// A named trace scope, closed on every exit path.
class TraceScope {
 public:
  TraceScope(int level, const char* name) : level_(level), name_(name) {
    open_ = tssdk::g_logUtil.logger->IsLevelEnabled(level_);
    if (open_) tssdk::g_logUtil.logger->ScopeBegin(level_, name_);
  }
  ~TraceScope() {
    if (open_) tssdk::g_logUtil.logger->ScopeEnd(level_, name_);
  }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  int level_;
  const char* name_;
  bool open_;
};

}  // namespace qvrsession
