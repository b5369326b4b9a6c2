// The replaceable clock: the real one (steady and system clocks) and the test clock.
#include "platform/win32/clock.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <utility>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/win32/internal.h"

namespace platform {
namespace {

// A manual clock cannot wake a condition variable it does not know; waits on one re-check the
// time after at most this much real time (Advance also wakes the layer's own waits at once).
constexpr auto kManualSlice = std::chrono::milliseconds(2);

// The steady clock, plus what test clocks that ran ahead of it left behind when removed.
class SystemClock : public Clock {
 public:
  Nanoseconds Monotonic() const override {
    return std::chrono::duration_cast<Nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch()) +
           Nanoseconds(carried_.load(std::memory_order_acquire));
  }
  Nanoseconds WallTime() const override {
    return std::chrono::duration_cast<Nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 Nanoseconds deadline) override {
    const Nanoseconds steady = deadline - Nanoseconds(carried_.load(std::memory_order_acquire));
    cv.wait_until(lock,
                  std::chrono::steady_clock::time_point(
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(steady)));
  }
  void CarryForward(Nanoseconds by) override {
    carried_.fetch_add(by.count(), std::memory_order_acq_rel);
  }

 private:
  std::atomic<int64_t> carried_{0};  // ns; only grows
};

// One installation of a clock. Records are never freed: a wait may still hold one.
struct Installation {
  Clock* clock;
  uint64_t generation;
};

// When each installation began and ended, in its own clock's time: a deadline taken with one
// clock carries its time left over to the next without reading the old clock again.
struct History {
  std::mutex mutex;
  std::vector<std::pair<Nanoseconds, Nanoseconds>> spans;  // by generation; guarded by mutex
  std::deque<Installation> installations;                  // by generation; guarded by mutex
};

History& ClockHistory() {
  static History* history = new History;
  return *history;
}

Clock& SystemClockInstance() {
  static Clock* clock = new SystemClock;
  return *clock;
}

std::atomic<const Installation*>& Installed() {
  static std::atomic<const Installation*> installed{[] {
    Clock& clock = SystemClockInstance();
    History& history = ClockHistory();
    history.spans.emplace_back(clock.Monotonic(), Nanoseconds::max());
    history.installations.push_back(Installation{&clock, 0});
    return &history.installations.back();
  }()};
  return installed;
}

// Wakes the layer's waits so they re-read the clock. Taking the lock once orders the wake after
// any wait that is between its time check and its block.
void WakeAllWaits() {
  { std::lock_guard<std::mutex> lock(WaitLock()); }
  NotifyWaiters();
  detail::SleepCondition().notify_all();
}

}  // namespace

Clock& RealClock() { return SystemClockInstance(); }

Clock& GetClock() { return *Installed().load(std::memory_order_acquire)->clock; }

void SetClock(Clock* clock) {
  if (!clock) clock = &RealClock();
  {
    History& history = ClockHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    const Installation* old = Installed().load();
    const Nanoseconds until = old->clock->Monotonic();
    const Nanoseconds from = clock->Monotonic();
    if (from < until) clock->CarryForward(until - from);
    history.spans[old->generation].second = until;
    history.spans.emplace_back(clock->Monotonic(), Nanoseconds::max());
    history.installations.push_back(Installation{clock, old->generation + 1});
    Installed().store(&history.installations.back(), std::memory_order_release);
  }
  WakeAllWaits();
}

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(GetClock().Monotonic()).count());
}

TestClock::TestClock()
    : now_(std::chrono::ceil<std::chrono::seconds>(RealClock().Monotonic())),
      // 2024-01-01 00:00:00 UTC
      wallOffset_(std::chrono::seconds(1704067200) - now_) {}

TestClock::~TestClock() {
  if (&GetClock() == this) {
    SetClock(nullptr);
  } else {
    WakeAllWaits();
  }
  // Waits that fetched this clock under WaitLock are inside WaitUntil now (counted) or gone; the
  // counted ones leave within a slice unless their own lock is held elsewhere.
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(1), [&] { return pending_ == 0; });
}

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
  std::lock_guard<std::mutex> guard(mutex_);
  --pending_;
  changed_.notify_all();  // under the lock: the destructor may be waiting for this
}

// SetClock calls this under the clock history's lock and wakes the waits itself once done.
void TestClock::CarryForward(Nanoseconds by) {
  std::lock_guard<std::mutex> lock(mutex_);
  now_ += by;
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

Deadline::Deadline(Nanoseconds timeout) {
  const Installation* installed = Installed().load(std::memory_order_acquire);
  clock_ = installed->clock;
  generation_ = installed->generation;
  at_ = clock_->Monotonic() + timeout;
}

bool Deadline::Left(Nanoseconds* left) {
  const Installation* installed = Installed().load(std::memory_order_acquire);
  if (installed->generation != generation_) {
    // Time left when our clock was replaced, less what later (already replaced) clocks ran.
    History& history = ClockHistory();
    std::lock_guard<std::mutex> lock(history.mutex);
    Nanoseconds remaining = std::max(Nanoseconds(0), at_ - history.spans[generation_].second);
    for (uint64_t g = generation_ + 1; g < installed->generation; ++g) {
      remaining -= history.spans[g].second - history.spans[g].first;
    }
    remaining = std::max(Nanoseconds(0), remaining);
    clock_ = installed->clock;
    generation_ = installed->generation;
    at_ = history.spans[generation_].first + remaining;
  }
  const Nanoseconds now = clock_->Monotonic();
  const Nanoseconds rest = now >= at_ ? Nanoseconds(0) : at_ - now;
  if (left) *left = rest;
  return rest > Nanoseconds(0);
}

bool ClockCondition::WaitForMs(std::unique_lock<std::mutex>& lock, uint64_t ms) {
  Deadline deadline = Deadline::FromMs(ms);
  return WaitUntil(lock, deadline);
}

bool ClockCondition::WaitUntil(std::unique_lock<std::mutex>& lock, Deadline& deadline) {
  if (!deadline.Left()) return false;
  deadline.clock().WaitUntil(cv_, lock, deadline.at());
  return deadline.Left();
}

}  // namespace platform
