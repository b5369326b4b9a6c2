// A mutex whose lock can wait with a bound.
//
// std::timed_mutex's bounded lock waits in pthread_mutex_clocklock, which this toolchain's
// ThreadSanitizer does not follow: it then takes every unlock after such a lock for the unlock of
// a mutex nobody holds, and the race reports that guard the COM layer go blind. This one waits on
// a condition variable, which every sanitizer follows; it meets the Lockable and TimedLockable
// requirements, so std::lock_guard and std::unique_lock take it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::com {

class BoundedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> guard(state_);
    free_.wait(guard, [this] { return !held_; });
    held_ = true;
  }

  bool try_lock() {
    std::lock_guard<std::mutex> guard(state_);
    if (held_) return false;
    held_ = true;
    return true;
  }

  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
    std::unique_lock<std::mutex> guard(state_);
    if (!free_.wait_for(guard, limit, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }

  void unlock() {
    {
      std::lock_guard<std::mutex> guard(state_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex state_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace platform::com
