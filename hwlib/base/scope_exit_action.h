// Runs a function without arguments when the holder goes out of scope, on every path out of it
// (a release after a command exchange, an event reset after an update), unless cancelled first.
#pragma once

#include <functional>
#include <utility>

class ScopeExitAction {
 public:
  explicit ScopeExitAction(std::function<void()> action) : action_(std::move(action)) {}
  ~ScopeExitAction() {
    if (action_) action_();
  }
  ScopeExitAction(const ScopeExitAction&) = delete;
  ScopeExitAction& operator=(const ScopeExitAction&) = delete;

  void Cancel() { action_ = nullptr; }

 private:
  std::function<void()> action_;
};
