// The one clock behind every wait, Sleep, timer and tick of the platform layer. Tests install a
// TestClock so that behaviour at seconds or minutes is exercised in milliseconds of real time.
//
// Time never runs back at a change of clock. SetClock carries time forward: a clock that would
// start behind the one it replaces is first moved forward to it (Clock::CarryForward), so no
// reading taken after a change is smaller than one taken before it, whatever the machine's
// uptime and however far a test clock ran ahead. A TestClock starts at the real clock's time
// (installing it moves time forward by less than a second); when a test clock that ran ahead is
// removed, the real clock carries the difference from then on (an offset that only grows), so a
// stream paced by the clock or a time-out measured across the change goes on where it was.
// Code that compares readings still does so as differences (`now - start >= limit`), never as
// absolute values, and a 32-bit tick count (GetTickCount) is compared only as a DWORD difference,
// which survives its wrap after 49.7 days.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

using Nanoseconds = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time since an arbitrary start; never goes back.
  virtual Nanoseconds Monotonic() const = 0;
  // Wall-clock time (UTC) since the Unix epoch.
  virtual Nanoseconds WallTime() const = 0;
  // Blocks on `cv` (with `lock` held) until notified or until Monotonic() may have reached
  // `deadline`. May return early; callers re-check their condition and the time.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         Nanoseconds deadline) = 0;
  // True for clocks that only move when told to (waits then need no real-time deadline).
  virtual bool IsManual() const { return false; }
  // Moves Monotonic() forward by `by` for good (SetClock calls it on a clock it installs that
  // would start behind the clock it replaces). Waits already under way follow the new time.
  virtual void CarryForward(Nanoseconds by) = 0;
};

// The clock of the process: the real clock unless a test installed another. The installed clock
// must outlive its installation; SetClock(nullptr) restores the real clock. SetClock carries time
// forward (see above).
Clock& GetClock();
void SetClock(Clock* clock);
Clock& RealClock();

// Convenience: milliseconds of the current clock's monotonic time.
uint64_t NowMs();

// A time-out that follows the installed clock. When another clock is installed while it runs,
// the time that was left at the change carries over to the new clock, and the old clock is never
// read again (it may be gone).
class Deadline {
 public:
  explicit Deadline(Nanoseconds timeout);
  static Deadline FromMs(uint64_t ms) { return Deadline(std::chrono::milliseconds(ms)); }
  // Re-reads the clock; false once the time is up. `left` receives the time left.
  bool Left(Nanoseconds* left = nullptr);
  // The clock of the last Left() and the deadline in its time.
  Clock& clock() const { return *clock_; }
  Nanoseconds at() const { return at_; }

 private:
  Clock* clock_;
  uint64_t generation_;
  Nanoseconds at_;
};

// A clock that moves only by Advance(). Advancing wakes every wait and Sleep of the platform
// layer whose deadline passed. Its monotonic time starts at the real clock's, rounded up to the
// next whole second, so a test sees whole milliseconds and no particular value; its wall time
// starts at 2024-01-01 00:00:00 UTC. Destroying it uninstalls it (if installed) and waits briefly
// for the waits still inside it to leave.
class TestClock : public Clock {
 public:
  TestClock();
  ~TestClock() override;
  Nanoseconds Monotonic() const override;
  Nanoseconds WallTime() const override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Nanoseconds deadline) override;
  bool IsManual() const override { return true; }
  void CarryForward(Nanoseconds by) override;

  void Advance(uint64_t ms);
  void AdvanceNs(Nanoseconds ns);
  void SetWallTime(Nanoseconds sinceEpoch);
  // Number of timed waits (waits and Sleeps with a finite deadline) now blocked on this clock.
  size_t PendingWaits() const;
  // Blocks (real time, at most `realTimeoutMs`) until at least `count` timed waits are blocked on
  // this clock; lets a test advance only once the thread under test is really waiting.
  bool WaitForPendingWaits(size_t count, uint64_t realTimeoutMs = 10000) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Nanoseconds now_;
  Nanoseconds wallOffset_;
  size_t pending_ = 0;
};

// Condition variable whose timed waits follow the platform clock (for code that waits on its own
// state instead of on kernel objects). Notify wakes waiters as with std::condition_variable.
class ClockCondition {
 public:
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }
  void Wait(std::unique_lock<std::mutex>& lock) { cv_.wait(lock); }
  // Returns false when the time ran out.
  bool WaitForMs(std::unique_lock<std::mutex>& lock, uint64_t ms);
  template <class Pred>
  bool WaitForMs(std::unique_lock<std::mutex>& lock, uint64_t ms, Pred pred) {
    Deadline deadline = Deadline::FromMs(ms);
    while (!pred()) {
      if (!WaitUntil(lock, deadline)) return pred();
    }
    return true;
  }
  // Returns false when the deadline passed.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Deadline& deadline);

 private:
  std::condition_variable cv_;
};

}  // namespace platform
