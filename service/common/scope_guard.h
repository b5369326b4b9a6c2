// Scope-exit guard: runs its action at the end of the scope unless dismissed. Held through an
// owning pointer to ScopeGuardBase, a guard can live on the heap.
#pragma once

#include <utility>

namespace nox {

class ScopeGuardBase {
 public:
  ScopeGuardBase() = default;
  ScopeGuardBase(const ScopeGuardBase&) = delete;
  ScopeGuardBase& operator=(const ScopeGuardBase&) = delete;
  virtual ~ScopeGuardBase() = default;
};

template <class Action>
class ScopeGuard : public ScopeGuardBase {
 public:
  explicit ScopeGuard(Action action) : action_(std::move(action)) {}
  ~ScopeGuard() override {
    if (armed_) action_();
  }
  void Dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

template <class Action>
ScopeGuard<Action> MakeScopeGuard(Action action) {
  return ScopeGuard<Action>(std::move(action));
}

}  // namespace nox
