// The replaceable clock: the real one (steady and system clocks) and the test clock.
#include "platform/win32/clock.h"

#include <atomic>

#include "platform/win32/handles.h"
#include "platform/win32/internal.h"

namespace platform {
namespace {

// A manual clock cannot wake a condition variable it does not know; waits on one re-check the
// time after at most this much real time (Advance also wakes the layer's own waits at once).
constexpr auto kManualSlice = std::chrono::milliseconds(2);

class SystemClock : public Clock {
 public:
  Nanoseconds Monotonic() const override {
    return std::chrono::duration_cast<Nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
  }
  Nanoseconds WallTime() const override {
    return std::chrono::duration_cast<Nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Nanoseconds deadline) override {
    cv.wait_until(lock, std::chrono::steady_clock::time_point(
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                deadline)));
  }
};

std::atomic<Clock*> g_clock{nullptr};

// Wakes the layer's waits so they re-read the clock. Taking the lock once orders the wake after
// any wait that is between its time check and its block.
void WakeAllWaits() {
  { std::lock_guard<std::mutex> lock(WaitLock()); }
  NotifyWaiters();
  detail::SleepCondition().notify_all();
}

}  // namespace

Clock& RealClock() {
  static SystemClock* clock = new SystemClock;
  return *clock;
}

Clock& GetClock() {
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : RealClock();
}

void SetClock(Clock* clock) {
  g_clock.store(clock, std::memory_order_release);
  WakeAllWaits();
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Monotonic()).count());
}

TestClock::TestClock()
    : now_(std::chrono::hours(1)),
      // 2024-01-01 00:00:00 UTC
      wallOffset_(std::chrono::seconds(1704067200) - std::chrono::hours(1)) {}

Nanoseconds TestClock::Monotonic() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_;
}

Nanoseconds TestClock::WallTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return now_ + wallOffset_;
}

void TestClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          Nanoseconds deadline) {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (now_ >= deadline) return;
    ++pending_;
  }
  changed_.notify_all();
  cv.wait_for(lock, kManualSlice);
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --pending_;
  }
}

void TestClock::Advance(uint64_t ms) { AdvanceNs(std::chrono::milliseconds(ms)); }

void TestClock::AdvanceNs(Nanoseconds ns) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += ns;
  }
  WakeAllWaits();
}

void TestClock::SetWallTime(Nanoseconds sinceEpoch) {
  std::lock_guard<std::mutex> lock(mutex_);
  wallOffset_ = sinceEpoch - now_;
}

size_t TestClock::PendingWaits() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

bool TestClock::WaitForPendingWaits(size_t count, uint64_t realTimeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                           [&] { return pending_ >= count; });
}

bool ClockCondition::WaitForMs(std::unique_lock<std::mutex>& lock, uint64_t ms) {
  return WaitUntil(lock, GetClock().Monotonic() + std::chrono::milliseconds(ms));
}

bool ClockCondition::WaitUntil(std::unique_lock<std::mutex>& lock, Nanoseconds deadline) {
  Clock& clock = GetClock();
  if (clock.Monotonic() >= deadline) return false;
  clock.WaitUntil(cv_, lock, deadline);
  return clock.Monotonic() < deadline;
}

}  // namespace platform
