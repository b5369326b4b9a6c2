/*
 * Writes one verbose line when a scope object is built and another when it is destroyed. Both
 * constructors reduce their argument to a pointer and a length, which entry and exit pass to one
 * function. That function checks the level each time, so a level change in between can leave one
 * line without its partner.
 */
#include "service/common/scope_log.h"

#include <cstring>

#include "core/logging/log_utils.h"

namespace nox {
namespace {

constexpr char kFile[] = "jvlog";
constexpr char kEnter[] =
    "nox::ScopeLog::ScopeLog(std::basic_string<char, std::char_traits<char>, "
    "std::allocator<char>>)";
constexpr char kLeave[] = "nox::ScopeLog::~ScopeLog()";

constexpr size_t kUnmeasured = static_cast<size_t>(-1);

// The length of a static name is measured only when the line is written.
void Trace(int line, const char* function, const char* name, size_t length) {
  if (!tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kVerbose)) return;
  char buffer[tssdk::kLogBufferSize];
  buffer[tssdk::kLogBufferSize - 1] = 0;
  tssdk::detail::CopyPlain(buffer, name, length == kUnmeasured ? std::strlen(name) : length);
  tssdk::g_logUtil.logger->Log(qvrlog::kVerbose, buffer, kFile, line, function);
}

}  // namespace

ScopeLog::ScopeLog(const char* staticName)
    : name_(staticName ? staticName : ""), length_(kUnmeasured) {
  Enter();
}

// name_ and length_ read owned_ after the move, so owned_ must stay declared before them.
ScopeLog::ScopeLog(std::string name)
    : owned_(std::move(name)), name_(owned_.c_str()), length_(owned_.size()) {
  Enter();
}

void ScopeLog::Enter() { Trace(28, kEnter, name_, length_); }

ScopeLog::~ScopeLog() { Trace(31, kLeave, name_, length_); }

}  // namespace nox
