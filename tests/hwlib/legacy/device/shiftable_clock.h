// A clock that runs at real speed until told to run faster, and back. Threads start (and are
// waited for within their 2000 ms bound) at real speed, so a loaded machine cannot make a start
// look late; the seconds of part waits and removals then pass `factor` times faster.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/win32/clock.h"

namespace legacytest {

class ShiftableClock : public platform::Clock {
 public:
  ShiftableClock() : start_(std::chrono::steady_clock::now()) {}

  platform::Nanoseconds Monotonic() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return MonotonicLocked();
  }
  platform::Nanoseconds WallTime() const override {
    return std::chrono::seconds(1704067200) + Monotonic();
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::Nanoseconds deadline) override {
    const platform::Nanoseconds left = deadline - Monotonic();
    if (left.count() <= 0) return;
    // Short slices, so a change of speed reaches a wait already under way.
    const auto slice =
        std::min<platform::Nanoseconds>(left / factor_.load(), std::chrono::milliseconds(5));
    cv.wait_for(lock, slice + std::chrono::microseconds(50));
  }
  void CarryForward(platform::Nanoseconds by) override {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ += by;
  }

  void SetFactor(int factor) {
    std::lock_guard<std::mutex> lock(mutex_);
    base_ = MonotonicLocked();
    start_ = std::chrono::steady_clock::now();
    factor_ = factor;
  }

 private:
  platform::Nanoseconds MonotonicLocked() const {
    return base_ + std::chrono::duration_cast<platform::Nanoseconds>(
                       std::chrono::steady_clock::now() - start_) *
                       factor_.load();
  }

  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  platform::Nanoseconds base_{0};
  std::atomic<int> factor_{1};
};

// Installs a clock for the scope.
class ClockScope {
 public:
  explicit ClockScope(platform::Clock& clock) { platform::SetClock(&clock); }
  ~ClockScope() { platform::SetClock(nullptr); }
  ClockScope(const ClockScope&) = delete;
  ClockScope& operator=(const ClockScope&) = delete;
};

}  // namespace legacytest
