// The frame provider's scope trace: "++ <name>" (or "++ <name> - <text>") on entry and
// "-- <name> - <text>" on exit, at trace level (5000), each only when the process-wide logger has
// that level enabled at that moment. The name and text are arguments of the format, never the
// format. The SDK camera module has a scope trace of the same name of its own; the component
// keeps its symbols to itself, so the two never meet.
#pragma once

#include <string>

namespace nox {

class ScopeLog {
 public:
  explicit ScopeLog(std::string name);
  ScopeLog(std::string name, std::string text);
  ~ScopeLog();
  ScopeLog(const ScopeLog&) = delete;
  ScopeLog& operator=(const ScopeLog&) = delete;

 private:
  std::string name_;
  std::string text_;
};

}  // namespace nox
