// Replaceable clocks for the timed sequences of the ACPI lines and the firmware update.
//
// JumpClock: a timed wait moves the time straight to its deadline, so a thread that only sleeps
// runs its whole schedule at once and every step lands on its exact millisecond. Only for code
// whose waits are plain sleeps (an event wait would time out at once).
//
// FastClock: runs `factor` times faster than real time, so waits of seconds take milliseconds
// while events from other threads still arrive in time. RealSpeed slows it down for a while, and
// RealSpeedAtScopeEnd from the end of a scope on.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/win32/clock.h"

namespace hwutil_test {

class JumpClock : public platform::Clock {
 public:
  platform::Nanoseconds Monotonic() const override { return platform::Nanoseconds(now_.load()); }
  platform::Nanoseconds WallTime() const override {
    return std::chrono::seconds(1704067200) + Monotonic();
  }
  void WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&,
                 platform::Nanoseconds deadline) override {
    int64_t current = now_.load();
    while (current < deadline.count() && !now_.compare_exchange_weak(current, deadline.count())) {
    }
  }
  bool IsManual() const override { return true; }
  void CarryForward(platform::Nanoseconds by) override { now_ += by.count(); }

 private:
  std::atomic<int64_t> now_{0};
};

class FastClock : public platform::Clock {
 public:
  explicit FastClock(int factor)
      : fast_(factor), factor_(factor), since_(std::chrono::steady_clock::now()) {}
  platform::Nanoseconds Monotonic() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return NowLocked();
  }
  platform::Nanoseconds WallTime() const override {
    return std::chrono::seconds(1704067200) + Monotonic();
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::Nanoseconds deadline) override {
    const platform::Nanoseconds left = deadline - Monotonic();
    if (left.count() <= 0) return;
    // Short slices, so a change of speed reaches waits already under way.
    const platform::Nanoseconds slice = std::chrono::milliseconds(20);
    cv.wait_for(lock, std::min<platform::Nanoseconds>(left / Factor(), slice) +
                          std::chrono::microseconds(50));
  }
  void CarryForward(platform::Nanoseconds by) override {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ += by;
  }
  // Changes the speed from now on; the time already passed stays.
  void SetFactor(int factor) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = NowLocked();
    since_ = std::chrono::steady_clock::now();
    factor_ = factor;
  }
  int Factor() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return factor_;
  }
  // The speed the clock was made with.
  int Fast() const { return fast_; }

 private:
  platform::Nanoseconds NowLocked() const {
    return base_ + std::chrono::duration_cast<platform::Nanoseconds>(
                       std::chrono::steady_clock::now() - since_) *
                       factor_;
  }
  const int fast_;
  mutable std::mutex mutex_;
  int factor_;
  platform::Nanoseconds base_{0};
  std::chrono::steady_clock::time_point since_;
};

// Runs a FastClock at real speed until End() or the end of the scope, then at the speed it was
// made with. The device manager's threads start under it: their start bound guards against a
// thread that never starts, and twenty times fast it would be a tenth of a second of real time
// on a loaded machine.
class RealSpeed {
 public:
  explicit RealSpeed(FastClock& clock) : clock_(&clock), factor_(clock.Fast()) {
    clock.SetFactor(1);
  }
  ~RealSpeed() { End(); }
  void End() {
    if (clock_) clock_->SetFactor(factor_);
    clock_ = nullptr;
  }
  RealSpeed(const RealSpeed&) = delete;
  RealSpeed& operator=(const RealSpeed&) = delete;

 private:
  FastClock* clock_;
  int factor_;
};

// Runs a FastClock at real speed from the end of its scope on. Declared after an API object, it
// lets the object's end run at real speed: the last object ends the manager's threads, whose end
// bound twenty times fast would be a tenth of a second of real time.
class RealSpeedAtScopeEnd {
 public:
  explicit RealSpeedAtScopeEnd(FastClock& clock) : clock_(clock) {}
  ~RealSpeedAtScopeEnd() { clock_.SetFactor(1); }
  RealSpeedAtScopeEnd(const RealSpeedAtScopeEnd&) = delete;
  RealSpeedAtScopeEnd& operator=(const RealSpeedAtScopeEnd&) = delete;

 private:
  FastClock& clock_;
};

// Installs a clock for the scope.
class ClockScope {
 public:
  explicit ClockScope(platform::Clock& clock) { platform::SetClock(&clock); }
  ~ClockScope() { platform::SetClock(nullptr); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
};

}  // namespace hwutil_test
