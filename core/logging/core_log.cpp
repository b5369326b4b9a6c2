/*
 * Formats log lines, shortens UTF-16 text for them and brackets trace scopes, all on the logger
 * that g_logUtil holds at the time of the call.
 */
#include "core/logging/core_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/strings.h"

namespace qvrcore {

bool LogEnabled(int level) { return tssdk::g_logUtil.logger->IsLevelEnabled(level) != 0; }

void LogWide(int level, const char* source, int line, const char* function, const char* format,
             ...) {
  char narrow[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(narrow, sizeof narrow, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the length it wanted, not what it stored: 1500 becomes 1023 here.
  const size_t length = static_cast<size_t>(n) < 1023 ? static_cast<size_t>(n) : 1023;
  char16_t wide[1024];
  for (size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
  wide[length] = 0;
  tssdk::g_logUtil.logger->LogW(level, wide, source, line, function);
}

std::string Narrow(const char16_t* text, size_t maxLength) {
  if (!text) return std::string();
  std::string out = platform::Utf16ToUtf8(text);
  if (out.size() > maxLength) {
    // Steps back over UTF-8 continuation bytes: "ab" and a three-byte character cut at 4 give
    // "ab".
    size_t cut = maxLength;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

TraceScope::TraceScope(int level, const char* name) : level_(level) {
  QVRLoggingService* logger = tssdk::g_logUtil.logger;
  if (!logger->IsLevelEnabled(level)) return;
  const size_t n = name ? strnlen(name, kMaxName) : 0;
  if (n) std::memcpy(name_, name, n);
  name_[n] = 0;
  // Set only for an enabled level; the destructor takes null to mean that no scope was opened.
  logger_ = logger;
  logger->ScopeBegin(level_, name_);
}

TraceScope::~TraceScope() {
  if (logger_) logger_->ScopeEnd(level_, name_);
}

}  // namespace qvrcore
