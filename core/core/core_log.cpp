/*
 * Sends the core's messages and trace scopes to the logger held in tssdk::g_logUtil and supplies
 * the text helpers for them. LogWide formats narrow text, widens it and passes it on without
 * testing the level, which callers can do through LogEnabled. TraceScope reports the begin and end
 * of a scope as a pair. The logger pointer is used without a null test, so it must be set before
 * any of these run.
 */
#include "core/core/core_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "service/common/log_utils.h"

namespace qvrcore {

bool LogEnabled(int level) { return tssdk::g_logUtil.logger->IsLevelEnabled(level) != 0; }

void LogWide(int level, const char* source, int line, const char* function, const char* format,
             ...) {
  char narrow[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(narrow, sizeof narrow, format, args);
  va_end(args);
  // A negative result means that the format could not be converted, and the message is dropped.
  if (n < 0) return;
  // vsnprintf returns the length the full text would have had, not what it stored. A message of
  // 1500 characters gives n = 1500 but leaves 1023 plus the terminator, so the length is capped
  // there.
  const size_t length = static_cast<size_t>(n) < 1023 ? static_cast<size_t>(n) : 1023;
  char16_t wide[1024];
  // Widens byte by byte without decoding. The cast matters where char is signed: byte 0xE9 becomes
  // 0x00E9 and not 0xFFE9.
  for (size_t i = 0; i < length; ++i) wide[i] = static_cast<unsigned char>(narrow[i]);
  wide[length] = 0;
  tssdk::g_logUtil.logger->LogW(level, wide, source, line, function);
}

// Null gives an empty string. maxLength counts output characters, so a limit of 3 turns "camera"
// into "cam".
std::string Narrow(const char16_t* text, size_t maxLength) {
  std::string out;
  if (!text) return out;
  for (; *text && out.size() < maxLength; ++text) {
    // Each UTF-16 unit outside ASCII becomes one question mark, so a surrogate pair yields two.
    out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  }
  return out;
}

// Returns literals that need no freeing. Warnings have positive codes and errors negative ones; a
// code without a case gets the default text.
const char* StatusText(qvrStatus sts) {
  switch (sts) {
    case 0:
      return "QVR_STATUS_NO_ERROR";
    case 101:
      return "QVR_STATUS_TIME_GAP (Warning - time gap in time stamps)";
    case 102:
      return "QVR_STATUS_PARAM_INPLACE (Warning - the same parameters already defined)";
    case 103:
      return "QVR_STATUS_DATA_NOT_CHANGED (Warning - Data not changed)";
    case 104:
      return "QVR_STATUS_PROCESS_FAILED (Warning - Module failure during processing)";
    case -1:
      return "QVR_STATUS_FEATURE_UNSUPPORTED (Unsupported feature)";
    case -2:
      return "QVR_STATUS_PARAM_UNSUPPORTED (Unsupported parameter)";
    case -3:
      return "QVR_STATUS_ITEM_UNAVAILABLE (Item not found/not available)";
    case -101:
      return "QVR_STATUS_HANDLE_INVALID (Invalid session, algorithm instance, or pointer)";
    case -102:
      return "QVR_STATUS_ALLOC_FAILED (Memory allocation failure)";
    case -201:
      return "QVR_STATUS_DEVICE_FAILED (device failed due to malfunctioning)";
    case -202:
      return "QVR_STATUS_DEVICE_LOST (device failed due to unplug or unavailability)";
    case -203:
      return "QVR_STATUS_DEVICE_BUSY (device busy)";
    case -301:
      return "QVR_STATUS_EXEC_ABORTED (Execution aborted due to errors in upstream components)";
    case -302:
      return "QVR_STATUS_EXEC_INPROGRESS (Asynchronous operation is in execution)";
    case -303:
      return "QVR_STATUS_EXEC_TIMEOUT (Operation time out)";
    case -401:
      return "QVR_STATUS_FILE_WRITE_FAILED (Failure in open file in WRITE mode)";
    case -402:
      return "QVR_STATUS_FILE_READ_FAILED (Failure in open file in READ mode)";
    case -403:
      return "QVR_STATUS_FILE_CLOSE_FAILED (Failure in close a file handle)";
    case -501:
      return "QVR_STATUS_DATA_UNAVAILABLE (Data not available for MW model or processing)";
    case -502:
      return "QVR_STATUS_DATA_NOT_INITIALIZED (Data failed to initialize)";
    case -503:
      return "QVR_STATUS_INIT_FAILED (Module failure during initialization)";
    case -601:
      return "QVR_STATUS_STREAM_CONFIG_CHANGED";
    case -701:
      return "QVR_STATUS_POWER_UID_ALREADY_REGISTER";
    case -702:
      return "QVR_STATUS_POWER_UID_NOT_REGISTERED";
    case -703:
      return "QVR_STATUS_POWER_ILLEGAL_STATE";
    case -704:
      return "QVR_STATUS_POWER_PROVIDER_NOT_EXISTS";
    case -801:
      return "QVR_STATUS_CAPTURE_CONFIG_ALREADY_SET (parameter cannot be changed since "
             "configuration for capturing has been already set)";
    default:
      return "Unknown qvrStatus code";
  }
}

TraceScope::TraceScope(int level, const char* name) : level_(level) {
  QVRLoggingService* logger = tssdk::g_logUtil.logger;
  if (!logger->IsLevelEnabled(level)) return;
  // Cuts the name at kMaxName and treats null as empty. The zero goes to name_[n], so name_ needs
  // room for kMaxName + 1 characters. The copy lets the caller's string go away before the scope
  // ends.
  const size_t n = name ? strnlen(name, kMaxName) : 0;
  if (n) std::memcpy(name_, name, n);
  name_[n] = 0;
  // Set only once the level has proved enabled, which tells the destructor that a begin was sent.
  logger_ = logger;
  logger->ScopeBegin(level_, name_);
}

TraceScope::~TraceScope() {
  // Uses the remembered logger and does not ask for the level again, so a begin gets its end even
  // if the level is switched off in between.
  if (logger_) logger_->ScopeEnd(level_, name_);
}

}  // namespace qvrcore
