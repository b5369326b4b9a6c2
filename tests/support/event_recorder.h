// Bounded waits for what other threads do: EventRecorder collects events handed to it from any
// thread and waits (real time, bounded) until they satisfy a condition; Eventually polls a
// condition that has no event to wait on. Neither waits longer than the bound it is given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tstest {

template <class Event>
class EventRecorder {
 public:
  void Record(Event event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Waits until `done(events)` holds, `realMs` at the most; whether it held.
  template <class Done>
  bool WaitUntil(Done done, uint64_t realMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realMs),
                             [&] { return done(std::as_const(events_)); });
  }
  // Waits until `n` events arrived, `realMs` at the most.
  bool WaitForCount(size_t n, uint64_t realMs) {
    return WaitUntil([n](const std::vector<Event>& events) { return events.size() >= n; }, realMs);
  }
  // Waits until `n` events match, `realMs` at the most.
  template <class Match>
  bool WaitForMatches(Match match, size_t n, uint64_t realMs) {
    return WaitUntil([&](const std::vector<Event>& events) { return CountOf(events, match) >= n; },
                     realMs);
  }

  template <class Match>
  size_t Count(Match match) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountOf(events_, match);
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  // The events so far, in order of arrival.
  std::vector<Event> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events so far; the recorder starts empty again.
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  template <class Match>
  static size_t CountOf(const std::vector<Event>& events, Match& match) {
    size_t n = 0;
    for (const Event& e : events) n += match(e) ? 1 : 0;
    return n;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// Polls `condition` every `pollMs` of real time until it holds, `realMs` at the most; whether it
// held.
template <class Condition>
bool Eventually(Condition condition, uint64_t realMs = 5000, uint64_t pollMs = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace tstest
