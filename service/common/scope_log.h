// Scope trace: one verbose (2500) line with the scope's name on entry and one on exit, each
// only when the current logger has that level enabled at that moment. The lines name the trace
// itself as their position ("jvlog", lines 28 and 31); the name tells the scopes apart.
#pragma once

#include <string>

namespace nox {

class ScopeLog {
 public:
  // A name of static lifetime (a signature text): kept without a copy.
  explicit ScopeLog(const char* staticName);
  // A name built by the caller, such as a stream's name in front of a signature.
  explicit ScopeLog(std::string name);
  ~ScopeLog();
  ScopeLog(const ScopeLog&) = delete;
  ScopeLog& operator=(const ScopeLog&) = delete;

 private:
  void Enter();
  std::string owned_;
  const char* name_;
  size_t length_;
};

}  // namespace nox

#define NOX_SCOPE_LOG() ::nox::ScopeLog noxScopeLog_(__PRETTY_FUNCTION__)
