// Replaceable clocks for the timed sequences of the ACPI lines and the firmware update.
//
// JumpClock: a timed wait moves the time straight to its deadline, so a thread that only sleeps
// runs its whole schedule at once and every step lands on its exact millisecond. Only for code
// whose waits are plain sleeps (an event wait would time out at once).
//
// FastClock: runs `factor` times faster than real time, so waits of seconds take milliseconds
// while events from other threads still arrive in time.
#pragma once

#include <atomic>
#include <chrono>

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

 private:
  std::atomic<int64_t> now_{0};
};

class FastClock : public platform::Clock {
 public:
  explicit FastClock(int factor) : factor_(factor), start_(std::chrono::steady_clock::now()) {}
  platform::Nanoseconds Monotonic() const override {
    return std::chrono::duration_cast<platform::Nanoseconds>(std::chrono::steady_clock::now() -
                                                             start_) *
           factor_;
  }
  platform::Nanoseconds WallTime() const override {
    return std::chrono::seconds(1704067200) + Monotonic();
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 platform::Nanoseconds deadline) override {
    const platform::Nanoseconds left = deadline - Monotonic();
    if (left.count() <= 0) return;
    cv.wait_for(lock, left / factor_ + std::chrono::microseconds(50));
  }

 private:
  int factor_;
  std::chrono::steady_clock::time_point start_;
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
