/*
 * Logs a pair of trace lines around a C++ scope: the constructors store their strings and log the
 * entry, the destructor logs the exit.
 */
#include "service/isourceprovider/tssdk_log.h"

#include "core/logging/log_utils.h"

namespace nox {

namespace {
constexpr int kTraceLevel = qvrlog::kTrace;
}

ScopeLog::ScopeLog(std::string name) : name_(std::move(name)) {
  TSSDK_LOG_AT(kTraceLevel, "TssdkLog", __LINE__, "nox::ScopeLog::ScopeLog(const char*)", "++ %s",
               name_.c_str());
}

ScopeLog::ScopeLog(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {
  TSSDK_LOG_AT(kTraceLevel, "TssdkLog", __LINE__,
               "nox::ScopeLog::ScopeLog(const char*, const char*)", "++ %s - %s", name_.c_str(),
               text_.c_str());
}

ScopeLog::~ScopeLog() {
  // After the one-argument constructor text_ is empty, so the exit line ends after its dash.
  TSSDK_LOG_AT(kTraceLevel, "TssdkLog", __LINE__, "nox::ScopeLog::~ScopeLog()", "-- %s - %s",
               name_.c_str(), text_.c_str());
}

}  // namespace nox
