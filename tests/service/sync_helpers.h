// Bounded waits for the service's threading tests: a Gate one thread opens and others wait for,
// and the hang guard every such wait is bounded by. A wait that reaches the guard fails the
// test and returns, so a deadlock shows as a failure, never as a hang.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace tstest {

constexpr std::chrono::seconds kHangGuard{10};

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  // Whether the gate opened within the hang guard.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kHangGuard, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Whether the future became ready within the hang guard.
template <class T>
bool ReadyInTime(std::future<T>& f) {
  return f.wait_for(kHangGuard) == std::future_status::ready;
}

}  // namespace tstest
